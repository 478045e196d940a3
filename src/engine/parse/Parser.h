// Reading documents: from a file (by its exact name, through our own reads)
// or from UTF-8 text. Never loads anything external: no DTD, no external
// entity, no network. Internal entities are expanded into their text.
#ifndef KORVAN_ENGINE_PARSE_PARSER_H
#define KORVAN_ENGINE_PARSE_PARSER_H

#include <libxml/tree.h>

#include <cstddef>
#include <memory>

#include "engine/Internal.h"
#include "engine/Owned.h"

namespace korvan::engine {

// Keep every character of text (no blank removal), never touch the network,
// and never load external entities or DTDs: those load only with NOENT,
// DTDLOAD, DTDATTR or DTDVALID, none of which is ever passed.
constexpr int kBaseOptions = XML_PARSE_NONET;

struct ParseOutcome {
    OwnedDoc doc;              // an empty document when parsing failed
    bool outOfMemory = false;  // libxml2 ran out of memory: reading again would not help
    bool parsed = false;
    ParseErrorInfo error;
};

// `fd` is read from its start; it stays open.
ParseOutcome ParseFile(int fd);
ParseOutcome ParseText(const char* utf8, size_t length);

}  // namespace korvan::engine

#endif
