// libxml2's serialiser, as the engine runs it: no declaration of its own, no
// added indentation, no XHTML rules, and a DTD written so that it reads back
// and comes out the same in every process.
#ifndef KORVAN_ENGINE_WRITE_LIBXML_SAVE_H
#define KORVAN_ENGINE_WRITE_LIBXML_SAVE_H

#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include "engine/Internal.h"

namespace korvan::engine {

// Writes `n` (any kind, the document included) in `encoding` to `write`.
// `subsetAsRead`: the internal subset goes out as it was read, where it was
// kept; else from its declarations, with the notations sorted by name.
HRESULT SerializeWithLibxml(xmlNodePtr n, const char* encoding, xmlOutputWriteCallback write, void* context,
                            bool subsetAsRead = true);

// A write callback that appends to the std::string `context`. Called by
// libxml2, so memory running out is a failed write, not an exception.
int AppendToString(void* context, const char* buffer, int length) noexcept;

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_WRITE_LIBXML_SAVE_H
