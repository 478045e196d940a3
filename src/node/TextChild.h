// What the node operations share about a node's children, made through the
// engine's calls: its first text child (GetValue), whether it has a child
// element (HasChilds, RemoveChilds), and the setting of its text (SetValue,
// and the document's CreateRoot).
#ifndef KORVAN_NODE_TEXT_CHILD_H
#define KORVAN_NODE_TEXT_CHILD_H

#include "engine/Engine.h"

namespace korvan {

// The first child of type text (CDATA, comments and the rest never count),
// or an empty reference. Failures of the child list's `length` or `item`, or
// an empty item, raise _com_error.
engine::Node FirstTextChild(const engine::Node& node);

// Whether the node has a child element. The same failures raise.
bool HasChildElement(const engine::Node& node);

// The text setting of SetValue: writes the first text child, or appends a
// new text node. Engine failures come back as their code, E_OUTOFMEMORY
// when memory ran out; std::bad_alloc is left to the caller.
HRESULT SetText(const engine::Node& node, const CString& text);

}  // namespace korvan

#endif
