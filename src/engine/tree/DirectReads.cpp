// Reads that answer from the tree what a walk over a node's child list, or
// a lookup in an element's attribute map, would answer.
#include <cstring>

#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {

HRESULT Node::ReadFirstText(CString& text) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    for (xmlNodePtr c = FirstListedChild(AsXml(m_raw)); c; c = c->next) {
        if (c->type != XML_TEXT_NODE) continue;  // CDATA sections are not text here
        ZeroEndedToHost(AsChars(c->content), text);
        return S_OK;
    }
    return S_FALSE;
}

HRESULT Node::ReadAttribute(const CString& name, CString& value) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    xmlNodePtr element = AsXml(m_raw);
    if (element->type != XML_ELEMENT_NODE) return S_FALSE;
    EngineText key(name);  // ends in a zero byte
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        xmlNodePtr attribute = reinterpret_cast<xmlNodePtr>(a);
        if (HasQualifiedName(attribute, key.data())) return AttributeValueToHost(attribute, value);
    }
    return S_FALSE;
}

}  // namespace korvan::engine
