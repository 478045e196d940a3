// Internal entities expanded after the parse, as if the parser had
// substituted them, within the load budget.
#ifndef KORVAN_ENGINE_PARSE_ENTITY_EXPANSION_H
#define KORVAN_ENGINE_PARSE_ENTITY_EXPANSION_H

#include <libxml/tree.h>

#include "engine/parse/LoadBudget.h"

namespace korvan::engine {

// Whether the document's internal subset declares any entity.
bool DeclaresEntities(xmlDocPtr doc);

// Replaces each reference to an internal entity by a copy of the entity's
// content, merging the text around it. False, with the budget's reason set,
// when the expansion would cost more than the budget holds or entities nest
// too deeply.
bool ExpandInternalEntities(xmlDocPtr doc, LoadBudget& budget);

}  // namespace korvan::engine

#endif
