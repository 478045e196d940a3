// The node handle: the value contract shared by all three handle classes,
// then a node's name, first text, markup, parent and removal, for every kind
// of node the engine hands out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::NameOf;
using korvan_test::NothingPrinted;
using korvan_test::Str;
using korvan_test::TreeTest;
using korvan_test::ValueOf;
using korvan_test::XmlOf;

// The root has three children, an element, a text and an element, so a list taken from it has a
// count, an order and a "#text" entry to show.
const char kContractXml[] = "<r><a/>text<b/></r>";

// ---------------------------------------------------------------------------
// The handle contract, run over CXMLDocment, CXMLNode and CXMLNodes.
// ---------------------------------------------------------------------------

struct DocumentHandle {
    using Handle = CXMLDocment;
    // Returns a second handle on the fixture's own document, so a change made through the result
    // is also visible through the source.
    static Handle Take(CXMLDocment& source) { return source; }
    static bool IsEmpty(Handle& h) { return h.IsOpen() == 0; }
    static std::string Show(Handle& h) { return XmlOf(h); }
    static void Change(Handle& h) { h.GetRoot().AddChild("added", "x"); }
};

// Bound to the root element, which is where Change appends; its markup therefore shows the new
// child.
struct NodeHandle {
    using Handle = CXMLNode;
    static Handle Take(CXMLDocment& source) { return source.GetRoot(); }
    static bool IsEmpty(Handle& h) { return h.IsNull() == 1; }
    static std::string Show(Handle& h) { return XmlOf(h); }
    static void Change(Handle& h) { h.AddChild("added", "x"); }
};

struct ListHandle {
    using Handle = CXMLNodes;
    // The children of the root, a list that for the contract document holds a, the text and b.
    static Handle Take(CXMLDocment& source) { return source.GetRoot().GetChilds(); }
    static bool IsEmpty(Handle& h) { return h.IsNull() == 1; }
    // Puts the count, the names and a lookup by name into one string, so a handle that fails at
    // one of them shows up in a plain comparison. For the contract document it begins with "3:",
    // and with "4:" once Change has run.
    static std::string Show(Handle& h) {
        return std::to_string(h.GetCount()) + ":" + korvan_test::ItemNames(h) + ":" + NameOf(h.GetItem("#text"));
    }
    // Changes the list itself: it is the live child list of the root.
    static void Change(Handle& h) { h.GetItem(0).GetParent().AddChild("added", "x"); }
};

// Traits supplies the handle type and four operations on it: Take, IsEmpty, Show and Change. A
// test written against these runs unchanged for each kind; a new kind needs the same four and an
// entry in HandleKinds.
template <class Traits>
class HandleContract : public ::testing::Test {
protected:
    using Handle = typename Traits::Handle;
    void SetUp() override {
        source = std::make_unique<CXMLDocment>();
        ASSERT_EQ(1, source->OpenXML(kContractXml));
        other = std::make_unique<CXMLDocment>();
        ASSERT_EQ(1, other->OpenXML("<other><z/></other>"));
    }
    // Held by pointer so that a test can destroy the document handle halfway through and go on
    // with what it took from it.
    std::unique_ptr<CXMLDocment> source;
    // A second, different document, for tests that need a handle already bound to something else
    // before it is assigned.
    std::unique_ptr<CXMLDocment> other;
};

using HandleKinds = ::testing::Types<DocumentHandle, NodeHandle, ListHandle>;
// Puts the class under test into the names of the typed tests, where GoogleTest would otherwise
// show only an index.
class HandleKindNames {
public:
    template <class T>
    static std::string GetName(int) {
        if (std::is_same<T, DocumentHandle>::value) return "CXMLDocment";
        if (std::is_same<T, NodeHandle>::value) return "CXMLNode";
        // Reached by ListHandle alone as long as HandleKinds has three entries; a fourth would be
        // labelled CXMLNodes too unless it gets a line above.
        return "CXMLNodes";
    }
};
TYPED_TEST_SUITE(HandleContract, HandleKinds, HandleKindNames);

