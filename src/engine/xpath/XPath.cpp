// XPath 1.0 selection: Node::selectSingleNode and Node::selectNodes. One evaluation context per document, reused;
// compiled expressions are cached per document. No namespace bindings are given, so a prefixed name test fails to
// resolve.
#include <libxml/xpathInternals.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/ErrorCapture.h"
#include "engine/Libxml2Versions.h"
#include "engine/Owned.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"
#include "engine/xpath/ChargedFunctions.h"
#include "engine/xpath/ExpressionText.h"
#include "engine/xpath/NodeSetOrder.h"
#include "engine/xpath/SimplePaths.h"
#include "engine/xpath/TreeIds.h"
#include "engine/xpath/XPathBudget.h"

namespace korvan::engine {
namespace {

xmlXPathContextPtr ContextFor(Document* doc) {
    Document::State& state = doc->state();
    if (state.xpath == nullptr) {
        state.xpath.reset(xmlXPathNewContext(state.doc.get()));
    }
    return state.xpath.get();
}

// Sends the context's errors to `errors` while it lives: libxml2 reports an
// XPath context's errors, memory running out among them, to the context's
// own handler and to nothing else.
class ContextErrors {
public:
    ContextErrors(xmlXPathContextPtr ctx, ErrorCapture& errors) : m_ctx(ctx) {
        libxml2::RouteErrors(m_ctx, &ErrorCapture::OnStructuredError, &errors);
    }
    ~ContextErrors() { libxml2::RouteErrors(m_ctx, nullptr, nullptr); }
    ContextErrors(const ContextErrors&) = delete;
    ContextErrors& operator=(const ContextErrors&) = delete;

private:
    xmlXPathContextPtr m_ctx;
};

// What each byte may be in a plain name: 1 a letter or '_', which may start
// one; 2 a digit, '-' or '.', which may only follow; 0 neither.
struct PlainNameBytes {
    unsigned char kind[256] = {};
    constexpr PlainNameBytes() {
        for (int c = 'A'; c <= 'Z'; ++c) kind[c] = kind[c - 'A' + 'a'] = 1;
        kind[int{'_'}] = 1;
        for (int c = '0'; c <= '9'; ++c) kind[c] = 2;
        kind[int{'-'}] = kind[int{'.'}] = 2;
    }
};
constexpr PlainNameBytes kPlainNameBytes;

// A plain ASCII name, which as an expression selects the child elements of
// that name in no namespace.
bool IsPlainName(const char* s, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    if (n == 0 || kPlainNameBytes.kind[p[0]] != 1) return false;
    for (size_t i = 1; i < n; ++i)
        if (kPlainNameBytes.kind[p[i]] == 0) return false;
    return true;
}

// The first child element in no namespace named by the `n` bytes at `name`,
// a plain name (so none of them is a zero byte).
xmlNodePtr FirstChildElementNamed(xmlNodePtr context, const char* name, size_t n) {
    if (context->type != XML_ELEMENT_NODE && !IsDocumentNode(context)) return nullptr;
    const auto* wanted = reinterpret_cast<const unsigned char*>(name);
    for (xmlNodePtr c = context->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || c->ns != nullptr) continue;
        // Stops at the first byte that differs, at the latest at the end of
        // the shorter name: its zero byte differs from every byte of a name.
        const xmlChar* own = c->name;
        size_t i = 0;
        while (i < n && own[i] == wanted[i]) ++i;
        if (i == n && own[n] == '\0') return c;
    }
    return nullptr;
}

// What a plain name selects: the first such child.
inline HRESULT SelectChildNamed(Document* doc, xmlNodePtr context, const char* name, size_t n, Node& result) {
    xmlNodePtr hit = FirstChildElementNamed(context, name, n);
    if (hit == nullptr) {
        result.Reset();
        return S_FALSE;
    }
    result.Reset(doc, hit);
    return S_OK;
}

// Whether `expression` may step along the preceding axis: the axis has no
// abbreviation, so its name is there (perhaps inside a literal, which
// only makes the answer cautious). The preceding-sibling axis is another one.
bool UsesPrecedingAxis(const std::string& expression) {
    for (size_t at = expression.find("preceding"); at != std::string::npos; at = expression.find("preceding", at + 1)) {
        size_t next = expression.find_first_not_of(" \t\r\n", at + 9);
        if (next != std::string::npos && expression.compare(next, 2, "::") == 0) return true;
    }
    return false;
}

// Whether `n` is part of `doc`'s tree, not of a branch taken out of it.
bool InDocumentTree(xmlDocPtr doc, xmlNodePtr n) {
    while (n->parent) n = n->parent;
    return n == reinterpret_cast<xmlNodePtr>(doc);
}

// What an evaluation selected: libxml2's node set, or, for a path of names
// alone, the nodes the tree walk found (`walked`, with no node set).
struct Selection {
    OwnedXPathObject set;
    std::vector<xmlNodePtr> walked;
    const std::vector<xmlNodePtr>* byWalk = nullptr;  // `walked`, or the document's last path selection

