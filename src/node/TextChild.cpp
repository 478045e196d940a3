// A node's text child, read and written through the engine's calls (see
// TextChild.h).
#include "node/TextChild.h"

#include "node/Records.h"

namespace korvan {

using engine::Check;
using engine::Node;
using engine::NodeList;
using engine::Ref;

namespace {
Node ItemAt(NodeList& list, int32_t index) {
    Node item;
    Check(list.get_item(index, item));
    // A call that succeeds but hands back no node is raised as E_POINTER, so callers can use the
    // result without testing it.
    if (!item) engine::Raise(engine::Fail(E_POINTER, "the child list has no node at a position below its length"));
    return item;
}
}  // namespace

Node FirstTextChild(const Node& node) {
    Ref<NodeList> children;
    if (engine::Failed(node.get_childNodes(children)) || !children) return Node();
    int32_t length = 0;
    Check(children->get_length(length));
    for (int32_t i = 0; i < length; ++i) {
        Node item = ItemAt(*children, i);
        if (NodeTypeOrZero(item) != engine::kText) continue;
        Node text;
        HRESULT hr = item.QueryText(text);
        // Ends the search even if a later child is text; SetText takes the empty result as no text
        // child and appends a new one.
        if (hr == E_NOINTERFACE) return Node();
        Check(hr);
        return text;
    }
    return Node();
}

HRESULT SetText(const Node& node, const CString& text) {
    try {
        Node textChild = FirstTextChild(node);
        // Only the first text child is rewritten: with children text, element, text, the last two
        // stay as they were.
        if (textChild) return textChild.put_text(text);
        Ref<engine::Document> owner;
        if (engine::Failed(node.get_ownerDocument(owner)) || !owner) return E_FAIL;
        Node created;
        Check(owner->createTextNode(text, created));
        if (!created) return E_FAIL;
        Node appended;
        Check(node.appendChild(created, appended));
        return S_OK;
    } catch (const _com_error& e) {
        // What Check or FirstTextChild raised becomes the return value, so callers have one result
        // to test.
        return e.Error();
    }
}

bool HasChildElement(const Node& node) {
    Ref<NodeList> children;
    if (engine::Failed(node.get_childNodes(children)) || !children) return false;
    // The exit test sits inside the loop: with two children, neither an element, the length is
    // read three times and the third read ends it.
    for (int32_t i = 0;; ++i) {
        int32_t length = 0;
        Check(children->get_length(length));  // read afresh before every step
        if (i >= length) return false;
        if (NodeTypeOrZero(ItemAt(*children, i)) == engine::kElement) return true;
    }
}

}  // namespace korvan
