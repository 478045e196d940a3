// Handles hold their own references: node and list handles keep working,
// whole, after their document is closed, reopened, cleared or destroyed, and
// after their node leaves the tree, in whatever order those things happen.
// Run under AddressSanitizer this is also the test that nothing dangles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::AttributeOf;
using korvan_test::ItemNames;
using korvan_test::NameOf;
using korvan_test::ValueOf;
using korvan_test::XmlOf;

const char kDocument[] = "<r><a x='1' xmlns:p='urn:p'>t<b/></a><z/></r>";
const char kSubject[] = "<a xmlns:p=\"urn:p\" x=\"1\">t<b/></a>";

// Every kind of handle taken into the subtree of <a>.
struct Handles {
    CXMLNode node;        // <a>
    CXMLNode inner;       // <b>, a node inside the subtree
    CXMLNode attribute;   // a/@x
    CXMLNode text;        // a/text()
    CXMLNode ns;          // a/namespace::p, a node the engine copies out
    CXMLNodes children;   // the live child list of <a>
    CXMLNodes selection;  // a static selection inside <a>
};

struct World {
    std::unique_ptr<CXMLDocment> doc;
    std::unique_ptr<Handles> original;
    std::unique_ptr<Handles> copy;
    Handles& Live() { return copy ? *copy : *original; }
};

enum class Step {
    kCopy,          // copy every handle
    kDropOriginal,  // destroy the handles first taken
    kDropDocument,  // destroy the last document handle
    kClose,
    kReopen,       // the same document object opens other text
    kOpenMissing,  // the same document object starts a new document
    kClear,        // the root element leaves the document
    kReplaceRoot,  // CreateRoot replaces the root element
    kDetach,       // <a> is removed from its parent
};

void Apply(World& w, Step step) {
    switch (step) {
        case Step::kCopy:
            w.copy = std::make_unique<Handles>(*w.original);
            break;
        case Step::kDropOriginal:
            w.original.reset();
            break;
        case Step::kDropDocument:
            w.doc.reset();
            break;
        case Step::kClose:
            ASSERT_EQ(1, w.doc->Close());
            break;
        case Step::kReopen:
            ASSERT_EQ(1, w.doc->OpenXML("<other><a/></other>"));
            break;
        case Step::kOpenMissing:
            ASSERT_EQ(1, w.doc->Open(("/nonexistent-korvan-" + std::to_string(::getpid()) + "/x.xml").c_str()));
            break;
        case Step::kClear:
            ASSERT_EQ(1, w.doc->Clear());
            break;
        case Step::kReplaceRoot:
            ASSERT_FALSE(w.doc->CreateRoot("fresh", "").IsNull());
            break;
        case Step::kDetach:
            ASSERT_EQ(1, w.Live().node.Remove());
            break;
    }
}

struct Order {
    const char* name;
    std::vector<Step> steps;
};

class HandleLifetime : public ::testing::TestWithParam<Order> {};

TEST_P(HandleLifetime, HandlesStayWholeAndUsable) {
    World w;
    w.doc = std::make_unique<CXMLDocment>();
    ASSERT_EQ(1, w.doc->OpenXML(kDocument));
    w.original = std::make_unique<Handles>();
    Handles& h = *w.original;
    h.node = w.doc->SelectSingleNode("/r/a");
    h.inner = w.doc->SelectSingleNode("/r/a/b");
    h.attribute = w.doc->SelectSingleNode("/r/a/@x");
    h.text = w.doc->SelectSingleNode("/r/a/text()");
    h.ns = w.doc->SelectSingleNode("/r/a/namespace::p");
    h.children = h.node.GetChilds();
    h.selection = w.doc->SelectNodes("/r/a//*");
    ASSERT_EQ(1, h.children.GetCount());

    for (Step step : GetParam().steps) {
        Apply(w, step);
        if (::testing::Test::HasFatalFailure()) return;
    }

    Handles& live = w.Live();
    EXPECT_EQ(kSubject, XmlOf(live.node));
    EXPECT_EQ("a", NameOf(live.inner.GetParent()));
    EXPECT_EQ("x", NameOf(live.attribute));
    EXPECT_EQ("1", ValueOf(live.attribute));
    EXPECT_EQ("t", XmlOf(live.text));
    EXPECT_EQ("xmlns:p", NameOf(live.ns));
    EXPECT_EQ("b", ItemNames(live.children));
    EXPECT_EQ("b", ItemNames(live.selection));

    // The subtree can still be edited through any of its handles.
    ASSERT_FALSE(live.node.AddChild("c", "new").IsNull());
    ASSERT_EQ(1, live.node.SetAttribute("y", "2"));
    ASSERT_EQ(1, live.attribute.SetValue("10"));
    EXPECT_EQ("b,c", ItemNames(live.children));
    EXPECT_EQ("new", ValueOf(live.node.GetChild("c")));
    EXPECT_EQ("<a xmlns:p=\"urn:p\" x=\"10\" y=\"2\">t<b/><c>new</c></a>", XmlOf(live.node));
}