    int size() const {
        if (byWalk) return static_cast<int>(byWalk->size());
        // Evaluate hands back a node set whenever it succeeds.
        xmlNodeSetPtr nodes = set->nodesetval;  // NOLINT(clang-analyzer-core.NullDereference)
        return nodes ? nodes->nodeNr : 0;
    }
    xmlNodePtr at(int i) const { return byWalk ? (*byWalk)[static_cast<size_t>(i)] : set->nodesetval->nodeTab[i]; }
};

// Selects a path of names alone by walking the tree, as libxml2 would
// select it; false when libxml2 is to evaluate it after all. The
// evaluation's preparation (document order, operation limit) is the same.
bool SelectByWalk(Document::State& state, xmlXPathContextPtr ctx, xmlNodePtr context, const std::string& expression,
                  bool firstOnly, Selection& result) {
    // The fault-injection build evaluates everything through libxml2.
    if (kCallsCanFail) return false;
    SimplePath path;
    if (!path.Parse(expression.data(), expression.size())) return false;
    PrepareEvaluation(state, ctx);
    const unsigned long budget = ctx->opLimit - ctx->opCount;
    // A path from the document reads nothing but the tree, which the
    // generation vouches for; from any other node it would also depend on
    // that node, which can be freed and its storage used again unseen.
    Document::State::PathSelection& last = state.lastPath;
    const bool fromDocument = path.Absolute() || IsDocumentNode(context);
    if (fromDocument && MemoKept(Memo::kLastSelection) && last.generation == state.generation &&
        last.charged <= budget && last.expression == expression) {
        result.byWalk = &last.nodes;
        return true;
    }
    unsigned long visited = 0;
    if (path.Select(ctx->doc, context, budget, firstOnly, result.walked, visited) != SimplePath::kSelected) {
        result.walked.clear();
        return false;
    }
    result.byWalk = &result.walked;
    if (fromDocument && !firstOnly) {
        // Kept only when whole; memory running out here costs the next
        // selection a walk, not this one its result.
        last.generation = ~uint64_t{0};
        try {
            last.expression = expression;
            last.nodes.swap(result.walked);
            result.byWalk = &last.nodes;
            last.charged = visited;
            last.generation = state.generation;
        } catch (const std::bad_alloc&) {
        }
    }
    return true;
}

// Evaluates `compiled` from `context`, within what is left of the operation
// limit.
OwnedXPathObject EvaluateCompiled(xmlXPathCompExprPtr compiled, xmlXPathContextPtr ctx, xmlNodePtr context) {
    ctx->node = context;
    ctx->contextSize = 1;
    ctx->proximityPosition = 1;
    OwnedXPathObject found;
    {
        TreeIdScope ids;
        DocumentOrderScope order(InDocumentTree(ctx->doc, context));
        libxml2::DoublingBuffers buffers;  // string values made in linear time
        found.reset(xmlXPathCompiledEval(compiled, ctx));
    }
    ctx->node = nullptr;
    return found;
}

// An evaluation that failed for a fault of the expression (a prefix bound
// to no namespace, a function or variable not known) gets libxml2's own
// answer: taking the first or the last node of a filtered expression,
// libxml2 stops at the node it found, and may never reach the part that
// fails, while the rewritten steps evaluate all of it. The expression is
// compiled as libxml2 compiles it, with its own sorts, unions and steps
// (only the functions bound, as for every evaluation), afresh each time, as
// libxml2 2.9 swaps a union's branches in the compiled expression as it
// evaluates it; and it runs within what the first evaluation left of the
// operation limit, on small trees only (LimitPlainEvaluation). Null when it
// fails as well, or when libxml2 has no filter to stop early at.
OwnedXPathObject EvaluateAsLibxml2(xmlXPathContextPtr ctx, xmlNodePtr context, const std::string& expression,
                                   const ErrorCapture& errors) {
    const std::string source = TextToCompile(expression);
    OwnedXPathExpression plain(xmlXPathCtxtCompile(ctx, AsXmlChars(source.c_str())));
    // A compile during which memory ran out may hand back a broken expression.
    if (plain == nullptr || errors.ranOutOfMemory()) return nullptr;
    if (!SelectsFromEnds(plain.get()) || !LimitPlainEvaluation(ctx, context)) return nullptr;
    BindFunction(plain.get(), "id", TreeIdFunction());
    BindChargedFunctions(plain.get());
    return EvaluateCompiled(plain.get(), ctx, context);
}

// Evaluates `expression` with `context` as the context node. On success the
// result is a node set (possibly empty); anything else is a failure.
// `firstOnly`: only the first node selected is looked at.
HRESULT Evaluate(Document* doc, xmlNodePtr context, const std::string& expression, bool firstOnly, Selection& result) {
    result.set.reset();
    result.walked.clear();
    result.byWalk = nullptr;
    OwnedXPathObject& found = result.set;
    if (IsNamespaceNode(context)) return Fail(E_FAIL, "a namespace node cannot be the context of an expression");
    // libxml2 2.9 follows the owner element of an attribute on the preceding
    // axis without looking whether there is one, and crashes on a removed one.
    if (context->type == XML_ATTRIBUTE_NODE && context->parent == nullptr && UsesPrecedingAxis(expression))
        return Fail(E_FAIL, "the preceding axis cannot start from a removed attribute");
    if (expression.size() > kMaxExpressionLength)
        return Fail(E_FAIL, "the XPath expression is longer than " + std::to_string(kMaxExpressionLength) + " bytes");
    ErrorCapture errors(ErrorCapture::Reach::kContexts);  // hears the context (ContextErrors)
    xmlXPathContextPtr ctx = ContextFor(doc);
    if (ctx == nullptr) return Fail(E_OUTOFMEMORY, "cannot create an XPath context");
    if (SelectByWalk(doc->state(), ctx, context, expression, firstOnly, result)) return S_OK;
    ContextErrors routed(ctx, errors);
    xmlXPathCompExprPtr compiled = doc->state().compiled.Find(expression);
    if (compiled == nullptr) {
        if (!libxml2::ReadsNamesAs29(expression))
            return Fail(E_FAIL, "invalid XPath expression '" + expression + "': a name holds a character it cannot");
        const std::string source = TextToCompile(expression);
        OwnedXPathExpression fresh(xmlXPathCtxtCompile(ctx, AsXmlChars(source.c_str())));
        // A compile during which memory ran out may hand back a broken
        // expression: it is neither used nor kept.
        if (fresh && errors.ranOutOfMemory())
            return Fail(E_OUTOFMEMORY, "out of memory compiling '" + expression + "'");
        if (fresh == nullptr)
            return Fail(E_FAIL, "invalid XPath expression '" + expression + "': " + errors.Describe("syntax error"));
        if (!BoundMerges(fresh.get())) return Fail(E_OUTOFMEMORY, "cannot compile '" + expression + "'");
        BindFunction(fresh.get(), "id", TreeIdFunction());
        BindChargedFunctions(fresh.get());
        compiled = fresh.get();
        doc->state().compiled.Add(expression, fresh);
    }
    PrepareEvaluation(doc->state(), ctx);
    found = EvaluateCompiled(compiled, ctx, context);
    if (found == nullptr && !ReachedOperationLimit(ctx) && !errors.ranOutOfMemory())
        found = EvaluateAsLibxml2(ctx, context, expression, errors);
    // Memory that ran out during the evaluation may have left nodes out.
    if (found && errors.ranOutOfMemory()) {
        found.reset();
        return Fail(E_OUTOFMEMORY, "out of memory evaluating '" + expression + "'");
    }
    if (found == nullptr && ReachedOperationLimit(ctx))
        return Fail(E_FAIL, "evaluating '" + expression + "' takes more steps than the document's size allows");
    if (found == nullptr)
        return Fail(E_FAIL, "cannot evaluate '" + expression + "': " + errors.Describe("evaluation failed"));
    if (found->type != XPATH_NODESET) {
        found.reset();
        return Fail(E_FAIL, "'" + expression + "' does not select nodes");
    }
    return S_OK;
}

Node Hold(Document* doc, xmlNodePtr n) {
    if (IsNamespaceNode(n)) {
        xmlNodePtr copy = CopyNamespaceNode(reinterpret_cast<xmlNsPtr>(n));
        return copy ? Node(doc, copy) : Node();
    }
    return Node(doc, n);
}

}  // namespace

