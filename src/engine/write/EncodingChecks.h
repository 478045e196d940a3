// What a save checks about the encoding a document declares before it
// writes anything: a file that would not open again, or that would lose
// characters, is never written.
#ifndef KORVAN_ENGINE_WRITE_ENCODING_CHECKS_H
#define KORVAN_ENGINE_WRITE_ENCODING_CHECKS_H

#include <libxml/tree.h>

#include <string>

#include "engine/Internal.h"

namespace korvan::engine {

bool IsUtf8Name(const std::string& encoding);
bool IsUtf16Name(const std::string& encoding);

// Whether a file written in `encoding` reads back. The parser must read the
// declaration before it knows the encoding, which it can in an encoding that
// writes ASCII as ASCII and in the UTF-16 forms it tells by their first
// bytes; a file in any other (UTF-7, UTF-32, EBCDIC) would not open again.
bool EncodingReadsBack(const std::string& encoding);

// libxml2 converts through iconv only where it opens a converter each way.
bool ConvertsBack(const std::string& encoding);

// Whether the document's declaration, written in `encoding`, reads back,
// tried on a document of its own. libxml2 2.9 decodes only the first 44
// characters of UTF-16 input before it has read the declaration, and a
// longer declaration can fail there, as can one that reads only because
// the text it came from was taken with its encoding ignored.
bool DeclarationReadsBack(xmlDocPtr doc, const std::string& encoding);

// Names, comments, processing instructions and CDATA have no character
// references: a character the target encoding lacks there cannot be saved.
// Fails, saying what cannot be written, when the document holds such a
// character. `subsetAsRead` tells whether the internal subset can go out as
// it was read; where not, its declarations are written and checked one by
// one.
HRESULT CheckRepresentable(xmlDocPtr doc, const std::string& encoding, bool& subsetAsRead);

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_WRITE_ENCODING_CHECKS_H
