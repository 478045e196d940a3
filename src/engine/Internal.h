// What the engine's own files share: the libxml2 storage behind a Document,
// node pinning, and small helpers. Nothing outside src/engine includes this.
#ifndef KORVAN_ENGINE_INTERNAL_H
#define KORVAN_ENGINE_INTERNAL_H

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Engine.h"
#include "engine/FaultInjection.h"
#include "engine/Owned.h"

namespace korvan::engine {

// Records `text` as the account of the failure that Raise() will report, and
// returns `hr`. Every failing engine path goes through here.
HRESULT Fail(HRESULT hr, const std::string& text);
HRESULT Fail(HRESULT hr, const char* text);
inline HRESULT EmptyReference() { return Fail(E_POINTER, "call on an empty reference"); }

// The deepest element nesting the parser accepts; the tree builder keeps to
// the same limit so that everything saved can be read back.
constexpr int kMaxElementDepth = 257;

// The most attributes and namespace declarations one element may carry, read
// or built: libxml2 2.9 takes time in the square of their number to read
// one start tag.
constexpr int kMaxAttributes = 1024;

// A compiled-expression cache, so an expression given twice is compiled once.
class XPathCache {
public:
    xmlXPathCompExprPtr Find(const std::string& expression) const {
        auto it = m_entries.find(expression);
        return it == m_entries.end() ? nullptr : it->second.get();
    }
    // Takes `compiled` over only once it is stored: should storing it throw,
    // the caller's handle still frees it.
    void Add(const std::string& expression, OwnedXPathExpression& compiled) {
        if (m_entries.size() >= kCapacity) Clear();
        m_entries[expression] = std::move(compiled);
    }
    void Clear() { m_entries.clear(); }

private:
    static constexpr size_t kCapacity = 128;
    std::unordered_map<std::string, OwnedXPathExpression> m_entries;
};

struct ParseErrorInfo {
    int32_t code = 0;
    std::string reason;  // UTF-8
    int32_t line = 0;
    int32_t column = 0;
};

struct Document::State {
    // Members go in the reverse of their order here, so the XPath context
    // and the expressions compiled for it go before the tree they were made
    // over.
    OwnedDoc doc;
    XPathCache compiled;
    OwnedXPathContext xpath;  // created on first use
    // Bumped by every change to the tree's structure; live lists compare it
    // with the value their caches were built at.
    uint64_t generation = 0;
    // The last child count a list took: which parent, at which generation.
    // A fresh list over a parent unchanged since then takes it from here
    // instead of walking every child again, a walk that on large lists costs
    // more than the rest of counting together (it misses the caches).
    // The element positions found then are kept with it (when that count
    // found them), for the next list over the same children to share.
    struct ChildCount {
        const void* parent = nullptr;
        uint64_t generation = ~uint64_t{0};
        int32_t count = -1;
        std::shared_ptr<std::vector<int32_t>> elements;
    } lastChildCount;
    // Where the last attribute map stood: which element, at which generation,
    // its count and the attribute it had reached. Reading attributes by
    // position takes a fresh map for every call; one over an element
    // unchanged since starts from here, so a walk over all the attributes
    // stays linear instead of restarting from the first each time.
    struct AttributeCursor {
        const void* element = nullptr;
        uint64_t generation = ~uint64_t{0};
        int32_t count = -1;
        int32_t index = 0;
        xmlNodePtr node = nullptr;
    } lastAttributes;
    ParseErrorInfo lastParse;
    // Document order as last stamped into the elements for XPath, which
    // then sorts node sets without walking sibling lists (libxml2's
    // xmlXPathOrderDocElems writes it into their otherwise unused `content`):
    // how many elements, at which generation. Elements added since carry no
    // stamp and are compared by walking the tree; a stamped one attached
    // again (see NoteAttached) makes the stamps stale.
    struct DocumentOrder {
        bool stamped = false;
        uint64_t generation = 0;
        long elements = 0;
    } order;
    // The last path of names selected from the document node by the tree
    // walk (SimplePaths.h), at which generation, with what it found and
    // the operations it charged: the same path over the same tree finds
    // the same nodes, so asking again takes them from here.
    struct PathSelection {
        uint64_t generation = ~uint64_t{0};
        std::string expression;
        std::vector<xmlNodePtr> nodes;
        unsigned long charged = 0;
    } lastPath;
    // How long the document's markup was when it was last serialised (or
    // its file when it was read), for the next serialisation to start from.
    size_t markupSizeHint = 0;
};

inline xmlNodePtr AsXml(void* raw) { return static_cast<xmlNodePtr>(raw); }
inline const char* AsChars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
inline const xmlChar* AsXmlChars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

inline bool IsNamespaceNode(xmlNodePtr n) { return n->type == XML_NAMESPACE_DECL; }
inline bool IsDocumentNode(xmlNodePtr n) { return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE; }

// Pins: the number of Nodes (and static lists) that refer to a node, kept in
// the node's application field (see PinWord in Engine.h). Namespace nodes
// handed out by XPath are our own copies and keep the count in their own
// field. The field is a void*, and is only ever read and written as one:
// reaching it through an integer reference would break the aliasing rules,
// and the optimiser could then reorder a pin against the test that decides
// whether a subtree is freed.

// Frees the detached subtree that holds `n`, unless a Node still refers into
// it or it is part of the document.
void CollectIfUnreferenced(xmlNodePtr n);

// A copy of an XPath namespace node that a Node can own.
xmlNodePtr CopyNamespaceNode(xmlNsPtr ns);
void FreeNamespaceCopy(xmlNodePtr n);

// Creates the live list objects.
Ref<NodeList> MakeChildList(const Node& parent);
// `allElements`: every node in `nodes` is an element.
Ref<NodeList> MakeStaticList(std::vector<Node>&& nodes, bool allElements);
Ref<AttributeMap> MakeAttributeMap(const Node& element);

// The first of a node's children as its child list shows them: an entity
// reference's children are the declaration's, and the DOM shows none.
inline xmlNodePtr FirstListedChild(xmlNodePtr n) {
    if (IsNamespaceNode(n) || n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) return nullptr;
    return n->children;
}

// An attribute's value, entity references replaced, stored into a host
// string; E_OUTOFMEMORY when memory ran out.
HRESULT AttributeValueToHost(xmlNodePtr attribute, CString& value);

// The DOM's name for a node: prefix:local for elements and attributes.
std::string QualifiedName(xmlNodePtr n);
bool HasQualifiedName(xmlNodePtr n, const char* name);

// Serialises `n` (any kind, the document included) as UTF-8 markup.
HRESULT SerializeNode(xmlNodePtr n, std::string& out);
// The same, stored straight into a host string. `sizeHint`, when not 0, is
// about how long the markup will be (a document's last serialisation): the
// text is then written into storage of that size and handed over as it is.
HRESULT SerializeNodeToHost(xmlNodePtr n, CString& out, size_t sizeHint = 0);

inline void Touch(Document* d) { ++d->state().generation; }

// The xml namespace as `scope` sees it, or null when memory ran out.
// libxml2 2.9 declares it on the document the first time it is asked for,
// and does not check the copies of its prefix and name: a record missing
// either is completed here, or every xml: attribute would lose its prefix.
inline xmlNsPtr XmlNamespace(xmlDocPtr doc, xmlNodePtr scope) {
    xmlNsPtr ns = xmlSearchNs(doc, scope, reinterpret_cast<const xmlChar*>("xml"));
    if (ns == nullptr) return nullptr;
    if (ns->prefix == nullptr) ns->prefix = xmlStrdup(reinterpret_cast<const xmlChar*>("xml"));
    if (ns->href == nullptr) ns->href = xmlStrdup(XML_XML_NAMESPACE);
    return ns->prefix && ns->href ? ns : nullptr;
}

// A text node holding `length` bytes of UTF-8, or null when memory ran out
// (libxml2 would hand back a node that silently lacks its text).
inline xmlNodePtr NewText(xmlDocPtr doc, const unsigned char* text, size_t length) {
    OwnedNode node(xmlNewDocTextLen(doc, text, static_cast<int>(length)));
    if (node && node->content == nullptr && length > 0) return nullptr;
    return node.release();
}

// To be called when `n`, detached until now, joins `d`'s tree: an element
// that was stamped with its old place in the document order no longer
// stands there.
inline void NoteAttached(Document* d, xmlNodePtr n) {
    if (n->type == XML_ELEMENT_NODE && n->content != nullptr) d->state().order.stamped = false;
}

// Takes and drops a momentary reference, which frees a detached `n` at once
// unless a Node still refers into it.
inline void ReleaseIfUnreferenced(Document* d, xmlNodePtr n) { Node momentary(d, n); }

}  // namespace korvan::engine

#endif
