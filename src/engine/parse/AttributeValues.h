// Attribute values and namespace names that refer to entities.
//
// libxml2 normalises an attribute value written literally (XML 1.0 3.3.3:
// each white-space character becomes a space and, for a type other than
// CDATA, leading and trailing spaces go and runs of spaces become one),
// but keeps a reference to an internal entity as a reference, whose text
// would later be spliced in unnormalised. A namespace declaration it binds
// to its value as written, references and all. This gives both the value
// the same text written literally has.
#ifndef KORVAN_ENGINE_PARSE_ATTRIBUTE_VALUES_H
#define KORVAN_ENGINE_PARSE_ATTRIBUTE_VALUES_H

#include <libxml/tree.h>

#include <cstddef>

#include "engine/Internal.h"

namespace korvan::engine {

// `namespaces`: whether some namespace declaration holds a reference.
// `budget` bounds the text the expansion may produce, counted into
// `spent`. False with `error` set when the document cannot be kept: the
// budget ran out, or a namespace name, once expanded, breaks a rule of
// namespaces (a reserved name, the same attribute twice).
bool NormalizeEntityReferences(xmlDocPtr doc, bool namespaces, size_t budget, size_t& spent, ParseErrorInfo& error);

// Gives each of the DTD's namespace defaults whose value refers to entities
// the value it gets in a start tag once expanded, as above; one that refers
// to an entity that is not declared keeps its value as libxml2 holds it.
// False when the budget ran out.
bool ExpandNamespaceDefaults(xmlDocPtr doc, NamespaceDefaults& defaults, size_t budget, size_t& spent);

}  // namespace korvan::engine

#endif