TYPED_TEST(HandleContract, DefaultConstructedHandleIsEmpty) {
    typename TypeParam::Handle h;
    EXPECT_TRUE(TypeParam::IsEmpty(h));
    // Copying must also cope with having no object to share.
    typename TypeParam::Handle copy(h);
    EXPECT_TRUE(TypeParam::IsEmpty(copy));
}

TYPED_TEST(HandleContract, CopiesAndAssignedHandlesShareOneObject) {
    typename TypeParam::Handle h = TypeParam::Take(*this->source);
    ASSERT_FALSE(TypeParam::IsEmpty(h));
    const std::string before = TypeParam::Show(h);
    typename TypeParam::Handle copy(h);
    typename TypeParam::Handle assigned;
    assigned = h;
    // Starts out bound to the other document, so this assignment has to replace an existing
    // binding, while the one above fills an empty handle.
    typename TypeParam::Handle overwritten = TypeParam::Take(*this->other);
    overwritten = h;
    for (auto* sharer : {&copy, &assigned, &overwritten}) EXPECT_EQ(before, TypeParam::Show(*sharer));

    // The change goes through h alone. Equal output before it could also come from separate deep
    // copies; only shared objects still agree afterwards.
    TypeParam::Change(h);
    const std::string after = TypeParam::Show(h);
    // Guards the loop below: had Change done nothing, the sharers would match without proving
    // anything.
    EXPECT_NE(before, after);
    for (auto* sharer : {&copy, &assigned, &overwritten}) EXPECT_EQ(after, TypeParam::Show(*sharer));
}

TYPED_TEST(HandleContract, SelfAssignmentChangesNothing) {
    typename TypeParam::Handle h = TypeParam::Take(*this->source);
    const std::string before = TypeParam::Show(h);
    // The reference hides the self-assignment from compilers that warn about a plain h = h.
    typename TypeParam::Handle& alias = h;
    // An assignment that let go of the old object before taking hold of the new one could lose it
    // here, as both are the same.
    h = alias;
    EXPECT_FALSE(TypeParam::IsEmpty(h));
    EXPECT_EQ(before, TypeParam::Show(h));
}

TYPED_TEST(HandleContract, AssigningAnEmptyHandleEmptiesOnlyTheTarget) {
    typename TypeParam::Handle h = TypeParam::Take(*this->source);
    typename TypeParam::Handle keeper(h);
    const std::string before = TypeParam::Show(keeper);
    // The right-hand side is a temporary, gone at the end of the statement, so from then on
    // nothing of the old binding may remain in h, while keeper still holds its own.
    h = typename TypeParam::Handle();
    EXPECT_TRUE(TypeParam::IsEmpty(h));
    EXPECT_EQ(before, TypeParam::Show(keeper));
    EXPECT_FALSE(this->source->GetRoot().IsNull());  // dropping a handle never edits the tree
}

TYPED_TEST(HandleContract, CopyOutlivesTheHandleItWasCopiedFrom) {
    // Kept on the heap so that reset() ends the original's life before the copy is used.
    auto first = std::make_unique<typename TypeParam::Handle>(TypeParam::Take(*this->source));
    const std::string before = TypeParam::Show(*first);
    typename TypeParam::Handle copy(*first);
    first.reset();
    EXPECT_EQ(before, TypeParam::Show(copy));
    TypeParam::Change(copy);
    EXPECT_NE(before, TypeParam::Show(copy));
}

TYPED_TEST(HandleContract, HandleOutlivesTheDocumentHandleItCameFrom) {
    typename TypeParam::Handle h = TypeParam::Take(*this->source);
    const std::string before = TypeParam::Show(h);
    // Ends the handle that opened the document. A node or list must now keep the tree usable by
    // itself, and not just for reading: the list's Change still climbs from its first item to the
    // root and appends there.
    this->source.reset();
    EXPECT_FALSE(TypeParam::IsEmpty(h));
    EXPECT_EQ(before, TypeParam::Show(h));
    TypeParam::Change(h);
    EXPECT_NE(before, TypeParam::Show(h));
}

// ---------------------------------------------------------------------------
// The null handle.
// ---------------------------------------------------------------------------

