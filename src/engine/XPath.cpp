// XPath 1.0 selection. One evaluation context per document, reused; compiled
// expressions are cached per document. No namespace bindings are given, so a
// prefixed name test fails to resolve.
#include <libxml/xpathInternals.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/ErrorCapture.h"
#include "engine/Internal.h"
#include "engine/Owned.h"
#include "engine/TextCodec.h"
#include "engine/TreeIds.h"
#include "engine/XPathBudget.h"

namespace korvan::engine {
namespace {

xmlXPathContextPtr ContextFor(Document* doc) {
    Document::State& state = doc->state();
    if (state.xpath == nullptr) {
        OwnedXPathContext created(xmlXPathNewContext(state.doc.get()));
        if (created && UseTreeIds(created.get())) state.xpath = std::move(created);
    }
    return state.xpath.get();
}

// Sends the context's errors to `errors` while it lives: libxml2 reports an
// XPath context's errors, memory running out among them, to the context's
// own handler and to nothing else.
class ContextErrors {
public:
    ContextErrors(xmlXPathContextPtr ctx, ErrorCapture& errors) : m_ctx(ctx) {
        m_ctx->error = &ErrorCapture::OnStructuredError;
        m_ctx->userData = &errors;
    }
    ~ContextErrors() {
        m_ctx->error = nullptr;
        m_ctx->userData = nullptr;
    }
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
HRESULT SelectChildNamed(Document* doc, xmlNodePtr context, const char* name, size_t n, Node& result) {
    xmlNodePtr hit = FirstChildElementNamed(context, name, n);
    if (hit == nullptr) {
        result.Reset();
        return S_FALSE;
    }
    result.Reset(doc, hit);
    return S_OK;
}

// libxml2 2.9 begins a step after the '/' of an absolute path only at an
// ASCII letter, '_', '.', '@' or '*', so a valid path whose first step is a
// non-ASCII element name ("/" then a Chinese name, with a predicate) fails to
// compile. The same step spelled with its axis ("/child::name") compiles to
// the same selection. Quoted literals are left as they are.
std::string WithExplicitChildAxis(const std::string& expression) {
    std::string out;
    char quote = 0;
    const size_t n = expression.size();
    for (size_t i = 0; i < n; ++i) {
        char c = expression[i];
        out += c;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '/') {
            size_t j = i + 1;
            while (j < n &&
                   (expression[j] == ' ' || expression[j] == '\t' || expression[j] == '\r' || expression[j] == '\n'))
                ++j;
            if (j < n && static_cast<unsigned char>(expression[j]) >= 0x80) {
                out.append(expression, i + 1, j - i - 1);
                out += "child::";
                i = j - 1;
            }
        }
    }
    return out;
}

bool HasNonAscii(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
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

// Evaluates `expression` with `context` as the context node. On success the
// result is a node set (possibly empty); anything else is a failure.
HRESULT Evaluate(Document* doc, xmlNodePtr context, const std::string& expression, OwnedXPathObject& result) {
    result.reset();
    if (IsNamespaceNode(context)) return Fail(E_FAIL, "a namespace node cannot be the context of an expression");
    // libxml2 2.9 follows the owner element of an attribute on the preceding
    // axis without looking whether there is one, and crashes on a removed one.
    if (context->type == XML_ATTRIBUTE_NODE && context->parent == nullptr && UsesPrecedingAxis(expression))
        return Fail(E_FAIL, "the preceding axis cannot start from a removed attribute");
    if (expression.size() > kMaxExpressionLength)
        return Fail(E_FAIL, "the XPath expression is longer than " + std::to_string(kMaxExpressionLength) + " bytes");
    ErrorCapture errors;
    xmlXPathContextPtr ctx = ContextFor(doc);
    if (ctx == nullptr) return Fail(E_OUTOFMEMORY, "cannot create an XPath context");
    ContextErrors routed(ctx, errors);
    xmlXPathCompExprPtr compiled = doc->state().compiled.Find(expression);
    if (compiled == nullptr) {
        const std::string source =
            CompiledForm(HasNonAscii(expression) ? WithExplicitChildAxis(expression) : expression);
        OwnedXPathExpression fresh(xmlXPathCtxtCompile(ctx, AsXmlChars(source.c_str())));
        // A compile during which memory ran out may hand back a broken
        // expression: it is neither used nor kept.
        if (fresh && errors.ranOutOfMemory())
            return Fail(E_OUTOFMEMORY, "out of memory compiling '" + expression + "'");
        if (fresh == nullptr)
            return Fail(E_FAIL, "invalid XPath expression '" + expression + "': " + errors.Describe("syntax error"));
        if (!BoundMerges(fresh.get())) return Fail(E_OUTOFMEMORY, "cannot compile '" + expression + "'");
        compiled = fresh.get();
        doc->state().compiled.Add(expression, fresh);
    }
    PrepareEvaluation(doc->state(), ctx);
    ctx->node = context;
    ctx->contextSize = 1;
    ctx->proximityPosition = 1;
    {
        TreeIdScope ids;
        result.reset(xmlXPathCompiledEval(compiled, ctx));
    }
    ctx->node = nullptr;
    // Memory that ran out during the evaluation may have left nodes out.
    if (result && errors.ranOutOfMemory()) {
        result.reset();
        return Fail(E_OUTOFMEMORY, "out of memory evaluating '" + expression + "'");
    }
    if (result == nullptr && ReachedOperationLimit(ctx))
        return Fail(E_FAIL, "evaluating '" + expression + "' takes more steps than the document's size allows");
    if (result == nullptr)
        return Fail(E_FAIL, "cannot evaluate '" + expression + "': " + errors.Describe("evaluation failed"));
    if (result->type != XPATH_NODESET) {
        result.reset();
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

// Every expression but a plain name in a set that keeps ASCII.
[[gnu::noinline]] HRESULT SelectSingleNode(Document* doc, xmlNodePtr context, const CString& expression, Node& result) {
    result.Reset();
    EngineText text(expression);
    if (IsPlainName(text.data(), text.size()) && !IsNamespaceNode(context))
        return SelectChildNamed(doc, context, text.data(), text.size(), result);
    OwnedXPathObject found;
    HRESULT hr = Evaluate(doc, context, text.str(), found);
    if (Failed(hr)) return hr;
    // Evaluate hands back a node set whenever it succeeds.
    xmlNodeSetPtr set = found->nodesetval;  // NOLINT(clang-analyzer-core.NullDereference)
    if (set && set->nodeNr > 0) {
        result = Hold(doc, set->nodeTab[0]);
        if (result.IsEmpty()) return Fail(E_OUTOFMEMORY, "cannot hold the selected node");
    }
    return result.IsEmpty() ? S_FALSE : S_OK;
}

}  // namespace

HRESULT Node::selectSingleNode(const CString& expression, Node& result) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    xmlNodePtr context = AsXml(m_raw);
    // A plain name is the common case: no copy of it, no XPath. Being ASCII,
    // it is its own engine text wherever the host's set keeps ASCII; in
    // other sets it is looked at again once converted.
    const char* host = expression.GetString();
    const auto hostLength = static_cast<size_t>(expression.GetLength());
    if (IsPlainName(host, hostLength) && !IsNamespaceNode(context) && HostKeepsAscii())
        return SelectChildNamed(m_doc, context, host, hostLength, result);
    return SelectSingleNode(m_doc, context, expression, result);
}

HRESULT Node::selectNodes(const CString& expression, Ref<NodeList>& result) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    result.Reset();
    EngineText text(expression);
    OwnedXPathObject found;
    HRESULT hr = Evaluate(m_doc, AsXml(m_raw), text.str(), found);
    if (Failed(hr)) return hr;
    std::vector<Node> nodes;
    bool allElements = true;
    if (xmlNodeSetPtr set = found->nodesetval) {  // NOLINT(clang-analyzer-core.NullDereference): as above
        nodes.reserve(static_cast<size_t>(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i) {
            allElements = allElements && set->nodeTab[i]->type == XML_ELEMENT_NODE;
            Node held = Hold(m_doc, set->nodeTab[i]);
            if (held.IsEmpty()) return Fail(E_OUTOFMEMORY, "cannot hold the selected nodes");
            nodes.push_back(std::move(held));
        }
    }
    found.reset();
    result = MakeStaticList(std::move(nodes), allElements);
    return S_OK;
}

}  // namespace korvan::engine
