// The tree walk for paths of names against libxml2's own evaluation of the
// same paths: for every document, context node and path of the tables, the
// same nodes in the same order, the same operations charged, and the same
// verdict at an operation limit of exactly that many operations and one
// fewer.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Libxml2Versions.h"
#include "engine/xpath/SimplePaths.h"

using korvan::engine::SimplePath;

namespace {

struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using OwnedDoc = std::unique_ptr<xmlDoc, DocFree>;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Documents as the library reads them: entity references stay nodes.
OwnedDoc Parse(const std::string& xml) {
    return OwnedDoc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET));
}

const char* const kDocuments[] = {
    "<r><a><b/><b><b/></b></a><a/><b/><a><x/><b/></a></r>",
    // Nested elements of one name, and the same names deeper down.
    "<a><a><b/></a><x><a><b/><b/></a></x><b/></a>",
    // Namespaces: a default one, one undone again, a prefixed one.
    "<r><a xmlns='urn:d'><a/><b xmlns=''><a/></b></a><p:a xmlns:p='urn:p'><a/></p:a><a/></r>",
    "<a xmlns='urn:d'><a/></a>",
    // Attributes named like the elements, and every other kind of node.
    "<?pi a?><!--a--><r a='a' record='1'><record id='1' a='x'>text<?record?><!--record-->"
    "<![CDATA[<record/>]]><name>n</name></record>tail<record/></r><!--after-->",
    // A DTD with declarations, comments and instructions in it, and entity
    // references whose replacement holds elements.
    "<!DOCTYPE r [<!ELEMENT r ANY><!-- c --><?p d?><!ENTITY e '<a><b/></a>'><!ENTITY t 'text'>]>"
    "<r>&e;<a>&t;<b/>&e;</a>&e;</r>",
    // Names that read like axes, node tests, functions and operators.
    "<r><node/><text><comment/></text><comment/><div><mod/></div><child><self/></child><and/><or/>"
    "<processing-instruction/><a-b/><a.b/><_x/><A/></r>",
    // Names outside ASCII, next to ASCII ones.
    "<r><\xe5\x90\x8d\xe5\x89\x8d><a/></\xe5\x90\x8d\xe5\x89\x8d><a><\xc3\xa9/></a></r>",
    "<r/>",
};

const char* const kPaths[] = {
    "a",
    "b",
    "r",
    "record",
    "name",
    "/r",
    "/a",
    "/r/a",
    "/r/a/b",
    "/a/a/b",
    "/a/b",
    "//a",
    "//b",
    "//record",
    "//name",
    "//a/b",
    "//a/a",
    "//r/a/b",
    "//x/a/b",
    "a/b",
    "a/a",
    "x/a/b",
    "a/b/b",
    ".//a",
    ".//b",
    ".//a/b",
    "node",
    "text",
    "comment",
    "//node",
    "//text",
    "//comment",
    "//div/mod",
    "//mod",
    "//child",
    "self",
    "//and",
    "//or",
    "or",
    "div",
    "//a-b",
    "//a.b",
    "//_x",
    "//A",
    "text/comment",
    "//processing-instruction",
    "//self",
    "//\x41",
};

// libxml2 reports the operation limit on the generic channel.
void Quiet(void*, const char*, ...) {}

// libxml2's selection of `path` from `context`, with `limit` operations
// allowed; false when it failed. `charged` receives its operation count.
bool Libxml2Selects(xmlDocPtr doc, xmlNodePtr context, const char* path, unsigned long limit,
                    std::vector<xmlNodePtr>& nodes, unsigned long& charged) {
    nodes.clear();
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathCompExprPtr compiled = xmlXPathCtxtCompile(ctx, X(path));
    EXPECT_NE(nullptr, compiled) << path;
    ctx->node = context;
    ctx->opLimit = limit;
    ctx->opCount = 0;
    xmlSetGenericErrorFunc(nullptr, Quiet);
    xmlXPathObjectPtr found = xmlXPathCompiledEval(compiled, ctx);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    charged = ctx->opCount;
    if (found && found->nodesetval)
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) nodes.push_back(found->nodesetval->nodeTab[i]);
    bool ok = found != nullptr && found->type == XPATH_NODESET;
    xmlXPathFreeObject(found);
    xmlXPathFreeCompExpr(compiled);
    xmlXPathFreeContext(ctx);
    return ok;
}

