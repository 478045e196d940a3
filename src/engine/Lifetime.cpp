// Node references, pinning and the freeing of detached subtrees.
#include <libxml/xmlmemory.h>

#include <cstring>
#include <vector>

#include "engine/Internal.h"

namespace korvan::engine {

Node::Node(Document* document, void* raw) : m_doc(document), m_raw(raw) {
    if (m_raw) {
        AddPin(AsXml(m_raw));
        m_doc->AddRef();
    }
}

Node::Node(const Node& other) : m_doc(other.m_doc), m_raw(other.m_raw) {
    if (m_raw) {
        AddPin(AsXml(m_raw));
        m_doc->AddRef();
    }
}

void Node::Drop() noexcept {
    xmlNodePtr n = AsXml(m_raw);
    Document* doc = m_doc;
    m_raw = nullptr;
    m_doc = nullptr;
    if (DropPin(n)) {
        if (IsNamespaceNode(n))
            FreeNamespaceCopy(n);
        else
            CollectIfUnreferenced(n);
    }
    // Last: releasing the document may free its storage.
    doc->Release();
}

namespace {

bool AnyPinned(xmlNodePtr top) {
    // Iterative, so that deep subtrees cannot exhaust the stack.
    std::vector<xmlNodePtr> pending{top};
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        if (n->_private != nullptr) return true;
        if (n->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = n->properties; a; a = a->next) pending.push_back(reinterpret_cast<xmlNodePtr>(a));
        // An entity reference's children belong to the entity declaration.
        if (n->type != XML_ENTITY_REF_NODE)
            for (xmlNodePtr c = n->children; c; c = c->next) pending.push_back(c);
    }
    return false;
}

}  // namespace

void CollectIfUnreferenced(xmlNodePtr n) {
    // Most references are dropped below a node that is itself held (a list's
    // parent, an attribute map's element): meeting it on the way up settles
    // the question without walking the branch, which otherwise makes a walk
    // over the children of a held node in a large detached branch quadratic.
    xmlNodePtr top = n;
    while (top->parent) {
        top = top->parent;
        if (top->_private != nullptr) return;
    }
    if (IsDocumentNode(top)) return;
    if (AnyPinned(top)) return;
    xmlFreeNode(top);  // attributes and DTDs too: it dispatches on the type
}

xmlNodePtr CopyNamespaceNode(xmlNsPtr ns) {
    auto* copy = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
    if (copy == nullptr) return nullptr;
    std::memset(copy, 0, sizeof(xmlNs));
    copy->type = XML_NAMESPACE_DECL;
    copy->href = ns->href ? xmlStrdup(ns->href) : nullptr;
    copy->prefix = ns->prefix ? xmlStrdup(ns->prefix) : nullptr;
    return reinterpret_cast<xmlNodePtr>(copy);
}

void FreeNamespaceCopy(xmlNodePtr n) {
    auto* ns = reinterpret_cast<xmlNsPtr>(n);
    if (ns->href) xmlFree(const_cast<xmlChar*>(ns->href));
    if (ns->prefix) xmlFree(const_cast<xmlChar*>(ns->prefix));
    xmlFree(ns);
}

}  // namespace korvan::engine
