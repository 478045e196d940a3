// The ways into a document's tree: the root element, a new root, and XPath
// 1.0 selection with the document node as the context.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::AttributeOf;
using korvan_test::NameOf;
using korvan_test::NothingPrinted;
using korvan_test::Str;
using korvan_test::TreeTest;
using korvan_test::ValueOf;
using korvan_test::XmlOf;

// The folder is as absent as the file, and the process id keeps the name from matching anything
// real. Tests count on Open returning 1 for it, which starts a new document holding a declaration
// and no root element.
std::string MissingPath() { return "/nonexistent-korvan-dir-" + std::to_string(::getpid()) + "/new.xml"; }

// ---------------------------------------------------------------------------
// GetRoot
// ---------------------------------------------------------------------------

TEST(GetRoot, IsNullWhenTheDocumentHasNoRootElement) {
    // The lambdas capture nothing, so they convert to plain function pointers. An ASSERT inside
    // one returns from that lambda only: the failure is recorded and the loop still goes on to
    // check GetRoot for the row.
    struct Row {
        const char* name;
        void (*prepare)(CXMLDocment& doc);
    } rows[] = {
        {"default-constructed", [](CXMLDocment&) {}},
        {"closed", [](CXMLDocment& doc) { doc.OpenXML("<r/>"), doc.Close(); }},
        {"new document for a missing file", [](CXMLDocment& doc) { ASSERT_EQ(1, doc.Open(MissingPath().c_str())); }},
        {"cleared", [](CXMLDocment& doc) { doc.OpenXML("<r/>"), doc.Clear(); }},
        {"prolog only", [](CXMLDocment& doc) { ASSERT_EQ(1, doc.OpenXML("<?xml version='1.0'?><!--c-->")); }},
        {"failed parse", [](CXMLDocment& doc) { ASSERT_EQ(0, doc.OpenXML("<r>")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXMLDocment doc;
        row.prepare(doc);
        // Declared after prepare has run, so its scope covers the GetRoot call and not the parse
        // that fails on purpose in the last row.
        NothingPrinted quiet;
        EXPECT_EQ(1, doc.GetRoot().IsNull());
    }
}

// The declaration and the comment stand before the element, so GetRoot has to pass over both.
// Writing through one handle and reading through the other would fail if a handle held a copy of
// the element.
TEST(GetRoot, EachCallGivesAFreshHandleOnTheSameElement) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<?xml version='1.0'?><!--c--><r>t</r>"));
    CXMLNode first = doc.GetRoot();
    CXMLNode second = doc.GetRoot();
    EXPECT_EQ("r", NameOf(first));
    ASSERT_EQ(1, first.SetValue("changed"));
    EXPECT_EQ("changed", ValueOf(second));
}

// ---------------------------------------------------------------------------
// CreateRoot
// ---------------------------------------------------------------------------

class CreateRoot : public TreeTest {};

TEST_F(CreateRoot, NewDocumentGetsTheElementAfterItsDeclaration) {
    ASSERT_EQ(1, doc.Open(MissingPath().c_str()));
    CXMLNode root = doc.CreateRoot("config", "hello");
    ASSERT_EQ(0, root.IsNull());
    EXPECT_EQ("<?xml version='1.0' encoding='gb2312'?>\n<config>hello</config>\n", XmlOf(doc));
    // Asks the document again instead of trusting the returned handle, which shows that the new
    // element really hangs in the tree.
    CXMLNode again = doc.GetRoot();
    EXPECT_EQ("config", NameOf(again));
    EXPECT_EQ("hello", ValueOf(again));
}

TEST_F(CreateRoot, EmptyTextStillGivesATextNode) {
    Load("<old/>");
    CXMLNode root = doc.CreateRoot("r", "");
    // Starts with other content so that the empty string checked below can only have come from
    // GetValue. The return value 1 tells an empty text node from no text at all, for which
    // GetValue returns 0, as in RefusedTextLeavesTheNewRootWithoutText.
    CString text("previous");
    EXPECT_EQ(1, root.GetValue(text));
    EXPECT_EQ("", Str(text));
}

TEST_F(CreateRoot, ReplacesTheRootAndTheOldHandleKeepsWorking) {
    Load("<?xml version='1.0'?><!--top--><old id='1'><child/></old>");
    CXMLNode old = doc.GetRoot();
    // Taken before the root is replaced, to check later that a handle deeper in the old tree also
    // survives and still finds its parent.
    CXMLNode oldChild = old.GetChild("child");
    CXMLNode fresh = doc.CreateRoot("new", "t");
    ASSERT_EQ(0, fresh.IsNull());
    EXPECT_EQ("new", NameOf(doc.GetRoot()));
    EXPECT_EQ("<?xml version='1.0'?>\n<!--top-->\n<new>t</new>\n", XmlOf(doc));  // other top-level nodes stay
    // The old root is detached but whole and usable.
    EXPECT_EQ(1, old.GetParent().IsNull());
    EXPECT_EQ("<old id=\"1\"><child/></old>", XmlOf(old));
    // Editing goes on in the detached tree: the added child and the changed attribute both show
    // when the old root is printed.
    EXPECT_EQ(0, old.AddChild("more", "x").IsNull());
    EXPECT_EQ(1, old.SetAttribute("id", "2"));
    EXPECT_EQ("<old id=\"2\"><child/><more>x</more></old>", XmlOf(old));
    EXPECT_EQ("old", NameOf(oldChild.GetParent()));
    // The child still exists under the old root, yet a search from the document no longer reaches
    // it.
    EXPECT_TRUE(doc.SelectSingleNode("//child").IsNull());
}

// A colon is refused in every position, even in "a:b", which XML itself allows. A hyphen or a dot
// is refused only as the first character; WhatItBuildsReadsBack uses both further on in a name.
TEST_F(CreateRoot, RefusedNamesGiveANullHandleAndLeaveTheDocument) {
    const char* names[] = {"",   "a b", " a", "a ",  "1a",  "-a",  ".a",      "a:b",  ":a",
                           "a:", "a<",  "a&", "a/b", "a\"", "a=b", "xmlns:a", "\x01", "\xE3\x80\x80"};
    for (const char* name : names) {
        SCOPED_TRACE(std::string("'") + name + "'");
        // Loaded afresh for each name, so that a name accepted by mistake fails its own row
        // without changing the starting point of the next.
        Load("<?xml version='1.0'?><r>t</r>");
        const std::string before = XmlOf(doc);
        NothingPrinted quiet;
        EXPECT_EQ(1, doc.CreateRoot(name, "text").IsNull());
        EXPECT_EQ(before, XmlOf(doc));
    }
}

// Unlike a refused name, refused text does not undo the call: the old root is gone, the new one is
// in place and the handle is not null. A caller that checks only IsNull will not notice that the
// text was dropped.
TEST_F(CreateRoot, RefusedTextLeavesTheNewRootWithoutText) {
    Load("<old/>");
    CXMLNode root = doc.CreateRoot("r", "bad\x01text");
    ASSERT_EQ(0, root.IsNull());
    EXPECT_EQ("r", NameOf(doc.GetRoot()));
    CString text("previous");
    // GetValue reports 0 here and still empties the string it was given, so the earlier content
    // does not linger.
    EXPECT_EQ(0, root.GetValue(text));
    EXPECT_EQ("", Str(text));
}

TEST_F(CreateRoot, WhatItBuildsReadsBack) {
    ASSERT_EQ(1, doc.OpenXML("<?xml version='1.0' encoding='UTF-8'?><x/>"));
    const char* name = "\xE5\x90\x8D_a-b.c\xC3\xA9";  // non-ASCII letters and every ASCII name character
    ASSERT_EQ(0, doc.CreateRoot(name, "\xE4\xB8\xAD & <").IsNull());
    CXMLDocment reread;
    // Parsing succeeds only if the ampersand and the less-than sign in the text were escaped when
    // the document was written out.
    ASSERT_EQ(1, reread.OpenXML(XmlOf(doc).c_str()));
    EXPECT_EQ(name, NameOf(reread.GetRoot()));
    EXPECT_EQ("\xE4\xB8\xAD & <", ValueOf(reread.GetRoot()));
}

// ---------------------------------------------------------------------------
// SelectSingleNode and SelectNodes
// ---------------------------------------------------------------------------

const char kShop[] =
    "<?xml version='1.0'?>"
    "<shop xmlns:p='urn:p'>"
    "<item id='1'>apple<!--fresh--></item>"
    "<group><item id='2'>pear</item></group>"
    "<item id='3'>plum</item>"
    "<p:item id='4'/>"
    "</shop>";

// Each test gets its own fixture and so a fresh copy of the shop, which lets tests edit the tree
// freely. Items 1 and 3 are children of the shop, item 2 sits inside the group, and item 4 is in
// the namespace urn:p, so a plain "item" matches three elements and not four.
class Selection : public TreeTest {
protected:
    void SetUp() override { Load(kShop); }
};

TEST_F(Selection, SingleNodeIsTheFirstMatchInDocumentOrder) {
    // Several rows would give another answer if the order were wrong. The union names item 3
    // first, but item 2 comes earlier in the document. On the preceding axis item 2 is nearest to
    // item 3, yet item 1 is expected. "/shop/item[2]" is the item with id 3, because the one in
    // the group is not a child of the shop. A bare "item" finds nothing, since the document node's
    // only element child is the shop.
    struct Row {
        const char* name;
        const char* expression;
        const char* node;  // its name, "<null>" for none
        const char* id;    // the id attribute of an element, else "<none>"
    } rows[] = {
        {"several matches", "//item", "item", "1"},
        {"union is in document order", "//item[@id='3'] | //group/item", "item", "2"},
        {"reverse axis still gives document order", "//item[@id='3']/preceding::item", "item", "1"},
        {"relative to the document node", "shop/item", "item", "1"},
        {"absolute", "/shop/item[2]", "item", "3"},
        {"predicate", "//item[. = 'plum']", "item", "3"},
        {"plain name finds the root", "shop", "shop", "<none>"},
        {"plain name of no child of the document", "item", "<null>", "<none>"},
        {"attribute", "//item/@id", "id", "<none>"},
        {"text", "//item/text()", "#text", "<none>"},
        {"comment", "//comment()", "#comment", "<none>"},
        {"declaration", "/processing-instruction()", "xml", "<none>"},
        {"document node", "/", "#document", "<none>"},
        {"prefixed element by local name", "//*[local-name()='item' and @id='4']", "p:item", "4"},
        {"no match", "//missing", "<null>", "<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXMLNode node = doc.SelectSingleNode(row.expression);
        EXPECT_EQ(row.node, NameOf(node));
        EXPECT_EQ(row.id, AttributeOf(node, "id"));
    }
}

TEST_F(Selection, SelectedAttributeIsAnAttributeNode) {
    CXMLNode id = doc.SelectSingleNode("/shop/item[2]/@id");
    EXPECT_EQ("id", NameOf(id));
    EXPECT_EQ("3", ValueOf(id));
    EXPECT_EQ("id=\"3\"", XmlOf(id));
    // An attribute reports no parent even though it is still attached to its element, as the write
    // below shows.
    EXPECT_EQ(1, id.GetParent().IsNull());
    EXPECT_EQ(1, id.SetValue("30"));  // writes the attribute's text
    // Selects the element anew, so the changed value must have reached the tree and not just the
    // handle.
    EXPECT_EQ("30", AttributeOf(doc.SelectSingleNode("/shop/item[2]"), "id"));
}

TEST_F(Selection, NodesHoldsEveryMatchInDocumentOrder) {
    struct Row {
        const char* name;
        const char* expression;
        int32_t count;
        const char* ids;  // the id attribute of each element, in order
    } rows[] = {
        {"descendants", "//item", 3, "1,2,3"},
        {"union of two paths", "//item[@id='3'] | //group/item | /shop/item[1]", 3, "1,2,3"},
        {"every element", "//*", 6, "<none>,1,<none>,2,3,4"},
        {"nothing selected", "//missing", 0, ""},
        {"attributes are not elements", "//@id", 0, ""},
        {"text nodes are not elements", "//text()", 0, ""},
        {"a plain name in no namespace", "//item[@id='4']", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXMLNodes list = doc.SelectNodes(row.expression);
        // An expression that selects nothing still gives a real list with count 0. A null list
        // with count -1 is kept for rejected expressions.
        ASSERT_EQ(0, list.IsNull());
        EXPECT_EQ(row.count, list.GetCount());
        std::string ids;
        for (int32_t i = 0; i < list.GetCount(); ++i) ids += (i ? "," : "") + AttributeOf(list.GetItem(i), "id");
        EXPECT_EQ(row.ids, ids);
    }
}

// The prefix p is declared in the document, but that does not bind it for expressions, so "p:item"
// is refused; local-name() is the way to such elements. The count, string and comparison rows are
// valid XPath, refused because their result is not a set of nodes.
TEST_F(Selection, RejectedExpressionsGiveNullHandlesAndPrintNothing) {
    struct Row {
        const char* name;
        const char* expression;
    } rows[] = {
        {"empty", ""},
        {"syntax error", "//item["},
        {"unbalanced parenthesis", "(//item"},
        {"stray operator", "//item +"},
        {"bad axis", "//bogus::item"},
        {"unknown function", "//item[foo()]"},
        {"unknown top-level function", "nosuchfunction()"},
        {"unbound prefix", "//p:item"},
        {"unbound prefix, plain", "p:item"},
        {"unbound variable", "$v"},
        {"number, not nodes", "count(//item)"},
        {"string, not nodes", "string(//item)"},
        {"boolean, not nodes", "1 = 1"},
        {"non-ascii garbage", "\xE4\xB8\xAD["},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NothingPrinted quiet;
        EXPECT_EQ(1, doc.SelectSingleNode(row.expression).IsNull());
        CXMLNodes list = doc.SelectNodes(row.expression);
        EXPECT_EQ(1, list.IsNull());
        // With -1 a loop that runs up to GetCount does nothing, while a caller that looks can
        // still tell refusal from an empty result.
        EXPECT_EQ(-1, list.GetCount());
    }
}

TEST_F(Selection, TheSameExpressionSeesTheTreeAsItIsNow) {
    // Evaluating an expression twice must not hand back an earlier answer.
    ASSERT_EQ(3, doc.SelectNodes("//item").GetCount());
    // The added item has no id but is in no namespace, so "//item" rises from 3 to 4.
    ASSERT_EQ(0, doc.GetRoot().AddChild("item", "new").IsNull());
    EXPECT_EQ(4, doc.SelectNodes("//item").GetCount());
    // Removes the apple, the first in document order, which makes the pear in the group the first
    // match.
    ASSERT_EQ(1, doc.SelectSingleNode("//item").Remove());
    EXPECT_EQ("pear", ValueOf(doc.SelectSingleNode("//item")));
    EXPECT_EQ(3, doc.SelectNodes("//item").GetCount());
    ASSERT_EQ(1, doc.GetRoot().RemoveChilds());
    EXPECT_EQ(0, doc.SelectNodes("//item").GetCount());
    ASSERT_EQ(1, doc.OpenXML(kShop));
    EXPECT_EQ(3, doc.SelectNodes("//item").GetCount());
    // The root itself is now an item, so both "//item" and the bare "item", which looks only at
    // children of the document node, find it.
    ASSERT_EQ(0, doc.CreateRoot("item", "only").IsNull());
    EXPECT_EQ(1, doc.SelectNodes("//item").GetCount());
    EXPECT_EQ(1, doc.SelectNodes("item").GetCount());
}

TEST_F(Selection, ManyDifferentExpressionsStayCorrect) {
    // More distinct expressions than any small cache of compiled ones holds.
    for (int i = 0; i < 400; ++i) {
        // The part after "or" is always false and only makes each expression unique. For i = 7 the
        // text is "//item[@id='2' or 7 < 0]", which finds the pear.
        std::string expression = "//item[@id='" + std::to_string(i % 5) + "' or " + std::to_string(i) + " < 0]";
        SCOPED_TRACE(expression);
        // Remainders 1 to 3 are ids of plain items. No element has id 0, and id 4 belongs to the
        // prefixed item, which a plain name does not match, so i = 9 expects nothing.
        const char* expected = (i % 5 >= 1 && i % 5 <= 3) ? "item" : "<null>";
        EXPECT_EQ(expected, NameOf(doc.SelectSingleNode(expression.c_str())));
    }
}

// In XPath 1.0 a name without a prefix means an element in no namespace, and a default namespace
// in the document does not change that. The expressions are accepted and simply match nothing.
TEST_F(Selection, DefaultNamespaceElementsAreNotFoundByPlainNames) {
    Load("<r xmlns='urn:d'><a/></r>");
    EXPECT_EQ(1, doc.SelectSingleNode("/r").IsNull());
    EXPECT_EQ(0, doc.SelectNodes("//a").GetCount());
    EXPECT_EQ("a", NameOf(doc.SelectSingleNode("//*[local-name()='a']")));
}

// ---------------------------------------------------------------------------
// Expressions with names outside ASCII
// ---------------------------------------------------------------------------

TEST(NonAsciiDocument, ExpressionsSelectByNonAsciiNames) {
    // Root element and attribute named in Chinese, one child in Latin-1 letters.
    CXMLDocment doc;
    // The root's text is a slash followed by the root's own name, so it reads like a path. The two
    // literal rows depend on it: a quoted string must be compared exactly as written, and a
    // "child::" put into it would no longer match.
    ASSERT_EQ(1, doc.OpenXML("<\xE6\x96\x87 \xE5\x90\x8D=\"\xE4\xB8\xAD\"><\xC3\xA9l/>/\xE6\x96\x87</\xE6\x96\x87>"));
    struct Row {
        const char* name;
        const char* expression;
        const char* selected;  // the name of the node found, or "<null>"
    };
    const Row rows[] = {
        {"absolute path", "/\xE6\x96\x87", "\xE6\x96\x87"},
        {"absolute path with a predicate", "/\xE6\x96\x87[1]", "\xE6\x96\x87"},
        {"attribute predicate", "/\xE6\x96\x87[@\xE5\x90\x8D='\xE4\xB8\xAD']", "\xE6\x96\x87"},
        {"blank after the slash", "/ \xE6\x96\x87[1]", "\xE6\x96\x87"},
        {"inside parentheses", "(/\xE6\x96\x87)[1]", "\xE6\x96\x87"},
        {"inside a predicate", "/*[/\xE6\x96\x87]", "\xE6\x96\x87"},
        {"second step", "/\xE6\x96\x87/\xC3\xA9l[1]", "\xC3\xA9l"},
        {"descendant", "//\xC3\xA9l[1]", "\xC3\xA9l"},
        {"literal that looks like a path", "/*[text()='/\xE6\x96\x87']", "\xE6\x96\x87"},
        {"literal that differs", "/*[text()='/child::\xE6\x96\x87']", "<null>"},
        {"no such element", "/\xE4\xB8\xAD[1]", "<null>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.selected, NameOf(doc.SelectSingleNode(row.expression)));
        // A refused expression would also give "<null>" above. The list being real proves that the
        // rows expecting no node were evaluated and matched nothing.
        EXPECT_EQ(0, doc.SelectNodes(row.expression).IsNull()) << "the expression was refused";
    }
}

}  // namespace