std::string Describe(xmlNodePtr n) {
    if (n == nullptr) return "none";
    std::string s = std::to_string(n->type) + ":";
    if (n->name) s += reinterpret_cast<const char*>(n->name);
    return s + "@line" + std::to_string(xmlGetLineNo(n));
}

// Every node of the document, attributes and entity references included,
// with the document itself: each serves as a context node.
void Collect(xmlNodePtr n, std::vector<xmlNodePtr>& out) {
    for (; n; n = n->next) {
        out.push_back(n);
        if (n->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = n->properties; a; a = a->next) out.push_back(reinterpret_cast<xmlNodePtr>(a));
        if (n->type != XML_ENTITY_REF_NODE && n->type != XML_DTD_NODE) Collect(n->children, out);
    }
}

// The walk against libxml2 for `path` from `context`, at a generous limit,
// then at exactly the operations it took and one fewer.
void ExpectSameAsLibxml2(xmlDocPtr doc, xmlNodePtr context, const char* path, const std::string& where) {
    SCOPED_TRACE(where + " path '" + path + "' from " + Describe(context));
    SimplePath walk;
    ASSERT_TRUE(walk.Parse(path, std::strlen(path)));
    const unsigned long generous = 1UL << 40;
    std::vector<xmlNodePtr> expected;
    unsigned long charged = 0;
    ASSERT_TRUE(Libxml2Selects(doc, context, path, generous, expected, charged));
    std::vector<xmlNodePtr> found;
    unsigned long visited = 0;
    ASSERT_EQ(SimplePath::kSelected, walk.Select(doc, context, generous, false, found, visited));
    ASSERT_EQ(expected.size(), found.size());
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(expected[i], found[i]) << "at " << i;
    EXPECT_EQ(charged, visited);

    std::vector<xmlNodePtr> first;
    ASSERT_EQ(SimplePath::kSelected, walk.Select(doc, context, generous, true, first, visited));
    ASSERT_EQ(expected.empty() ? 0u : 1u, first.size());
    if (!first.empty()) {
        EXPECT_EQ(expected[0], first[0]);
    }

    if (charged > 1) {  // a limit of 0 is none
        std::vector<xmlNodePtr> atLimit;
        unsigned long again = 0;
        EXPECT_TRUE(Libxml2Selects(doc, context, path, charged, atLimit, again));
        EXPECT_EQ(SimplePath::kSelected, walk.Select(doc, context, charged, false, atLimit, visited));
        EXPECT_FALSE(Libxml2Selects(doc, context, path, charged - 1, atLimit, again));
        EXPECT_EQ(SimplePath::kUseEngine, walk.Select(doc, context, charged - 1, false, atLimit, visited));
    }
}

TEST(SimplePaths, SelectWhatLibxml2SelectsFromEveryNode) {
    for (const char* xml : kDocuments) {
        OwnedDoc doc = Parse(xml);
        ASSERT_NE(nullptr, doc) << xml;
        std::vector<xmlNodePtr> contexts{reinterpret_cast<xmlNodePtr>(doc.get())};
        Collect(doc->children, contexts);
        for (xmlNodePtr context : contexts)
            for (const char* path : kPaths) ExpectSameAsLibxml2(doc.get(), context, path, xml);
    }
}

// A branch that left the tree (or never joined it): relative paths walk
// the branch, absolute ones the document.
TEST(SimplePaths, SelectWhatLibxml2SelectsFromADetachedBranch) {
    OwnedDoc doc = Parse("<r><a><b/></a><a><b/><a><b/></a></a></r>");
    xmlNodePtr branch = xmlDocGetRootElement(doc.get())->children->next;
    xmlUnlinkNode(branch);
    xmlNodePtr made = xmlNewDocNode(doc.get(), nullptr, X("a"), nullptr);
    xmlNewChild(made, nullptr, X("b"), nullptr);
    for (xmlNodePtr context : {branch, branch->children, branch->children->next, made})
        for (const char* path : kPaths) ExpectSameAsLibxml2(doc.get(), context, path, "detached");
    xmlFreeNode(branch);
    xmlFreeNode(made);
}