const Order kOrders[] = {
    {"DocumentDroppedFirst", {Step::kDropDocument, Step::kCopy, Step::kDropOriginal}},
    {"DocumentDroppedLast", {Step::kCopy, Step::kDropOriginal, Step::kDropDocument}},
    {"DetachedThenCopied", {Step::kDetach, Step::kCopy, Step::kDropOriginal, Step::kDropDocument}},
    {"CopiedThenDetached", {Step::kCopy, Step::kDetach, Step::kDropOriginal, Step::kDropDocument}},
    {"DetachedAfterTheDocumentWent", {Step::kCopy, Step::kDropDocument, Step::kDetach, Step::kDropOriginal}},
    {"DetachedAndNothingElse", {Step::kDetach}},
    {"Closed", {Step::kClose, Step::kCopy, Step::kDropOriginal}},
    {"ClosedThenDropped", {Step::kClose, Step::kDropDocument}},
    {"Reopened", {Step::kReopen, Step::kCopy, Step::kDropOriginal}},
    {"ReopenedTwice", {Step::kReopen, Step::kOpenMissing, Step::kDropDocument}},
    {"NewDocumentForAMissingFile", {Step::kOpenMissing, Step::kCopy, Step::kDropOriginal}},
    {"Cleared", {Step::kClear, Step::kCopy, Step::kDropDocument, Step::kDropOriginal}},
    {"RootReplaced", {Step::kReplaceRoot, Step::kDropDocument}},
    {"RootReplacedThenDetached", {Step::kReplaceRoot, Step::kCopy, Step::kDetach, Step::kDropDocument}},
    {"ClearedThenReopened", {Step::kClear, Step::kReopen, Step::kCopy, Step::kDropOriginal}},
};

INSTANTIATE_TEST_SUITE_P(Orders, HandleLifetime, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<Order>& tested) { return std::string(tested.param.name); });

TEST(Lifetime, OldHandlesNeverReachTheDocumentOpenedAfterThem) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><a/></r>"));
    CXMLNode oldRoot = doc.GetRoot();
    ASSERT_EQ(1, doc.OpenXML("<r><a/></r>"));
    ASSERT_FALSE(oldRoot.AddChild("x", "").IsNull());
    ASSERT_EQ(1, oldRoot.RemoveChilds());
    EXPECT_EQ("<r><a/></r>", XmlOf(doc.GetRoot()));
    EXPECT_EQ("<r/>", XmlOf(oldRoot));
    // A node of the old document is not a child of the new one.
    CXMLNode newRoot = doc.GetRoot();
    EXPECT_THROW(newRoot.RemoveChild(oldRoot), _com_error);
}

