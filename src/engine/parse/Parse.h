// parse/: reading documents, from a file (by its exact name, through our own
// reads) or from UTF-8 text, into a tree. Never loads anything external: no
// DTD, no external entity, no network. Internal entities are expanded into
// their text. The checks on the raw input, the load budget and the watch on
// libxml2's parser are this folder's own.
//
// The face of parse/: the frame's sources may include it (it includes the
// frame); write/ and xpath/ never do, nor anything outside src/engine.
#ifndef KORVAN_ENGINE_PARSE_PARSE_H
#define KORVAN_ENGINE_PARSE_PARSE_H

#include <libxml/tree.h>

#include <cstddef>
#include <memory>

#include "engine/Internal.h"
#include "engine/Owned.h"

namespace korvan::engine {

struct ParseOutcome {
    OwnedDoc doc;              // an empty document when parsing failed
    bool outOfMemory = false;  // libxml2 ran out of memory: reading again would not help
    bool parsed = false;
    ParseErrorInfo error;
    NamespaceDefaults namespaceDefaults;  // of a parsed document's DTD
    bool prefixedDefaults = false;        // see Document::State
};

// `fd` is read from its start; it stays open.
ParseOutcome ParseFile(int fd);
ParseOutcome ParseText(const char* utf8, size_t length);

// Whether one of a DTD's namespace defaults is a declaration that a start
// tag could not hold. A document holding an element of its type does not
// load; one that gains such an element after it was loaded may write a file
// that does not open again.
bool DeclaresUnwritableNamespaceDefault(const NamespaceDefaults& defaults);

}  // namespace korvan::engine

#endif