TEST(NullNode, AnswersEveryOperationWithoutTouchingTheEngine) {
    NothingPrinted quiet;
    CXMLNode null;
    EXPECT_EQ(1, null.IsNull());
    // The three strings start out filled because the outcomes differ: on a null handle GetName
    // leaves its argument alone, whereas GetValue and GetXML clear theirs.
    CString name("kept");
    EXPECT_EQ(0, null.GetName(name));
    EXPECT_EQ("kept", Str(name));  // left as the caller had it
    CString text("emptied");
    EXPECT_EQ(0, null.GetValue(text));
    EXPECT_EQ("", Str(text));
    CString markup("emptied");
    EXPECT_EQ(0, null.GetXML(markup));
    EXPECT_EQ("", Str(markup));
    EXPECT_EQ(0, null.SetValue("x"));
    EXPECT_EQ(0, null.Remove());
    // The parent of nothing is another null handle, so a chain of GetParent calls can run past the
    // top and be checked once at its end.
    EXPECT_EQ(1, null.GetParent().IsNull());
}

// ---------------------------------------------------------------------------
// Names of every kind of node.
// ---------------------------------------------------------------------------

class NodeNames : public TreeTest {};

TEST_F(NodeNames, EachKindOfNodeHasTheEnginesName) {
    // The children of r are, in order, the text t, p:e, the CDATA section, the comment, the
    // processing instruction and a newline. Hence node()[3] is the CDATA section and
    // text()[last()] the newline. The xmlns:p declaration is no attribute in XPath, which makes
    // p:x the second one, after id.
    Load(
        "<?xml version='1.0'?><?pi data?><!--c--><r xmlns:p='urn:p' id='7' p:x='1'>"
        "t<p:e/><![CDATA[cd]]><!--inner--><?inner-pi d?>\n</r>");
    struct Row {
        const char* name;
        const char* expression;
        const char* expected;
    } rows[] = {
        {"element", "/r", "r"},
        {"prefixed element keeps its prefix", "/r/*[1]", "p:e"},
        {"attribute", "/r/@id", "id"},
        {"prefixed attribute", "/r/@*[2]", "p:x"},
        {"text", "/r/text()", "#text"},
        {"whitespace-only text", "/r/text()[last()]", "#text"},
        {"cdata section", "/r/node()[3]", "#cdata-section"},
        {"comment inside an element", "/r/comment()", "#comment"},
        {"top-level comment", "/comment()", "#comment"},
        {"processing instruction", "/r/processing-instruction()", "inner-pi"},
        {"declaration", "/processing-instruction('xml')", "xml"},
        {"declaration is the first node", "/node()[1]", "xml"},
        {"document", "/", "#document"},
        {"namespace node", "/r/namespace::p", "xmlns:p"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, NameOf(Select(row.expression)));
    }
}

TEST_F(NodeNames, NonAsciiNamesComeBackInTheLocalesCharacterSet) {
    // The names are UTF-8, and the same bytes are expected back, so the test relies on running in
    // a UTF-8 locale.
    Load("<r><\xE5\x90\x8D\xE5\xAD\x97 \xC3\xA9t\xC3\xA9='1'/></r>");
    CXMLNode element = Root().GetChilds().GetItem(0);
    EXPECT_EQ("\xE5\x90\x8D\xE5\xAD\x97", NameOf(element));
    CString name, value;
    ASSERT_EQ(1, element.GetAttribute(0, name, value));
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", Str(name));
}

// ---------------------------------------------------------------------------
// GetValue: the first child of type text, never the text of descendants.
// ---------------------------------------------------------------------------

class FirstText : public TreeTest {};

