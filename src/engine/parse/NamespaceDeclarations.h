// Namespace declarations that would not read back: the rules the parser
// applies to a declaration in a start tag, applied to those it does not
// check (an attribute default of the DTD, a value with references).
#ifndef KORVAN_ENGINE_PARSE_NAMESPACE_DECLARATIONS_H
#define KORVAN_ENGINE_PARSE_NAMESPACE_DECLARATIONS_H

#include <libxml/tree.h>

#include "engine/Internal.h"

namespace korvan::engine {

// The first declaration of the tree that breaks the rules, and why, with
// the code libxml2 gives the same declaration in a start tag; code 0 when
// every one keeps them. `defaults` are the DTD's (see NamespaceDefault).
ParseErrorInfo UnwritableNamespaceDeclaration(xmlDocPtr doc, const NamespaceDefaults& defaults);

}  // namespace korvan::engine

#endif
