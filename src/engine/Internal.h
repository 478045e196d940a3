// The engine's frame: what every folder of the engine shares, and nothing
// that one folder owns. The libxml2 storage behind a Document, the recording
// of failures, the limits the parser and the tree builder keep alike, the
// options every parse takes, and the casts between libxml2's types and ours.
//
// Any file of src/engine may include it; nothing outside src/engine does.
#ifndef KORVAN_ENGINE_INTERNAL_H
#define KORVAN_ENGINE_INTERNAL_H

#include <libxml/parser.h>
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

// Keep every character of text (no blank removal), never touch the network,
// and never load external entities or DTDs: those load only with NOENT,
// DTDLOAD, DTDATTR or DTDVALID, none of which is ever passed. Every parse the
// engine makes takes these, the checks on a declaration and on what a save
// wrote among them.
constexpr int kBaseOptions = XML_PARSE_NONET;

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

// A namespace declaration the internal subset gives an element type as an
// attribute default, with its value as a start tag read gets it: spaces
// normalised for a type other than CDATA, references expanded (parse/),
// or, where one refers to an entity that is not declared, as libxml2 holds
// them (a literal '&' as "&#38;"). The DTD's own record of it lacks a value
// that fails its type, which libxml2 gives start tags all the same.
// In the order declared; where one is declared twice, the first counts.
struct NamespaceDefault {
    std::string type;  // the element type, as written
    std::string name;  // "xmlns", or "xmlns:" and the prefix, as written
    std::string value;
    // The prefix it declares; null for the default namespace.
    const char* prefix() const { return name.size() > 5 ? name.c_str() + 6 : nullptr; }
};
using NamespaceDefaults = std::vector<NamespaceDefault>;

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
    // The last edits to child lists, each at the generation it moved the
    // document to, kept in a ring (see NoteChildEdit). A child list's caches
    // outlive edits to other lists, and an append to the list itself or the
    // removal of the node its cache stood at, instead of walking the list
    // again after every edit of a loop that edits as it goes.
    struct ChildEdit {
        enum Kind : uint8_t {
            kAppend,  // `node` became the last child of `parent`
            kRemove,  // `node` left `parent`, between `prev` and `next`
            kAny,     // the children of `parent` changed otherwise; of every node when it is null
        } kind = kAny;
        uint64_t generation = 0;
        const void* parent = nullptr;
        const void* node = nullptr;
        const void* prev = nullptr;
        const void* next = nullptr;
    };
    static constexpr size_t kChildEditsKept = 64;
    ChildEdit childEdits[kChildEditsKept];
    uint64_t childEditCount = 0;      // ever noted; the newest is at (count - 1) % kept
    uint64_t childEditsLostUpTo = 0;  // the generation of the newest edit no longer kept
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
    // Those of the document's DTD (see NamespaceDefault).
    NamespaceDefaults namespaceDefaults;
    // Whether the DTD gives some element type another attribute default
    // whose name has a prefix (other than xml). It is not applied, but each
    // start tag of that type is checked as if it held it: the prefix must be
    // bound there, and two such names must not come to one.
    bool prefixedDefaults = false;
    // Document order as last stamped into the nodes for XPath, which then
    // sorts node sets without walking sibling lists (tree/Tree.h): whether
    // the stamps hold, at which generation they were made, and the number
    // of elements then. Nodes added since carry no stamp and are placed by
    // walking the tree (or, where that would take long, after stamping the
    // document again); a stamped branch attached again (see NoteAttached)
    // makes the stamps stale.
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

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_INTERNAL_H
