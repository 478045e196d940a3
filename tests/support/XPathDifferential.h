// The library's XPath answers held against libxml2's own evaluator, node for
// node, for the differential test, the XPath fuzz target and the program that
// prints answers.
//
// The library's tree is copied node for node into a document of plain
// libxml2's own (no text merged, the same namespace declarations in the same
// order, the same DTD, an ID table filled in document order as a parse
// fills it), which nothing of the library has touched; xmlXPathEval over the
// copy gives the answer the library's must be. Nodes are named on both sides
// by their place in document order over their own tree, which the faithful
// copy makes the same place.
//
// Only what libxml2 2.9.13 to 2.15 all offer is used, so the same check holds
// the library to the same answers whichever of them it is built against.
#ifndef KORVAN_TESTS_SUPPORT_XPATH_DIFFERENTIAL_H
#define KORVAN_TESTS_SUPPORT_XPATH_DIFFERENTIAL_H

#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Korvan.h"
#include "engine/xpath/XPathBudget.h"
#include "node/Records.h"

namespace korvan_test::xpath {

// libxml2's error reports, sent nowhere while one lives. The structured
// handler's argument is a pointer to const from libxml2 2.12 on, so the
// handler takes whatever the function pointer type asks for.
template <class Error>
void IgnoreStructured(void*, Error) {}
inline void IgnoreGeneric(void*, const char*, ...) {}
class QuietLibxml2 {
public:
    QuietLibxml2() {
        xmlSetGenericErrorFunc(nullptr, IgnoreGeneric);
        xmlSetStructuredErrorFunc(nullptr, IgnoreStructured);
    }
    ~QuietLibxml2() {
        xmlSetGenericErrorFunc(nullptr, nullptr);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
    QuietLibxml2(const QuietLibxml2&) = delete;
    QuietLibxml2& operator=(const QuietLibxml2&) = delete;
};

inline const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
inline const char* C(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Every node of a tree in XPath's document order: the document, then each
// node before what is below it, an element's attributes before its
// children; a DTD's own children after it, with the nodes a parse made of
// each entity's text after the entity. An entity reference counts as a node
// but is not entered: what is below it is its declaration's.
class Order {
public:
    explicit Order(xmlDocPtr doc) { Add(reinterpret_cast<xmlNodePtr>(doc)); }
    // The place of `n` (a node of the tree), or -1.
    int Rank(const void* n) const {
        auto it = m_rank.find(n);
        return it == m_rank.end() ? -1 : it->second;
    }
    const std::vector<xmlNodePtr>& Nodes() const { return m_nodes; }

private:
    void Add(xmlNodePtr n) {
        m_rank.emplace(n, static_cast<int>(m_nodes.size()));
        m_nodes.push_back(n);
        if (n->type == XML_ENTITY_REF_NODE) return;
        if (n->type == XML_DTD_NODE) {
            // Its declarations, comments and instructions, which libxml2's
            // descendant axis reaches in a DTD that comes first.
            for (xmlNodePtr c = n->children; c; c = c->next) {
                m_rank.emplace(c, static_cast<int>(m_nodes.size()));
                m_nodes.push_back(c);
                // What a parse made of an entity's text, which the
                // preceding and following axes reach.
                if (c->type == XML_ENTITY_DECL)
                    for (xmlNodePtr e = c->children; e; e = e->next) Add(e);
            }
            return;
        }
        if (n->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                m_rank.emplace(a, static_cast<int>(m_nodes.size()));
                m_nodes.push_back(reinterpret_cast<xmlNodePtr>(a));
            }
        for (xmlNodePtr c = n->children; c; c = c->next) Add(c);
    }
    std::unordered_map<const void*, int> m_rank;
    std::vector<xmlNodePtr> m_nodes;
};

// A node as the comparison names it: its place in document order, its kind
// and name (a little of its text for character data). A namespace node is
// named by its prefix and URI alone: the library hands out copies that do
// not keep their element.
inline std::string NameNode(xmlNodePtr n, const Order& order) {
    if (n == nullptr) return "<null>";
    if (n->type == XML_NAMESPACE_DECL) {
        auto* ns = reinterpret_cast<xmlNsPtr>(n);
        return std::string("namespace ") + (ns->prefix ? C(ns->prefix) : "(default)") + "=" + C(ns->href);
    }
    std::string name = "#" + std::to_string(order.Rank(n)) + " ";
    auto text = [&](const char* kind) {
        std::string content = C(n->content);
        if (content.size() > 16) content = content.substr(0, 16) + "...";
        for (char& c : content)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        return name + kind + " '" + content + "'";
    };
    auto qualified = [&](xmlNsPtr ns) {
        return ns && ns->prefix ? std::string(C(ns->prefix)) + ":" + C(n->name) : std::string(C(n->name));
    };
    switch (n->type) {
        case XML_ELEMENT_NODE:
            return name + "<" + qualified(n->ns) + ">";
        case XML_ATTRIBUTE_NODE:
            return name + "@" + qualified(reinterpret_cast<xmlAttrPtr>(n)->ns);
        case XML_TEXT_NODE:
            return text("text");
        case XML_CDATA_SECTION_NODE:
            return text("cdata");
        case XML_COMMENT_NODE:
            return text("comment");
        case XML_PI_NODE:
            return name + "<?" + C(n->name) + "?>";
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
            return name + "document";
        case XML_ENTITY_REF_NODE:
            return name + "&" + C(n->name) + ";";
        default:
            return name + "node of type " + std::to_string(n->type);
    }
}

// A copy of a document that plain libxml2 owns, node for node the same tree.
// libxml2's own copy merges adjacent text nodes, which the library's tree may
// hold, and would change what text() selects; this one links every node as
// it is. Faithful() is false for a tree holding a kind of node it does not
// copy (none that the library makes).
class Mirror {
public:
    explicit Mirror(xmlDocPtr original) {
        QuietLibxml2 quiet;
        m_doc = xmlNewDoc(original->version ? original->version : X("1.0"));
        // The DTD first, for the entity references to find their entities.
        xmlDtdPtr dtd = original->intSubset ? CopySubset(original->intSubset) : nullptr;
        bool linked = false;
        for (xmlNodePtr c = original->children; c; c = c->next) {
            if (c == reinterpret_cast<xmlNodePtr>(original->intSubset) && dtd) {
                Link(reinterpret_cast<xmlNodePtr>(m_doc), reinterpret_cast<xmlNodePtr>(dtd));
                linked = true;
                continue;
            }
            Copy(c, reinterpret_cast<xmlNodePtr>(m_doc));
        }
        if (dtd && !linked) {
            m_faithful = false;
            m_doc->intSubset = nullptr;
            xmlFreeDtd(dtd);
        }
        FillIds();
        m_originalOrder = std::make_unique<Order>(original);
        m_order = std::make_unique<Order>(m_doc);
        const std::vector<xmlNodePtr>& copies = m_order->Nodes();
        const std::vector<xmlNodePtr>& originals = m_originalOrder->Nodes();
        if (copies.size() != originals.size()) m_faithful = false;
        for (size_t i = 0; m_faithful && i < copies.size(); ++i)
            m_faithful =
                copies[i]->type == originals[i]->type &&
                (copies[i]->type == XML_DOCUMENT_NODE || std::strcmp(C(copies[i]->name), C(originals[i]->name)) == 0);
    }
    ~Mirror() {
        xmlFreeDoc(m_doc);
        for (xmlNsPtr ns : m_loose) xmlFreeNs(ns);
    }
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    bool Faithful() const { return m_faithful; }
    xmlDocPtr doc() const { return m_doc; }
    const Order& order() const { return *m_order; }
    const Order& originalOrder() const { return *m_originalOrder; }
    // The copy of a node of the original tree, or null.
    xmlNodePtr Counterpart(const void* original) const {
        int rank = m_originalOrder->Rank(original);
        return rank < 0 ? nullptr : m_order->Nodes()[static_cast<size_t>(rank)];
    }

private:
    static void Link(xmlNodePtr parent, xmlNodePtr child) {
        child->parent = parent;
        child->prev = parent->last;
        child->next = nullptr;
        if (parent->last)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    }
    // The internal subset, declaration by declaration in the order they
    // stand, with what XPath can reach of it: its comments and instructions,
    // and the nodes a parse made of each entity's text. Not xmlCopyDtd, which
    // leaves out the instructions, and which in libxml2 2.9 leaks a copied
    // content model of three choices or more when the copy is freed; element
    // declarations are copied without their content models, which no
    // evaluation reads.
    xmlDtdPtr CopySubset(xmlDtdPtr from) {
        xmlDtdPtr to = xmlCreateIntSubset(m_doc, from->name, from->ExternalID, from->SystemID);
        if (to == nullptr) {
            m_faithful = false;
            return nullptr;
        }
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(to));  // linked where it stands, below
        m_doc->intSubset = to;                            // for the entities to go to
        for (xmlNodePtr o = from->children; o; o = o->next) {
            xmlNodePtr made = nullptr;
            switch (o->type) {
                case XML_ELEMENT_DECL: {
                    auto* e = reinterpret_cast<xmlElementPtr>(o);
                    std::string name = e->prefix ? std::string(C(e->prefix)) + ":" + C(e->name) : C(e->name);
                    made = reinterpret_cast<xmlNodePtr>(
                        xmlAddElementDecl(nullptr, to, X(name.c_str()), XML_ELEMENT_TYPE_ANY, nullptr));
                    break;
                }
                case XML_ATTRIBUTE_DECL: {
                    auto* a = reinterpret_cast<xmlAttributePtr>(o);
                    made = reinterpret_cast<xmlNodePtr>(xmlAddAttributeDecl(
                        nullptr, to, a->elem, a->name, a->prefix, a->atype, a->def, a->defaultValue, nullptr));
                    break;
                }
                case XML_ENTITY_DECL: {
                    auto* e = reinterpret_cast<xmlEntityPtr>(o);
                    xmlEntityPtr entity = xmlAddDocEntity(m_doc, e->name, static_cast<int>(e->etype), e->ExternalID,
                                                          e->SystemID, e->content);
                    made = reinterpret_cast<xmlNodePtr>(entity);
                    if (entity && o->children) {
                        entity->owner = 1;  // freed with the entity
                        for (xmlNodePtr c = o->children; c; c = c->next) Copy(c, made);
                    }
                    break;
                }
                case XML_COMMENT_NODE:
                    made = xmlNewDocComment(m_doc, o->content);
                    if (made) Link(reinterpret_cast<xmlNodePtr>(to), made);
                    break;
                case XML_PI_NODE:
                    made = xmlNewDocPI(m_doc, o->name, Data(o));
                    if (made) Link(reinterpret_cast<xmlNodePtr>(to), made);
                    break;
                default:
                    break;
            }
            // Each declaration goes last into the subset's list, as it went
            // there when the parse made it; one that did not (refused as a
            // second declaration) leaves the copy unfaithful.
            if (made == nullptr || to->last != made) m_faithful = false;
        }
        return to;
    }
    // An instruction's data, empty for one that has none. libxml2 2.9's
    // comparison of two node sets reads an instruction without data as no
    // value at all, equal to nothing, not even "" (its xmlNodeGetContent
    // gives null there; from 2.13 on it gives "", as XPath's string value
    // is): the library compares by the string value, so the copy holds the
    // empty data that later libxml2 reads.
    static const xmlChar* Data(xmlNodePtr n) { return n->content ? n->content : X(""); }
    // The same for a namespace declaration without a URI, which libxml2
    // makes on an element whose prefix (or default namespace) an entity's
    // text left bound nowhere: the comparison reads its namespace node as no
    // value, though its string value is "".
    static const xmlChar* Uri(xmlNsPtr ns) { return ns->href ? ns->href : X(""); }
    xmlNsPtr Namespace(xmlNsPtr original, xmlNodePtr scope) {
        if (original == nullptr) return nullptr;
        auto it = m_namespaces.find(original);
        if (it != m_namespaces.end()) return it->second;
        if (original->prefix && std::strcmp(C(original->prefix), "xml") == 0)
            return m_namespaces[original] = xmlSearchNs(m_doc, scope, X("xml"));
        // Declared nowhere in the tree (libxml2 allows that): a declaration
        // of the same prefix and URI that belongs to no element either.
        xmlNsPtr loose = xmlNewNs(nullptr, Uri(original), original->prefix);
        if (loose == nullptr) {
            m_faithful = false;
            return nullptr;
        }
        m_loose.push_back(loose);
        return m_namespaces[original] = loose;
    }
    void Copy(xmlNodePtr n, xmlNodePtr parent) {
        xmlNodePtr copy = nullptr;
        switch (n->type) {
            case XML_ELEMENT_NODE: {
                copy = xmlNewDocNode(m_doc, nullptr, n->name, nullptr);
                if (copy == nullptr) break;
                Link(parent, copy);
                for (xmlNsPtr d = n->nsDef; d; d = d->next) {
                    xmlNsPtr made = xmlNewNs(copy, Uri(d), d->prefix);
                    if (made == nullptr) m_faithful = false;
                    m_namespaces[d] = made;
                }
                copy->ns = Namespace(n->ns, copy);
                for (xmlAttrPtr a = n->properties; a; a = a->next) {
                    xmlAttrPtr attribute = xmlNewNsProp(copy, Namespace(a->ns, copy), a->name, nullptr);
                    if (attribute == nullptr) {
                        m_faithful = false;
                        continue;
                    }
                    for (xmlNodePtr v = a->children; v; v = v->next) Copy(v, reinterpret_cast<xmlNodePtr>(attribute));
                }
                for (xmlNodePtr c = n->children; c; c = c->next) Copy(c, copy);
                return;
            }
            case XML_TEXT_NODE:
                copy = xmlNewDocText(m_doc, n->content);
                if (copy && n->name == xmlStringTextNoenc) copy->name = xmlStringTextNoenc;
                break;
            case XML_CDATA_SECTION_NODE:
                copy = xmlNewCDataBlock(m_doc, n->content, n->content ? xmlStrlen(n->content) : 0);
                break;
            case XML_COMMENT_NODE:
                copy = xmlNewDocComment(m_doc, n->content);
                break;
            case XML_PI_NODE:
                copy = xmlNewDocPI(m_doc, n->name, Data(n));
                break;
            case XML_ENTITY_REF_NODE:
                copy = xmlNewReference(m_doc, n->name);
                break;
            default:
                break;
        }
        if (copy == nullptr) {
            m_faithful = false;
            return;
        }
        Link(parent, copy);
    }
    // libxml2's id() reads the table a parse fills: the first element in
    // document order that carries an ID value keeps it.
    void FillIds() {
        Order all(m_doc);
        for (xmlNodePtr n : all.Nodes()) {
            if (n->type != XML_ATTRIBUTE_NODE) continue;
            auto* a = reinterpret_cast<xmlAttrPtr>(n);
            if (xmlIsID(m_doc, a->parent, a) != 1) continue;
            xmlChar* value = xmlNodeListGetString(m_doc, a->children, 1);
            if (value) xmlAddID(nullptr, m_doc, value, a);
            xmlFree(value);
        }
    }

    xmlDocPtr m_doc = nullptr;
    bool m_faithful = true;
    std::unordered_map<xmlNsPtr, xmlNsPtr> m_namespaces;
    std::vector<xmlNsPtr> m_loose;
    std::unique_ptr<Order> m_originalOrder;
    std::unique_ptr<Order> m_order;
};

// What an evaluation came to: the nodes selected (named as NameNode names
// them, in the order given); no node set, which a host sees as a null handle
// whether the evaluation failed or gave a number, a string or a boolean (and
// where libxml2 is lenient, as with a predicate on a string, the library
// may fail instead); or (for libxml2 only) more work than the check gives it.
struct Answer {
    enum Kind { kNodes, kNoNodes, kTooCostly } kind = kNoNodes;
    std::vector<std::string> nodes;
    std::vector<bool> elements;  // whether each node is an element
    std::string note;            // why it failed, where known

