// CXMLNode: the handle itself, and a node's name, text, markup and parent.
#include "node/Records.h"
#include "node/TextChild.h"

using korvan::NodeRecord;
using korvan::engine::Check;
using korvan::engine::Failed;
using korvan::engine::Node;
using korvan::engine::Succeeded;

// Never written: it holds no node for as long as the library is loaded.
NodeRecord NodeRecord::s_empty;

// None of these throws: without memory for a record, a handle is null.
CXMLNode::CXMLNode() : m_pRecord(NodeRecord::Allocate()) {}

CXMLNode::CXMLNode(const CXMLNode& other) : m_pRecord(NodeRecord::Allocate(other.m_pRecord->node)) {}

CXMLNode::~CXMLNode() { NodeRecord::Free(m_pRecord); }

CXMLNode& CXMLNode::operator=(const CXMLNode& other) {
    // The record stays this handle's own; only the reference in it changes.
    if (this == &other) return *this;
    if (m_pRecord == NodeRecord::Empty())
        m_pRecord = NodeRecord::Allocate(other.m_pRecord->node);
    else
        m_pRecord->node = other.m_pRecord->node;
    return *this;
}

int CXMLNode::IsNull() { return m_pRecord->node.IsEmpty() ? 1 : 0; }

int CXMLNode::GetName(CString& name) try {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    // Emptied first, and written in place: a read that fails leaves it
    // empty, and so does one that runs out of memory (the copy is all or
    // nothing).
    name.Empty();
    return Failed(node.get_nodeName(name)) ? 0 : 1;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

int CXMLNode::GetValue(CString& text) try {
    text.Empty();
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    // Written in place: a read that finds no text leaves it empty, and the
    // copy is all or nothing.
    if (!korvan::engine::kCallsCanFail) return node.ReadFirstText(text) == S_OK ? 1 : 0;
    Node textChild = korvan::FirstTextChild(node);
    if (!textChild) return 0;
    CString read;
    if (Failed(textChild.get_text(read))) return 0;
    text = std::move(read);
    return 1;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

int CXMLNode::SetValue(CString text) try {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    // Any failure ends the operation with 0; whatever was done stays done.
    return Succeeded(korvan::SetText(node, text)) ? 1 : 0;
} catch (const std::bad_alloc&) {
    return 0;
}

int CXMLNode::GetXML(CString& markup) try {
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
} catch (const std::bad_alloc&) {
    markup.Empty();
    return 0;
}

int CXMLNode::Remove() try {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    Node parent;
    if (Failed(node.get_parentNode(parent)) || !parent) return 0;
    Node removed;
    Check(parent.removeChild(node, removed));
    return 1;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

CXMLNode CXMLNode::GetParent() try {
    CXMLNode result;
    const Node& node = m_pRecord->node;
    if (!node) return result;
    Node parent;
    if (Failed(node.get_parentNode(parent)) || !parent) return result;
    NodeRecord::Set(result, std::move(parent));
    return result;
} catch (const std::bad_alloc&) {
    return CXMLNode();
}