TEST(Lifetime, RemovedNodesMarkupStaysReadableWhileAnyHandleReachesIntoIt) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><a id='1'><b><c>deep</c></b></a></r>"));
    CXMLNode c = doc.SelectSingleNode("//c");
    {
        CXMLNode a = doc.SelectSingleNode("/r/a");
        ASSERT_EQ(1, doc.GetRoot().RemoveChild(a));
    }
    // Only a handle deep inside holds the removed subtree now.
    EXPECT_EQ("deep", ValueOf(c));
    CXMLNode a = c.GetParent().GetParent();
    EXPECT_EQ("<a id=\"1\"><b><c>deep</c></b></a>", XmlOf(a));
    EXPECT_EQ("1", AttributeOf(a, "id"));
    EXPECT_EQ(1, a.GetParent().IsNull());
    EXPECT_EQ("<r/>", XmlOf(doc.GetRoot()));
}

TEST(Lifetime, ReplacedAttributesAndRootsSurviveOnTheirHandles) {
    CXMLNode oldRoot, oldAttribute;
    CXMLNodes oldChildren;
    {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML("<r a='1'><k/></r>"));
        oldRoot = doc.GetRoot();
        oldAttribute = doc.SelectSingleNode("/r/@a");
        oldChildren = oldRoot.GetChilds();
        ASSERT_EQ(1, oldRoot.AddAttribute("a", "2"));  // replaces the attribute node
        ASSERT_FALSE(doc.CreateRoot("n", "").IsNull());
    }
    EXPECT_EQ("a=\"1\"", XmlOf(oldAttribute));
    EXPECT_EQ("<r a=\"2\"><k/></r>", XmlOf(oldRoot));
    EXPECT_EQ("k", ItemNames(oldChildren));
}

TEST(Lifetime, DetachedNodesKeepTheirNamespacesWhenTheDeclaringElementGoes) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<root><r xmlns:p='urn:p' xmlns='urn:d'><p:a p:x='1'><b/></p:a><e p:y='2'/></r></root>"));
    CXMLNode a = doc.SelectSingleNode("/root/*/*[1]");     // p:a, its prefix declared by r
    CXMLNode b = doc.SelectSingleNode("/root/*/*[1]/*");   // b, in r's default namespace
    CXMLNode y = doc.SelectSingleNode("/root/*/*[2]/@*");  // p:y, detached on its own below
    ASSERT_EQ(1, a.Remove());
    ASSERT_EQ(1, doc.SelectSingleNode("/root/*/*").DelAttribute("p:y"));
    ASSERT_EQ(1, doc.GetRoot().RemoveChilds());  // r goes, and nothing holds it
    for (int i = 0; i < 100; ++i) doc.GetRoot().AddChild("filler", "reuses freed memory");

    EXPECT_EQ("p:a", NameOf(a));
    EXPECT_EQ("b", NameOf(b));
    EXPECT_EQ("p:y", NameOf(y));
    CString name, value;
    ASSERT_EQ(1, a.GetAttribute(0, name, value));
    EXPECT_EQ("p:x", korvan_test::Str(name));
    EXPECT_EQ("1", AttributeOf(a, "p:x"));
    EXPECT_EQ("<p:a p:x=\"1\"><b/></p:a>", XmlOf(a));  // as it read while in the tree
    EXPECT_FALSE(a.GetChild("self::*[namespace-uri()='urn:p']").IsNull());
    EXPECT_FALSE(a.GetChild("*[namespace-uri()='urn:d' and local-name()='b']").IsNull());
    EXPECT_FALSE(y.GetChild("self::node()[namespace-uri()='urn:p']").IsNull());
}

TEST(Lifetime, TheDocumentNodeHandleKeepsTheWholeDocument) {
    CXMLNode documentNode;
    {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML("<?xml version='1.0'?><r><a/></r>"));
        documentNode = doc.GetRoot().GetParent();
    }
    EXPECT_EQ("#document", NameOf(documentNode));
    EXPECT_EQ("a", NameOf(documentNode.GetChild("r/a")));
    CString markup;
    ASSERT_EQ(1, documentNode.GetXML(markup));
    EXPECT_EQ("<?xml version='1.0'?>\n<r><a/></r>\n", korvan_test::Str(markup));
}

}  // namespace