// The result tells whether a text child exists, and the rows with 0 also expect an empty string.
// CDATA sections, comments and child elements are passed over in the search, not treated as its
// end.
TEST_F(FirstText, GetValueReadsOnlyTheFirstTextChild) {
    struct Row {
        const char* name;
        const char* xml;
        int result;
        const char* text;
    } rows[] = {
        {"no children", "<r/>", 0, ""},
        {"empty element written open", "<r></r>", 0, ""},
        {"only text", "<r>hello</r>", 1, "hello"},
        {"text split by a child element", "<r>one<a>inner</a>two</r>", 1, "one"},
        {"child element first", "<r><a>inner</a>after</r>", 1, "after"},
        {"comment first", "<r><!--c-->after</r>", 1, "after"},
        {"only a cdata section", "<r><![CDATA[cd]]></r>", 0, ""},
        {"cdata before text", "<r><![CDATA[cd]]>after</r>", 1, "after"},
        {"descendant text only", "<r><a>deep</a></r>", 0, ""},
        {"whitespace is text", "<r> </r>", 1, " "},
        {"references are expanded", "<r>a &amp; &#x4E2D; b</r>", 1, "a & \xE4\xB8\xAD b"},
        {"non-ascii text", "<r>\xE4\xB8\xAD\xE6\x96\x87</r>", 1, "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load(row.xml);
        // Filled beforehand so that the rows without a text child prove the string is cleared
        // rather than left as it was.
        CString text("previous");
        EXPECT_EQ(row.result, Root().GetValue(text));
        EXPECT_EQ(row.text, Str(text));
    }
}

// Writing empty text still leaves a text child behind, which is why the markup becomes <r></r> and
// not <r/>, and why GetValue then returns 1 with an empty string. Parsed again, <r></r> has no
// such child and GetValue returns 0, as the table of the previous test shows.
TEST_F(FirstText, SetValueWritesTheFirstTextChildOrAppendsOne) {
    struct Row {
        const char* name;
        const char* xml;
        const char* text;
        const char* markup;
    } rows[] = {
        {"no children", "<r/>", "new", "<r>new</r>"},
        {"empty text on an element without text", "<r/>", "", "<r></r>"},
        {"only child elements: text goes after them", "<r><a/><b/></r>", "new", "<r><a/><b/>new</r>"},
        {"only the first part of split text", "<r>one<a/>two</r>", "new", "<r>new<a/>two</r>"},
        {"cdata is not a text child", "<r><![CDATA[cd]]></r>", "new", "<r><![CDATA[cd]]>new</r>"},
        {"replacing with empty text", "<r>old</r>", "", "<r></r>"},
        {"markup characters are text", "<r/>", "a &amp; <b>", "<r>a &amp;amp; &lt;b&gt;</r>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load(row.xml);
        CXMLNode root = Root();
        EXPECT_EQ(1, root.SetValue(row.text));
        EXPECT_EQ(row.markup, XmlOf(root));
        CString text("previous");
        EXPECT_EQ(1, root.GetValue(text));
        EXPECT_EQ(row.text, Str(text));
    }
}

// The argument is plain text, not markup: the entity counts as five characters, which with a, b
// and two spaces makes nine. Taken as markup it would shrink to the five of "a & b".
TEST_F(FirstText, TextWithAnEntityStaysTheNineCharactersGiven) {
    Load("<r/>");
    ASSERT_EQ(1, Root().SetValue("a &amp; b"));
    EXPECT_EQ("a &amp; b", ValueOf(Root()));
    EXPECT_EQ(9u, ValueOf(Root()).size());
    // Goes through markup and back, where the ampersand has to be escaped once more to return as
    // the same nine characters.
    CXMLDocment reread;
    ASSERT_EQ(1, reread.OpenXML(XmlOf(doc).c_str()));
    EXPECT_EQ("a &amp; b", ValueOf(reread.GetRoot()));
}

TEST_F(FirstText, SetValueRefusesCharactersXmlForbidsAndChangesNothing) {
    // Control characters other than tab, line feed and carriage return, alone and after permitted
    // text, then U+FFFE and U+FFFF in UTF-8.
    const char* forbidden[] = {"\x01",         "a\x01z",      "\x08", "\x1F", "tab\tis fine but \x0B is not",
                               "\xEF\xBF\xBE", "\xEF\xBF\xBF"};
    // One element with a text child to overwrite and two without, where SetValue would have to
    // append one.
    for (const char* xml : {"<r>old</r>", "<r/>", "<r><a/></r>"}) {
        for (const char* text : forbidden) {
            SCOPED_TRACE(std::string(xml) + " <- " + text);
            Load(xml);
            NothingPrinted quiet;
            EXPECT_EQ(0, Root().SetValue(text));
            // The check has to precede any edit: an empty text child appended before the refusal
            // would turn <r/> into <r></r>.
            EXPECT_EQ(xml, XmlOf(Root()));
        }
    }
}

TEST_F(FirstText, TextTheEngineAcceptsReadsBackAfterASave) {
    Load("<r/>");
    // Chosen for what a round trip can damage: a bare carriage return is read back as a line feed
    // unless written as a character reference, ]]> may not stand unescaped in text, and the last
    // non-ASCII character takes four bytes in UTF-8.
    const char* text = "tab\t line\n cr\r \xE4\xB8\xAD \xF0\x9F\x98\x80 ]]> <&>\"'";
    ASSERT_EQ(1, Root().SetValue(text));
    CXMLDocment reread;
    ASSERT_EQ(1, reread.OpenXML(XmlOf(doc).c_str()));
    EXPECT_EQ(text, ValueOf(reread.GetRoot()));
}

// What SetValue does for each kind of node: what their engine calls do.
TEST_F(FirstText, SetValueOnOtherKindsOfNode) {
    struct Row {
        const char* name;
        const char* expression;
        int result;
        const char* markupAfter;  // the whole root afterwards
    } rows[] = {
        {"attribute: its text child is written", "/r/@id", 1, "<r id=\"new\">t<!--c--></r>"},
        {"text node holds no children", "/r/text()", 0, "<r id=\"7\">t<!--c--></r>"},
        {"comment holds no children", "/r/comment()", 0, "<r id=\"7\">t<!--c--></r>"},
        {"document node has no owner document", "/", 0, "<r id=\"7\">t<!--c--></r>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Loaded anew for each row, since the attribute row alters the tree.
        Load("<r id='7'>t<!--c--></r>");
        CXMLNode node = Select(row.expression);
        // A null handle also answers SetValue with 0, so without this check an expression that
        // matched nothing would pass the rows expecting 0.
        ASSERT_FALSE(node.IsNull());
        NothingPrinted quiet;
        EXPECT_EQ(row.result, node.SetValue("new"));
        EXPECT_EQ(row.markupAfter, XmlOf(Root()));
    }
}

// ---------------------------------------------------------------------------
// GetXML, GetParent and Remove.
// ---------------------------------------------------------------------------

class NodeMarkup : public TreeTest {};

TEST_F(NodeMarkup, GetXmlShowsTheNodeAndItsSubtree) {
    // The attributes are written with single quotes and expected with double ones: the markup is
    // produced from the tree, not cut from the source text.
    Load("<r id='7'><a x='1'>t &amp; <b/></a><!--c--></r>");
    struct Row {
        const char* name;
        const char* expression;
        const char* markup;
    } rows[] = {
        {"element with subtree", "/r/a", "<a x=\"1\">t &amp; <b/></a>"},
        {"attribute", "/r/@id", "id=\"7\""},
        {"text is escaped", "/r/a/text()", "t &amp; "},
        {"comment", "/r/comment()", "<!--c-->"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CString markup("previous");
        EXPECT_EQ(1, Select(row.expression).GetXML(markup));
        EXPECT_EQ(row.markup, Str(markup));
    }
    // Asked for the document node, GetXML must give exactly what the document handle gives.
    CString whole, fromDocument;
    ASSERT_EQ(1, Select("/").GetXML(whole));
    ASSERT_EQ(1, doc.GetXML(fromDocument));
    EXPECT_EQ(Str(fromDocument), Str(whole));
}

TEST_F(NodeMarkup, ParentsLeadUpToTheDocumentNodeAndStop) {
    Load("<r id='7'><a><b/></a></r>");
    CXMLNode b = Select("//b");
    EXPECT_EQ("a", NameOf(b.GetParent()));
    EXPECT_EQ("r", NameOf(b.GetParent().GetParent()));
    // Three steps up from b: a, r, then the document node, which is a real node with a name; only
    // the step beyond it yields a null handle.
    CXMLNode document = b.GetParent().GetParent().GetParent();
    EXPECT_EQ("#document", NameOf(document));
    EXPECT_EQ(1, document.GetParent().IsNull());
    EXPECT_EQ(1, Select("/r/@id").GetParent().IsNull());  // an attribute has no parent
}

TEST_F(NodeMarkup, RemovedNodeStaysBoundAndKeepsItsMarkup) {
    Load("<r><a x='1'>t<b/></a><c/></r>");
    CXMLNode a = Select("/r/a");
    // Taken before the removal, because afterwards a search from the document no longer reaches b.
    // It shows that the removed subtree stays in one piece.
    CXMLNode inside = Select("/r/a/b");
    EXPECT_EQ(1, a.Remove());
    EXPECT_EQ(0, a.IsNull());
    EXPECT_EQ("<r><c/></r>", XmlOf(Root()));
    EXPECT_EQ("<a x=\"1\">t<b/></a>", XmlOf(a));
    EXPECT_EQ(1, a.GetParent().IsNull());
    EXPECT_EQ(0, a.Remove());  // no parent any more
    EXPECT_EQ("a", NameOf(inside.GetParent()));
    EXPECT_TRUE(Select("//b").IsNull());
}

TEST_F(NodeMarkup, RemoveNeedsAParent) {
    struct Row {
        const char* name;
        const char* expression;
        int result;
        const char* documentAfter;
    } rows[] = {
        {"root element leaves the document", "/r", 1, ""},
        {"attribute has no parent", "/r/@id", 0, "<r id=\"7\">t</r>"},
        {"text node", "/r/text()", 1, "<r id=\"7\"/>"},
        {"document node", "/", 0, "<r id=\"7\">t</r>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load("<r id='7'>t</r>");
        EXPECT_EQ(row.result, Select(row.expression).Remove());
        // Once the root element is removed, Root() has no element to return, and the empty string
        // stands for that. The rows with result 0 expect the document unchanged.
        EXPECT_EQ(row.documentAfter, XmlOf(Root()));
    }
}

TEST_F(NodeMarkup, HandlesOnANodeInTheDocumentDoNotKeepItThere) {
    Load("<r><a/></r>");
    {
        // Both handles end with this block. Letting go of a node must not take it out of the tree.
        CXMLNode a = Select("/r/a");
        CXMLNode copy(a);
    }
    EXPECT_EQ("<r><a/></r>", XmlOf(Root()));
}

// Assigning a handle that is about to go (a call's result, or one given
// up with std::move) trades nodes with it: the target refers to the
// source's node, and the source, still a working handle, to the target's
// former one, until it goes.
TEST(NodeMoveAssignment, TradesNodesAndLeavesBothHandlesWorking) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><a/><b/></r>"));
    CXMLNode target = doc.GetRoot().GetChild("a");
    CXMLNode source = doc.GetRoot().GetChild("b");
    target = std::move(source);
    EXPECT_EQ("b", NameOf(target));
    EXPECT_EQ("a", NameOf(source));  // NOLINT(bugprone-use-after-move): what it holds is said above
    // Appends to a through the handle that was moved from; the c inside a in the final markup
    // proves that the edit reached the tree.
    EXPECT_FALSE(source.AddChild("c", "").IsNull());
    // Trades with an empty temporary, which carries b away and ends with the statement; b itself
    // stays in the document, as the walk below confirms.
    target = CXMLNode();
    EXPECT_EQ(1, target.IsNull());
    std::string walked;
    CXMLNodes children = doc.GetRoot().GetChilds();
    // Each step assigns a call's result to child, so the loop depends on that assignment too. It
    // ends at the null handle Next returns after the last child, and c is not visited because it
    // is a grandchild of the root.
    for (CXMLNode child = children.Next(); !child.IsNull(); child = children.Next()) walked += NameOf(child);
    EXPECT_EQ("ab", walked);
    EXPECT_EQ("<r><a><c/></a><b/></r>", XmlOf(doc.GetRoot()));
}

}  // namespace
