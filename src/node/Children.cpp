// CXMLNode: child elements.
#include "node/Records.h"
#include "node/TextChild.h"

using korvan::ListRecord;
using korvan::NodeRecord;
using korvan::engine::Check;
using korvan::engine::Document;
using korvan::engine::Failed;
using korvan::engine::Node;
using korvan::engine::NodeList;
using korvan::engine::Ref;
using korvan::engine::Variant;

int CXMLNode::HasChilds() try {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    return korvan::HasChildElement(node) ? 1 : 0;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

namespace {

// Selects into `found`; any failure leaves it empty.
void SelectChildInto(const Node& node, const CString& expression, Node& found) {
    try {
        Check(node.selectSingleNode(expression, found));
    } catch (const _com_error&) {
        found.Reset();
    } catch (const std::bad_alloc&) {
        found.Reset();
    }
}

// A result without a record of its own stays null, but the expression is
// still evaluated, as it is for any other result.
[[gnu::noinline, gnu::cold]] void SelectChildIntoNothing(const Node& node, const CString& expression) {
    Node spare;
    SelectChildInto(node, expression, spare);
}

}  // namespace

CXMLNode CXMLNode::GetChild(CString expression) {
    // The engine puts what it selects straight into the result's record:
    // one handle, returned in place (every path returns `result`, and
    // nothing outside the handlers throws), and no reference handed along.
    CXMLNode result;
    const Node& node = m_pRecord->node;
    if (!node) return result;
    if (result.m_pRecord == NodeRecord::Empty()) {
        SelectChildIntoNothing(node, expression);
        return result;
    }
    SelectChildInto(node, expression, result.m_pRecord->node);
    return result;
}

CXMLNodes CXMLNode::GetChilds() try {
    const Node& node = m_pRecord->node;
    if (!node) return CXMLNodes();
    try {
        Ref<NodeList> children;
        if (Failed(node.get_childNodes(children)) || !children) return CXMLNodes();
        return ListRecord::Wrap(std::move(children));
    } catch (const _com_error&) {
        return CXMLNodes();
    }
} catch (const std::bad_alloc&) {
    return CXMLNodes();
}

CXMLNode CXMLNode::AddChild(CString name, CString text) try {
    const Node& node = m_pRecord->node;
    if (!node) return CXMLNode();
    try {
        Ref<Document> owner;
        if (Failed(node.get_ownerDocument(owner)) || !owner) return CXMLNode();
        Node created;
        Check(owner->createNode(Variant::Int(korvan::engine::kElement), name, "", created));
        if (!created) return CXMLNode();
        // Text the engine refuses (a character XML forbids) fails the whole
        // operation rather than adding an element that silently lacks it.
        Check(created.put_text(text));
        Node appended;
        Check(node.appendChild(created, appended));
        return NodeRecord::Wrap(std::move(created));
    } catch (const _com_error&) {
        return CXMLNode();  // an element not yet appended goes with `created`
    }
} catch (const std::bad_alloc&) {
    return CXMLNode();
}

int CXMLNode::RemoveChild(CXMLNode& child) try {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    Node removed;
    Check(node.removeChild(NodeRecord::Of(child), removed));
    return 1;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

int CXMLNode::RemoveChilds() try {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    if (!korvan::HasChildElement(node)) return 1;
    Ref<NodeList> children;
    if (Failed(node.get_childNodes(children)) || !children) return 0;
    Check(children->reset());
    for (;;) {
        Node child;
        Check(children->nextNode(child));
        if (!child) break;
        if (korvan::NodeTypeOrZero(child) == korvan::engine::kElement) {
            Node removed;
            Check(node.removeChild(child, removed));
        }
    }
    return 1;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}
