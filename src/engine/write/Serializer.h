// Serialising: no declaration of libxml2's own (the document's "xml"
// processing instruction is its declaration), no added indentation.
#ifndef KORVAN_ENGINE_WRITE_SERIALIZER_H
#define KORVAN_ENGINE_WRITE_SERIALIZER_H

#include <libxml/xmlIO.h>

#include <string>

#include "engine/Internal.h"
#include "engine/files/Files.h"

namespace korvan::engine {

// The encoding the document's declaration names, or UTF-8.
std::string DeclaredEncoding(xmlDocPtr doc);

// Writes the document as a file holds it: in its declared encoding, with
// characters that encoding lacks written as character references. Fails
// without writing anything when that would not read back.
HRESULT SerializeForFile(xmlDocPtr doc, AtomicFile& file);

}  // namespace korvan::engine

#endif
