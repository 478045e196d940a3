// The XML declaration: read from the raw input, and checked against the
// byte order mark and against what a file would accept. The tree keeps it
// as the document's first child (see the prolog in Tree.h).
#ifndef KORVAN_ENGINE_PARSE_DECLARATION_H
#define KORVAN_ENGINE_PARSE_DECLARATION_H

#include <libxml/tree.h>

#include <cstddef>
#include <string>

#include "engine/Internal.h"

namespace korvan::engine {

// How much of the start of the input is read for the byte order mark and the
// declaration.
constexpr size_t kDeclarationProbeLength = 1024;

// The XML declaration as written at the start of the input, without "<?xml"
// and "?>", or "" when there is none. Reads ASCII-compatible and UTF-16 text.
std::string DeclarationData(const unsigned char* p, size_t n);

// Whether a declaration taken from text in memory would be accepted in a
// file; false with `error` set when not.
bool DeclarationReadsInAFile(const std::string& data, ParseErrorInfo& error);

// Whether the byte order mark, if any, and the encoding the declaration
// names agree; false with `error` set when not.
bool MarkAgreesWithDeclaration(const unsigned char* p, size_t n, const std::string& declaration, ParseErrorInfo& error);

}  // namespace korvan::engine

#endif
