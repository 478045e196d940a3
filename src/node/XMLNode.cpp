// CXMLNode: the handle itself, and a node's name, text, markup and parent.
#include "node/Records.h"
#include "node/TextChild.h"

using korvan::NodeRecord;
using korvan::engine::Check;
using korvan::engine::Document;
using korvan::engine::Failed;
using korvan::engine::Node;
using korvan::engine::Ref;
using korvan::engine::Succeeded;

CXMLNode::CXMLNode() : m_pRecord(new korvan::NodeRecord) {}

CXMLNode::CXMLNode(const CXMLNode& other) : m_pRecord(new korvan::NodeRecord(*other.m_pRecord)) {}

CXMLNode::~CXMLNode() { delete m_pRecord; }

CXMLNode& CXMLNode::operator=(const CXMLNode& other) {
    // The record stays this handle's own; only the reference in it changes.
    if (this != &other) m_pRecord->node = other.m_pRecord->node;
    return *this;
}

int CXMLNode::IsNull() { return m_pRecord->node.IsEmpty() ? 1 : 0; }

int CXMLNode::GetName(CString& name) {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    name.Empty();
    CString read;
    if (Failed(node.get_nodeName(read))) return 0;
    name = std::move(read);
    return 1;
}

int CXMLNode::GetValue(CString& text) {
    text.Empty();
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    Node textChild = korvan::FirstTextChild(node);
    if (!textChild) return 0;
    CString read;
    if (Failed(textChild.get_text(read))) return 0;
    text = std::move(read);
    return 1;
}

int CXMLNode::SetValue(CString text) {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    try {
        Node textChild = korvan::FirstTextChild(node);
        if (textChild) return Succeeded(textChild.put_text(text)) ? 1 : 0;
        Ref<Document> owner;
        if (Failed(node.get_ownerDocument(owner)) || !owner) return 0;
        Node created;
        Check(owner->createTextNode(text, created));
        if (!created) return 0;
        Node appended;
        Check(node.appendChild(created, appended));
        return 1;
    } catch (const _com_error&) {
        return 0;
    }
}

int CXMLNode::GetXML(CString& markup) {
    markup.Empty();
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    try {
        CString read;
        if (Failed(node.get_xml(read))) return 0;
        markup = std::move(read);
        return 1;
    } catch (const _com_error&) {
        markup.Empty();
        return 0;
    }
}

int CXMLNode::Remove() {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    Node parent;
    if (Failed(node.get_parentNode(parent)) || !parent) return 0;
    Node removed;
    Check(parent.removeChild(node, removed));
    return 1;
}

CXMLNode CXMLNode::GetParent() {
    CXMLNode result;
    const Node& node = m_pRecord->node;
    if (!node) return result;
    Node parent;
    if (Failed(node.get_parentNode(parent)) || !parent) return result;
    NodeRecord::Of(result) = std::move(parent);
    return result;
}
