// CXMLNode: attributes.
#include <vector>

#include "node/Records.h"

using korvan::engine::AttributeMap;
using korvan::engine::Check;
using korvan::engine::Document;
using korvan::engine::EmptyOnFailure;
using korvan::engine::Node;
using korvan::engine::Ref;
using korvan::engine::Succeeded;
using korvan::engine::Variant;

namespace {

// The element behind `node`: false for a null reference or a node that is
// not an element; any other failure of the query raises.
bool AsElement(const Node& node, Node& element) {
    if (!node) return false;
    HRESULT hr = node.QueryElement(element);
    if (hr == E_NOINTERFACE) return false;
    Check(hr);
    return true;
}

// An attribute value as text: strings as they are, anything else converted.
CString ValueText(const Node& attribute) {
    Variant value;
    // Any other failure leaves the value empty, which reads as an empty
    // value; memory running out must not.
    HRESULT hr = attribute.get_nodeValue(value);
    if (hr == E_OUTOFMEMORY) korvan::engine::Raise(hr);
    CString text;
    Check(korvan::engine::VariantToText(value, text));
    return text;
}

}  // namespace

int CXMLNode::AddAttribute(CString name, CString value) try {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    try {
        Ref<Document> owner;
        EmptyOnFailure(node.get_ownerDocument(owner));
        if (!owner) return 0;
        Node created;
        Check(owner->createNode(Variant::Int(korvan::engine::kAttribute), name, "", created));
        Node attribute;
        HRESULT hr = created.QueryAttribute(attribute);
        if (hr == E_NOINTERFACE) return 0;
        Check(hr);
        // A value the engine refuses fails the operation instead of leaving
        // an attribute that silently lacks it.
        Check(attribute.put_text(value));
        Node element;
        if (!AsElement(node, element)) return 0;  // the new attribute is dropped unattached
        Node replaced;
        Check(element.setAttributeNode(attribute, replaced));
        return 1;
    } catch (const _com_error&) {
        return 0;
    }
} catch (const std::bad_alloc&) {
    return 0;
}

int CXMLNode::SetAttribute(CString name, CString value) try {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    try {
        Node element;
        bool isElement = AsElement(node, element);
        if (!isElement) return 0;
        Check(element.setAttribute(name, Variant::String(value)));
        return 1;
    } catch (const _com_error&) {
        return 0;
    }
} catch (const std::bad_alloc&) {
    return 0;
}

int CXMLNode::DelAttributes() try {
    const Node& node = m_pRecord->node;
    Node element;
    if (!AsElement(node, element)) return 0;
    // Names first, removals after, so the walk never runs over a map that
    // shrinks under it. No handler: failures reach the caller.
    Ref<AttributeMap> attributes;
    HRESULT lastRead = node.get_attributes(attributes);
    std::vector<CString> names;
    if (attributes) {
        int32_t length = 0;
        Check(attributes->get_length(length));
        for (int32_t i = 0; i < length; ++i) {
            Node item;
            Check(attributes->get_item(i, item));
            Node attribute;
            HRESULT hr = item.QueryAttribute(attribute);
            if (hr == E_NOINTERFACE) continue;
            Check(hr);
            CString name;
            lastRead = attribute.get_nodeName(name);
            names.push_back(std::move(name));
        }
    }
    for (const CString& name : names) Check(element.removeAttribute(name));
    if (!names.empty()) return 1;
    return Succeeded(lastRead) ? 1 : 0;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

int CXMLNode::DelAttribute(CString name) try {
    Node element;
    if (!AsElement(m_pRecord->node, element)) return 0;  // outside the handler
    try {
        Check(element.removeAttribute(name));
        return 1;
    } catch (const _com_error&) {
        return 0;
    }
} catch (const std::bad_alloc&) {
    return 0;
}

int32_t CXMLNode::GetAttributeCount() try {
    const Node& node = m_pRecord->node;
    if (!node) return -1;
    Ref<AttributeMap> attributes;
    EmptyOnFailure(node.get_attributes(attributes));
    if (!attributes) return 0;
    int32_t length = 0;
    Check(attributes->get_length(length));
    return length;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

int CXMLNode::GetAttribute(int32_t index, CString& name, CString& value) try {
    name.Empty();
    value.Empty();
    if (index < 0) return 0;
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    Ref<AttributeMap> attributes;
    EmptyOnFailure(node.get_attributes(attributes));
    if (!attributes) return 0;
    int32_t length = 0;
    Check(attributes->get_length(length));
    if (index >= length) return 0;
    Node item;
    Check(attributes->get_item(index, item));
    if (!item) return 0;
    EmptyOnFailure(item.get_nodeName(name));
    value = ValueText(item);
    return 1;
} catch (const std::bad_alloc&) {
    korvan::engine::RaiseOutOfMemory();
}

int CXMLNode::GetAttribute(CString name, CString& value) try {
    const Node& node = m_pRecord->node;
    if (!node) return 0;
    try {
        if (!korvan::engine::kCallsCanFail) {
            // Written in place, and only on success: the read copies the
            // value in one step, after everything that can fail.
            return node.ReadAttribute(name, value) == S_OK ? 1 : 0;
        }
        Ref<AttributeMap> attributes;
        EmptyOnFailure(node.get_attributes(attributes));
        if (!attributes) return 0;
        Node item;
        Check(attributes->getNamedItem(name, item));
        if (!item) return 0;
        value = ValueText(item);  // written only on success
        return 1;
    } catch (const _com_error&) {
        return 0;
    }
} catch (const std::bad_alloc&) {
    return 0;
}
