// The root element and XPath selection over the whole document. Every result
// is a fresh handle holding its own engine reference.
#include "document/DocumentImpl.h"
#include "node/Records.h"
#include "node/TextChild.h"

using korvan::ListRecord;
using korvan::NodeRecord;
using korvan::engine::Check;
using korvan::engine::Node;
using korvan::engine::NodeList;
using korvan::engine::Ref;
using korvan::engine::Variant;

CXMLNode Ci_XMLDocment::GetRoot() {
    CXMLNode result;
    if (!m_document) return result;
    // No handler: engine failures reach the caller.
    Node root;
    Check(m_document->get_documentElement(root));
    if (!root) return result;
    Node node;
    HRESULT hr = root.QueryNode(node);
    if (hr == E_NOINTERFACE) return result;
    Check(hr);
    if (!NodeRecord::Set(result, std::move(node))) korvan::engine::RaiseOutOfMemory();
    return result;
}

CXMLNode Ci_XMLDocment::CreateRoot(const CString& name, const CString& text) {
    if (!m_document) return CXMLNode();
    try {
        Node created;
        Check(m_document->createNode(Variant::Int(korvan::engine::kElement), name, "", created));
        Node element;
        HRESULT hr = created.QueryElement(element);
        created.Reset();
        if (hr == E_NOINTERFACE) return CXMLNode();
        Check(hr);
        // Replaces any root element; handles on the old one keep it, detached.
        // A refusal goes unnoticed: the result is then a handle on an element
        // outside the tree.
        korvan::engine::OutcomeNotLookedAt(m_document->putref_documentElement(element));
        CXMLNode result;
        Node node;
        hr = element.QueryNode(node);
        if (hr != E_NOINTERFACE) Check(hr);
        if (!NodeRecord::Set(result, std::move(node))) return CXMLNode();
        // A new element has no text child, so this appends one, even for "".
        // A text the engine refuses is absorbed (the root stays without it),
        // but memory running out is a failure like any other: the element
        // stays in place as the root, and the result is null.
        if (!result.IsNull() && korvan::SetText(NodeRecord::Of(result), text) == E_OUTOFMEMORY) return CXMLNode();
        return result;
    } catch (const _com_error&) {
        return CXMLNode();
    }
}

CXMLNode Ci_XMLDocment::SelectSingleNode(const CString& expression) {
    if (!m_document) return CXMLNode();
    try {
        Node documentNode;
        Check(m_document->QueryNode(documentNode));
        Node found;
        Check(documentNode.selectSingleNode(expression, found));
        return NodeRecord::Wrap(std::move(found));
    } catch (const _com_error&) {
        return CXMLNode();
    }
}

CXMLNodes Ci_XMLDocment::SelectNodes(const CString& expression) {
    if (!m_document) return CXMLNodes();
    try {
        Node documentNode;
        Check(m_document->QueryNode(documentNode));
        Ref<NodeList> found;
        Check(documentNode.selectNodes(expression, found));
        return ListRecord::Wrap(std::move(found));
    } catch (const _com_error&) {
        return CXMLNodes();
    }
}
