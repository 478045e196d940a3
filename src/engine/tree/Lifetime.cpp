// Node references, pinning and the freeing of detached subtrees.
#include <libxml/xmlmemory.h>

#include <cstddef>
#include <cstring>

#include "engine/ErrorCapture.h"
#include "engine/tree/Tree.h"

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
    // The memo of the last count names its parent by address alone, which a
    // node made later may take over with no edit to its children between to
    // say that it is another node's: the memo goes with its node.
    Document::State::ChildCount& memo = doc->state().lastChildCount;
    if (IsNamespaceNode(n)) {
        if (memo.parent == n) memo = {};
        FreeNamespaceCopy(n);
    } else {
        CollectIfUnreferenced(n, memo);
    }
    // Last: releasing the document may free its storage.
    doc->Release();
}

namespace {

// Whether a Node refers to `top` or into it. The walk needs neither recursion
// nor memory: it runs as handles go, which must work also when memory has
// run out, and on branches of any depth.
bool AnyPinned(xmlNodePtr top) {
    return WalkBranch(top, Reach::kAttributesToo, [](xmlNodePtr n, int) {
               if (n->_private != nullptr) return Step::kStop;
               return n->type == XML_ENTITY_REF_NODE ? Step::kSkip : Step::kEnter;
           }) != nullptr;
}

}  // namespace

void CollectIfUnreferenced(xmlNodePtr n, Document::State::ChildCount& memo) {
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
    if (memo.parent != nullptr && !IsNamespaceWords(static_cast<void**>(const_cast<void*>(memo.parent))))
        for (auto* up = static_cast<const xmlNode*>(memo.parent); up; up = up->parent)
            if (up == top) {
                memo = {};
                break;
            }
    OwnedNode unreferenced(top);  // freed here; attributes and DTDs too, as xmlFreeNode dispatches on the type
}

xmlNodePtr CopyNamespaceNode(xmlNsPtr ns) {
    ErrorCapture quiet;
    OwnedNamespace copy(static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs))));
    if (copy == nullptr) return nullptr;
    std::memset(copy.get(), 0, sizeof(xmlNs));
    copy->type = XML_NAMESPACE_DECL;
    copy->href = ns->href ? xmlStrdup(ns->href) : nullptr;
    copy->prefix = ns->prefix ? xmlStrdup(ns->prefix) : nullptr;
    if ((ns->href && !copy->href) || (ns->prefix && !copy->prefix)) return nullptr;
    return reinterpret_cast<xmlNodePtr>(copy.release());
}

void FreeNamespaceCopy(xmlNodePtr n) { OwnedNamespace copy(reinterpret_cast<xmlNsPtr>(n)); }

}  // namespace korvan::engine