// libxml2's streaming walk goes no deeper than 10000 levels for a path with
// "//"; below that its selection ends, and so does the walk's. Where libxml2
// evaluates the path step by step, it goes to any depth, and so does the walk.
TEST(SimplePaths, StopAtTheDepthLibxml2StopsAt) {
    OwnedDoc doc = Parse("<r/>");
    xmlNodePtr n = xmlDocGetRootElement(doc.get());
    for (int depth = 1; depth < 10010; ++depth) {
        if (depth % 1000 == 0 || depth >= 9995) xmlNewChild(n, nullptr, X("name"), nullptr);
        n = xmlNewChild(n, nullptr, X("d"), nullptr);
    }
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    std::vector<xmlNodePtr> reached;
    unsigned long charged = 0;
    ASSERT_TRUE(Libxml2Selects(doc.get(), root, "//name", 1UL << 40, reached, charged));
    // One at each thousand levels below the root, and those at 9995 to 9999:
    // 10000 levels below the document; or all 10 + 15 but the one at 10000.
    ASSERT_EQ(korvan::engine::libxml2::kStreamsPathsOfNames ? 9u + 5u : 24u, reached.size());
    for (const char* path : {"//name", "//d/name", ".//name", "//d"}) {
        ExpectSameAsLibxml2(doc.get(), reinterpret_cast<xmlNodePtr>(doc.get()), path, "deep");
        ExpectSameAsLibxml2(doc.get(), root, path, "deep");
    }
}

// libxml2's streaming walk follows a DTD that ends the document's list into
// its declarations; the walk leaves such a document to libxml2. Its
// evaluation step by step passes the DTD over, and so does the walk.
TEST(SimplePaths, LeaveADocumentThatEndsInItsDtdToLibxml2) {
    OwnedDoc doc = Parse("<!DOCTYPE r [<!ELEMENT r ANY>]><r><a/></r>");
    xmlNodePtr dtd = reinterpret_cast<xmlNodePtr>(doc->intSubset);
    xmlUnlinkNode(dtd);
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc.get()), dtd);
    doc->intSubset = reinterpret_cast<xmlDtdPtr>(dtd);  // unlinking forgot it; the document frees it so
    SimplePath walk;
    ASSERT_TRUE(walk.Parse("//a", 3));
    std::vector<xmlNodePtr> found;
    unsigned long visited = 0;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (korvan::engine::libxml2::kStreamsPathsOfNames)
        EXPECT_EQ(SimplePath::kUseEngine, walk.Select(doc.get(), root, 1UL << 40, false, found, visited));
    else
        ExpectSameAsLibxml2(doc.get(), root, "//a", "DTD last");
}

// What is not a path of plain names goes to libxml2 as it is.
TEST(SimplePaths, TakeOnlyPathsOfPlainNames) {
    for (const char* path : {"",           "/",
                             "//",         ".",
                             "..",         "./a",
                             "a/",         "a//b",
                             "//a//b",     "/a//b",
                             "*",          "//*",
                             "a/*",        "//a[1]",
                             "a[b]",       "@a",
                             "//@id",      "a/@b",
                             "p:a",        "//p:a",
                             "child::a",   "a/child::b",
                             "text()",     "//node()",
                             "a|b",        " a",
                             "a ",         "// a",
                             "a / b",      "1a",
                             "-a",         ".a",
                             "$a",         "//\xe5\x90\x8d",
                             "a/\xc3\xa9", "a/b/c/d/e/f/g/h/i",
                             "id('x')"}) {
        SimplePath walk;
        EXPECT_FALSE(walk.Parse(path, std::strlen(path))) << path;
    }
    SimplePath eight;
    EXPECT_TRUE(eight.Parse("a/b/c/d/e/f/g/h", 15));
}

}  // namespace
