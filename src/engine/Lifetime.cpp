// Node references, pinning and the freeing of detached subtrees.
#include <libxml/xmlmemory.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/Internal.h"

namespace korvan::engine {

// The inline pin code in Engine.h reads libxml2's nodes by position.
static_assert(offsetof(xmlNode, _private) == 0 && offsetof(xmlAttr, _private) == 0 && offsetof(xmlDoc, _private) == 0 &&
                  offsetof(xmlDtd, _private) == 0,
              "the pin word is the first word of a node");
static_assert(offsetof(xmlNode, type) == sizeof(void*) && offsetof(xmlAttr, type) == sizeof(void*) &&
                  offsetof(xmlDoc, type) == sizeof(void*) && offsetof(xmlDtd, type) == sizeof(void*) &&
                  offsetof(xmlNs, type) == sizeof(void*) && sizeof(xmlElementType) == sizeof(int) &&
                  sizeof(xmlNsType) == sizeof(int),
              "the node kind is the second word of a node");
static_assert(offsetof(xmlNs, _private) == 4 * sizeof(void*), "a namespace node keeps its pin word fifth");
static_assert(offsetof(xmlNode, parent) == 5 * sizeof(void*) && offsetof(xmlAttr, parent) == 5 * sizeof(void*) &&
                  offsetof(xmlDoc, parent) == 5 * sizeof(void*) && offsetof(xmlDtd, parent) == 5 * sizeof(void*),
              "the parent is the sixth word of a node");
static_assert(XML_NAMESPACE_DECL == kNamespaceNodeKind, "the kind of a namespace node");

void Node::DropLastPin() noexcept {
    xmlNodePtr n = AsXml(m_raw);
    Document* doc = m_doc;
    m_raw = nullptr;
    m_doc = nullptr;
    if (IsNamespaceNode(n))
        FreeNamespaceCopy(n);
    else
        CollectIfUnreferenced(n);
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