    // The element nodes alone, as counting, indexed access and the cursor
    // see the list.
    std::vector<std::string> ElementsOnly() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (elements[i]) out.push_back(nodes[i]);
        return out;
    }
    void Add(xmlNodePtr n, const Order& order) {
        nodes.push_back(NameNode(n, order));
        elements.push_back(n != nullptr && n->type == XML_ELEMENT_NODE);
    }
};

// libxml2's id() (2.9.13 to 2.15) misses the first ID of a string that
// starts with blanks: it takes the blanks into that ID. The library's id()
// splits every string at its blanks, as XPath says; libxml2's own is asked
// the same with those blanks taken off, which name the same IDs.
inline void IdAfterLeadingBlanks(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 1) {
        xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
        return;
    }
    xmlXPathObjectPtr arg = valuePop(ctxt);
    xmlNodeSetPtr found = xmlXPathNodeSetCreate(nullptr);
    auto idsIn = [&](xmlChar* text) {
        const xmlChar* ids = text ? text : X("");
        while (*ids == ' ' || *ids == '\t' || *ids == '\n' || *ids == '\r') ++ids;
        valuePush(ctxt, xmlXPathNewString(ids));
        xmlXPathIdFunction(ctxt, 1);
        xmlXPathObjectPtr these = valuePop(ctxt);
        if (these) found = xmlXPathNodeSetMerge(found, these->nodesetval);
        xmlXPathFreeObject(these);
        xmlFree(text);
    };
    if (arg && (arg->type == XPATH_NODESET || arg->type == XPATH_XSLT_TREE)) {
        for (int i = 0; arg->nodesetval && i < arg->nodesetval->nodeNr; ++i)
            idsIn(xmlXPathCastNodeToString(arg->nodesetval->nodeTab[i]));
    } else if (arg) {
        idsIn(xmlXPathCastToString(arg));
    }
    xmlXPathFreeObject(arg);
    valuePush(ctxt, xmlXPathWrapNodeSet(found));
}

