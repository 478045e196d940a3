// xpath/: XPath 1.0 over the tree. Node::selectSingleNode and
// Node::selectNodes (Engine.h) are defined here: a plain name looked up
// among the children, a path of names walked, anything else compiled and
// evaluated by libxml2 within bounds on its work, with id() reading the
// tree as it is now.
//
// The face of xpath/: the frame's sources may include it (it includes only
// libxml2's tree); parse/ and write/ never do, nor anything outside
// src/engine.
#ifndef KORVAN_ENGINE_XPATH_XPATH_H
#define KORVAN_ENGINE_XPATH_XPATH_H

#include <libxml/tree.h>

namespace korvan::engine {

// Frees the document's ID and ID-reference tables, if it has any: they go
// stale with edits (see TreeIds.h), and id() reads the tree instead. The
// parser is told not to fill them; this makes sure a loaded document keeps
// none whatever made it.
void ForgetIdTables(xmlDocPtr doc);

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_XPATH_XPATH_H
