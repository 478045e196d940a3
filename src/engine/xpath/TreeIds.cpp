/*
 * Answers XPath's id() by walking the context's document into a map from ID value to element, then
 * looking up the tokens of the argument. While a TreeIdScope lives on the thread, the first call
 * builds the map and later calls for the same document share it; otherwise a call builds its own
 * and drops it on return. The map holds bare node pointers, so the tree must stay unedited until
 * the outermost scope ends. Running out of memory is caught and raised as an XPath error, since no
 * exception may unwind through libxml2's C frames.
 */
#include "engine/xpath/TreeIds.h"

#include <libxml/valid.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/Libxml2Versions.h"
#include "engine/Owned.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"
#include "engine/xpath/StringValueCharges.h"
#include "engine/xpath/XPath.h"

namespace korvan::engine {
namespace {

// The first element in document order that carries each ID value.
class IdIndex {
public:
    explicit IdIndex(xmlDocPtr doc) {
        if (doc == nullptr) return;
        WalkSiblings(doc->children, Reach::kChildren, [&](xmlNodePtr n, int) {
            if (n->type != XML_ELEMENT_NODE) return Step::kSkip;
            // xmlIsID decides from the attribute's name (xml:id) or the DTD's declarations, not
            // from the document's ID table, so this works with no table filled.
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (xmlIsID(doc, n, a) == 1) m_elements.emplace(ValueOf(a), n);  // keeps the first
            return Step::kEnter;
        });
    }
    xmlNodePtr Find(const std::string& value) const {
        auto it = m_elements.find(value);
        return it == m_elements.end() ? nullptr : it->second;
    }

private:
    static std::string ValueOf(xmlAttrPtr a) {
        xmlNodePtr only = a->children;
        // A lone text child is copied directly; an empty value, or one split by entity references,
        // needs xmlNodeGetContent to assemble it.
        if (only && only == a->last && only->type == XML_TEXT_NODE && only->content) return AsChars(only->content);
        XmlString value(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)));
        return std::string(value.c_str(), value.size());
    }
    std::unordered_map<std::string, xmlNodePtr> m_elements;
};

// Trivially destructible: a thread_local with a destructor would keep the
// library from ever being unloaded.
struct ScopeState {
    int depth;
    xmlDocPtr doc;
    // Owned, and freed by hand: when another document is asked for, or when depth returns to zero.
    IdIndex* index;
};
thread_local ScopeState t_scope;

// Adds the elements named by the blank-separated IDs in `tokens`; false
// when memory ran out.
bool AddElements(const IdIndex& index, const char* tokens, xmlNodeSetPtr set, std::unordered_set<xmlNodePtr>& seen) {
    const char* p = tokens;
    while (*p) {
        while (IsXmlBlank(*p)) ++p;
        const char* start = p;
        while (*p && !IsXmlBlank(*p)) ++p;
        // Trailing blanks end here: "a b " yields "a", "b", then an empty token at the terminator.
        if (p == start) break;
        xmlNodePtr element = index.Find(std::string(start, static_cast<size_t>(p - start)));
        // An ID that names no element is passed over without error.
        if (element && seen.insert(element).second && xmlXPathNodeSetAddUnique(set, element) < 0) return false;
    }
    return true;
}

// id(object), as XPath 1.0 defines it: a node-set argument gives the IDs in
// the string value of each of its nodes, anything else its string value;
// each string value is charged before it is made, and the text read
// (StringValueCharges.h).
void TreeId(xmlXPathParserContextPtr ctxt, int nargs) {
    CHECK_ARITY(1);
    OwnedXPathObject arg(valuePop(ctxt));
    if (arg == nullptr) {
        xmlXPathErr(ctxt, XPATH_INVALID_OPERAND);
        return;
    }
    OwnedNodeSet result(xmlXPathNodeSetCreate(nullptr));
    // A null result skips both branches below and ends as a memory error.
    bool failed = result == nullptr, spent = false;
    try {
        std::unique_ptr<IdIndex> own;
        const IdIndex* index = nullptr;
        xmlDocPtr doc = ctxt->context->doc;
        if (t_scope.depth > 0) {
            if (t_scope.index == nullptr || t_scope.doc != doc) {
                delete t_scope.index;
                // Cleared before the new index is built: if building throws, the scope's
                // destructor would otherwise delete the old one twice.
                t_scope.index = nullptr;
                t_scope.index = new IdIndex(doc);
                t_scope.doc = doc;
            }
            index = t_scope.index;
        } else {
            own = std::make_unique<IdIndex>(doc);
            index = own.get();
        }
        // Shared by all argument nodes, so "a b" and "b c" add b's element once.
        std::unordered_set<xmlNodePtr> seen;
        if (!failed && (arg->type == XPATH_NODESET || arg->type == XPATH_XSLT_TREE)) {
            for (int i = 0; arg->nodesetval && i < arg->nodesetval->nodeNr && !failed; ++i) {
                if (!SpendOnStringValue(ctxt, arg->nodesetval->nodeTab[i])) {
                    failed = spent = true;
                    break;
                }
                XmlString tokens(xmlXPathCastNodeToString(arg->nodesetval->nodeTab[i]));
                if (!tokens) {
                    failed = true;
                    break;
                }
                failed = !AddElements(*index, tokens.c_str(), result.get(), seen);
            }
        } else if (!failed) {
            XmlString tokens(xmlXPathCastToString(arg.get()));
            spent = tokens && !Spend(ctxt, TextOperations(tokens.size()));
            // The null test must come before tokens is read.
            failed = spent || !tokens || !AddElements(*index, tokens.c_str(), result.get(), seen);
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    arg.reset();
    if (failed) {
        if (!spent) xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);  // Spend raised its own
        return;
    }
    xmlXPathObjectPtr wrapped = libxml2::WrapNodeSet(std::move(result));
    if (wrapped == nullptr) {
        xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);
        return;
    }
    valuePush(ctxt, wrapped);
}

}  // namespace

void ForgetIdTables(xmlDocPtr doc) {
    if (doc) libxml2::FreeIdTables(doc);
}

xmlXPathFunction TreeIdFunction() { return &TreeId; }

TreeIdScope::TreeIdScope() { ++t_scope.depth; }

TreeIdScope::~TreeIdScope() {
    // Nested scopes keep the index: going from 2 to 1 frees nothing.
    if (--t_scope.depth == 0) {
        delete t_scope.index;
        t_scope.index = nullptr;
        t_scope.doc = nullptr;
    }
}

}  // namespace korvan::engine