namespace {

// Every expression but a plain name.
[[gnu::noinline]] HRESULT SelectSingleNode(Document* doc, xmlNodePtr context, const CString& expression, Node& result) {
    result.Reset();
    EngineText text(expression);
    if (IsPlainName(text.data(), text.size()) && !IsNamespaceNode(context))
        return SelectChildNamed(doc, context, text.data(), text.size(), result);
    Selection found;
    HRESULT hr = Evaluate(doc, context, text.str(), true, found);
    if (Failed(hr)) return hr;
    if (found.size() > 0) {
        result = Hold(doc, found.at(0));
        if (result.IsEmpty()) return Fail(E_OUTOFMEMORY, "cannot hold the selected node");
    }
    return result.IsEmpty() ? S_FALSE : S_OK;
}

}  // namespace

HRESULT Node::selectSingleNode(const CString& expression, Node& result) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    xmlNodePtr context = AsXml(m_raw);
    // A plain name is the common case: no copy of it, no XPath. It is its
    // own engine text in every locale: its letters, digits, '_', '-' and
    // '.' belong to the C language's basic character set, which the C
    // standard requires every locale to give the same codes as ASCII (as
    // the compiler gave the host's string literals). So no question about
    // the locale is asked.
    const char* host = expression.GetString();
    const auto hostLength = static_cast<size_t>(expression.GetLength());
    if (IsPlainName(host, hostLength) && !IsNamespaceNode(context))
        return SelectChildNamed(m_doc, context, host, hostLength, result);
    return SelectSingleNode(m_doc, context, expression, result);
}

HRESULT Node::selectNodes(const CString& expression, Ref<NodeList>& result) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    result.Reset();
    EngineText text(expression);
    Selection found;
    HRESULT hr = Evaluate(m_doc, AsXml(m_raw), text.str(), false, found);
    if (Failed(hr)) return hr;
    std::vector<Node> nodes;
    bool allElements = true;
    const int count = found.size();
    nodes.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        xmlNodePtr n = found.at(i);
        allElements = allElements && n->type == XML_ELEMENT_NODE;
        Node held = Hold(m_doc, n);
        if (held.IsEmpty()) return Fail(E_OUTOFMEMORY, "cannot hold the selected nodes");
        nodes.push_back(std::move(held));
    }
    found = Selection();
    result = MakeStaticList(std::move(nodes), allElements);
    return S_OK;
}

}  // namespace korvan::engine