// Plain libxml2's answer for `expression` with `context` (a node of the
// mirror) as the context node, evaluated as the library evaluates: a context
// of size 1 at position 1, no namespace bindings, no variables, and id() as
// above. `opLimit` bounds the work (0: none); an evaluation that reaches it
// is kTooCostly.
inline Answer Libxml2Answer(const Mirror& mirror, xmlNodePtr context, const std::string& expression,
                            unsigned long opLimit) {
    Answer answer;
    QuietLibxml2 quiet;
    xmlXPathContextPtr ctx = xmlXPathNewContext(mirror.doc());
    if (ctx == nullptr) return answer;
    ctx->error = IgnoreStructured;
    ctx->node = context;
    ctx->contextSize = 1;
    ctx->proximityPosition = 1;
    ctx->opLimit = opLimit;
    ctx->opCount = 0;
    // The function is bound in the compiled expression, as the library
    // binds its own: from 2.14 libxml2 looks up its own functions first.
    xmlXPathObjectPtr result = nullptr;
    if (expression.find("id(") == std::string::npos) {
        result = xmlXPathEval(X(expression.c_str()), ctx);
    } else if (xmlXPathCompExprPtr compiled = xmlXPathCtxtCompile(ctx, X(expression.c_str()))) {
        korvan::engine::BindFunction(compiled, "id", IdAfterLeadingBlanks);
        result = xmlXPathCompiledEval(compiled, ctx);
        xmlXPathFreeCompExpr(compiled);
    }
    if (result == nullptr) {
        answer.kind = opLimit != 0 && ctx->opCount >= opLimit ? Answer::kTooCostly : Answer::kNoNodes;
        answer.note = "a failure";
    } else if (result->type != XPATH_NODESET) {
        answer.note = "a value that is not a node set";
    } else {
        answer.kind = Answer::kNodes;
        for (int i = 0; result->nodesetval && i < result->nodesetval->nodeNr; ++i)
            answer.Add(result->nodesetval->nodeTab[i], mirror.order());
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return answer;
}

// The library's node behind a handle, or null.
inline xmlNodePtr RawNode(const CXMLNode& handle) {
    return static_cast<xmlNodePtr>(korvan::NodeRecord::Of(handle).raw());
}

// Why the engine refuses `expression` from `context`, or "" when it does
// not: the text a failure carries, read by asking the engine again.
inline std::string RefusalOf(const CXMLNode& context, const std::string& expression) {
    korvan::engine::Ref<korvan::engine::NodeList> list;
    HRESULT hr = korvan::NodeRecord::Of(context).selectNodes(CString(expression), list);
    if (korvan::engine::Succeeded(hr)) return "";
    try {
        korvan::engine::Check(hr);
    } catch (const _com_error& e) {
        return e.Description();
    }
    return "";
}

// The library's refusal that the check accepts in place of an answer: the
// evaluation would take more work than the document's size allows.
inline bool IsBudgetRefusal(const std::string& reason) {
    return reason.find("takes more steps than the document's size allows") != std::string::npos;
}

// Every node of an engine list, in list order.
inline Answer EngineListAnswer(korvan::engine::NodeList& list, const Order& order) {
    Answer answer;
    answer.kind = Answer::kNodes;
    int32_t length = 0;
    korvan::engine::Check(list.get_length(length));
    for (int32_t i = 0; i < length; ++i) {
        korvan::engine::Node item;
        korvan::engine::Check(list.get_item(i, item));
        answer.Add(static_cast<xmlNodePtr>(item.raw()), order);
    }
    return answer;
}

// The element nodes of a list handle through GetCount and GetItem, then
// through Reset and Next; "" when the two and `expected` agree, else what
// differs.
inline std::string CompareElementReads(CXMLNodes& list, const std::vector<std::string>& expected, const Order& order) {
    std::vector<std::string> byIndex, byCursor;
    const int32_t count = list.GetCount();
    for (int32_t i = 0; i < count; ++i) byIndex.push_back(NameNode(RawNode(list.GetItem(i)), order));
    if (!list.GetItem(count).IsNull()) return "GetItem(GetCount()) gives a node";
    list.Reset();
    for (CXMLNode n = list.Next(); !n.IsNull(); n = list.Next()) {
        byCursor.push_back(NameNode(RawNode(n), order));
        if (byCursor.size() > expected.size() + 1) break;
    }
    auto show = [](const std::vector<std::string>& nodes) {
        std::string s;
        for (size_t i = 0; i < nodes.size() && i < 60; ++i) s += "\n    " + nodes[i];
        if (nodes.size() > 60) s += "\n    ... " + std::to_string(nodes.size() - 60) + " more";
        return s;
    };
    if (byIndex != expected)
        return "GetCount/GetItem read" + show(byIndex) + "\n  libxml2's elements:" + show(expected);
    if (byCursor != expected) return "Next read" + show(byCursor) + "\n  libxml2's elements:" + show(expected);
    return "";
}

// Where two answers part: "" when they agree.
inline std::string Difference(const Answer& library, const Answer& libxml2) {
    static const char* const kKinds[] = {"nodes", "no node set", "too much work"};
    if (library.kind != libxml2.kind)
        return std::string("the library gives ") + kKinds[library.kind] + ", libxml2 " + kKinds[libxml2.kind] +
               (library.note.empty() ? "" : " (library: " + library.note + ")") +
               (libxml2.note.empty() ? "" : " (libxml2: " + libxml2.note + ")");
    if (library.nodes == libxml2.nodes) return "";
    size_t at = 0;
    while (at < library.nodes.size() && at < libxml2.nodes.size() && library.nodes[at] == libxml2.nodes[at]) ++at;
    std::string s = std::to_string(library.nodes.size()) + " nodes against libxml2's " +
                    std::to_string(libxml2.nodes.size()) + "; from position " + std::to_string(at) + ":";
    for (size_t i = at; i < at + 8 && (i < library.nodes.size() || i < libxml2.nodes.size()); ++i)
        s += "\n    " + (i < library.nodes.size() ? library.nodes[i] : std::string("-")) + "    |    " +
             (i < libxml2.nodes.size() ? libxml2.nodes[i] : std::string("-"));
    return s;
}

// What one comparison came to, for the figures a run reports.
struct Tally {
    long compared = 0;  // answers the library gave and libxml2 matched
    long refused = 0;   // the library's budget refused, libxml2 answered
    long costly = 0;    // libxml2 took more work than the check gives it
    void Add(const Tally& other) {
        compared += other.compared;
        refused += other.refused;
        costly += other.costly;
    }
};

// The comparisons over one open document. The tree is read afresh by
// Refresh(), after edits; until then the document must not change.
class DocumentCheck {
public:
    // The work libxml2 may take on one evaluation, in its own count, well
    // beyond the library's budget for the documents checked: libxml2 is
    // asked only what the library answered, and its count does not see its
    // merges, which take time in the square of their sizes.
    static constexpr unsigned long kLibxml2Operations = 50'000'000;

    explicit DocumentCheck(CXMLDocment& doc) : m_doc(doc) { Refresh(); }

    void Refresh() {
        m_documentNode = m_doc.SelectSingleNode("/");
        m_mirror.reset();
        if (m_documentNode.IsNull()) return;
        m_mirror = std::make_unique<Mirror>(reinterpret_cast<xmlDocPtr>(RawNode(m_documentNode)));
    }
    bool Usable() const { return m_mirror && m_mirror->Faithful(); }
    const Tally& tally() const { return m_tally; }
    CXMLNode DocumentNode() const { return m_documentNode; }
    const Order& order() const { return m_mirror->originalOrder(); }

    // SelectNodes, and SelectSingleNode, on the document; "" when each way
    // the library answers agrees with libxml2.
    std::string Select(const std::string& expression) {
        CXMLNodes list = m_doc.SelectNodes(CString(expression));
        CXMLNode single = m_doc.SelectSingleNode(CString(expression));
        Answer all;
        if (list.IsNull()) {
            all.note = RefusalOf(m_documentNode, expression);
            // A refusal needs no answer of libxml2's to hold to, unless the
            // single node came all the same.
            if (IsBudgetRefusal(all.note) && single.IsNull()) {
                ++m_tally.refused;
                return "";
            }
        } else {
            // Every node of the list, through the engine's answer to the
            // same question, then the elements through the handle.
            korvan::engine::Ref<korvan::engine::NodeList> engineList;
            HRESULT hr = korvan::NodeRecord::Of(m_documentNode).selectNodes(CString(expression), engineList);
            if (korvan::engine::Failed(hr)) return "the engine fails where SelectNodes answered";
            all = EngineListAnswer(*engineList, order());
        }
        Answer expected =
            Libxml2Answer(*m_mirror, reinterpret_cast<xmlNodePtr>(m_mirror->doc()), expression, kLibxml2Operations);
        if (expected.kind == Answer::kTooCostly) {
            ++m_tally.costly;
            return "";
        }
        std::string difference;
        if (IsBudgetRefusal(all.note)) {
            ++m_tally.refused;
            difference = CheckFirst(single, expected);
        } else {
            difference = Difference(all, expected);
            if (difference.empty() && all.kind == Answer::kNodes)
                difference = CompareElementReads(list, expected.ElementsOnly(), order());
            if (difference.empty()) difference = CheckFirst(single, expected);
            if (difference.empty()) ++m_tally.compared;
        }
        return difference.empty() ? "" : "SelectNodes: " + difference;
    }

    // GetChild from `context` (a node of this document): the first node
    // libxml2 selects from there, or null.
    std::string GetChild(CXMLNode context, const std::string& expression) {
        xmlNodePtr mirrored = m_mirror->Counterpart(RawNode(context));
        if (mirrored == nullptr) return "the context node is not in the tree";
        CXMLNode found = context.GetChild(CString(expression));
        if (found.IsNull() && IsBudgetRefusal(RefusalOf(context, expression))) {
            ++m_tally.refused;
            return "";
        }
        Answer expected = Libxml2Answer(*m_mirror, mirrored, expression, kLibxml2Operations);
        if (expected.kind == Answer::kTooCostly) {
            ++m_tally.costly;
            return "";
        }
        std::string difference = CheckFirst(found, expected);
        if (difference.empty()) ++m_tally.compared;
        return difference.empty() ? "" : "GetChild from " + NameNode(RawNode(context), order()) + ": " + difference;
    }

    // GetChilds of `node` (an element or the document): every child, then
    // the elements through the handle, against the children libxml2 holds.
    std::string GetChilds(CXMLNode node) {
        xmlNodePtr mirrored = m_mirror->Counterpart(RawNode(node));
        if (mirrored == nullptr) return "the node is not in the tree";
        // The DOM's child list: the tree's own list, a DTD among the
        // document's children.
        Answer expected;
        expected.kind = Answer::kNodes;
        for (xmlNodePtr c = mirrored->children; c; c = c->next) expected.Add(c, m_mirror->order());
        CXMLNodes children = node.GetChilds();
        if (children.IsNull())
            return expected.kind == Answer::kNodes && !expected.nodes.empty() ? "GetChilds gives a null list" : "";
        korvan::engine::Ref<korvan::engine::NodeList> engineList;
        korvan::engine::Check(korvan::NodeRecord::Of(node).get_childNodes(engineList));
        std::string difference = Difference(EngineListAnswer(*engineList, order()), expected);
        if (difference.empty()) difference = CompareElementReads(children, expected.ElementsOnly(), order());
        if (difference.empty()) ++m_tally.compared;
        return difference.empty() ? "" : "GetChilds of " + NameNode(RawNode(node), order()) + ": " + difference;
    }

private:
    // A single node's answer: the first that libxml2 selects, or null when
    // it selects none, fails or gives no node set.
    std::string CheckFirst(const CXMLNode& found, const Answer& expected) const {
        std::string want = expected.kind == Answer::kNodes && !expected.nodes.empty() ? expected.nodes[0] : "<null>";
        std::string got = found.IsNull() ? "<null>" : NameNode(RawNode(found), order());
        if (got == want) return "";
        return "the single node is " + got + ", libxml2's first " + want;
    }

    CXMLDocment& m_doc;
    CXMLNode m_documentNode;
    std::unique_ptr<Mirror> m_mirror;
    Tally m_tally;
};

}  // namespace korvan_test::xpath

#endif
