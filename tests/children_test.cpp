// Child elements: testing for them, finding one by XPath relative to the
// node, listing all children, adding and removing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::AttributeOf;
using korvan_test::ItemNames;
using korvan_test::NameOf;
using korvan_test::NothingPrinted;
using korvan_test::Str;
using korvan_test::TreeTest;
using korvan_test::ValueOf;
using korvan_test::XmlOf;

// Adds nothing to TreeTest. It gives these tests their own suite name while they use the inherited
// document, Load, Root and Select.
class Children : public TreeTest {};

TEST(NullNodeChildren, AnswerWithoutRaising) {
    NothingPrinted quiet;
    CXMLNode null;
    CXMLNode other;
    EXPECT_EQ(0, null.HasChilds());
    EXPECT_EQ(1, null.GetChild("a").IsNull());
    EXPECT_EQ(1, null.GetChilds().IsNull());
    EXPECT_EQ(1, null.AddChild("a", "t").IsNull());
    // With both handles null the answer is 0 and nothing is raised, so the null parent decides
    // before the child is looked at. A null child given to a real parent raises E_POINTER instead,
    // as a later test requires.
    EXPECT_EQ(0, null.RemoveChild(other));
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><a/></r>"));
    CXMLNode child = doc.GetRoot().GetChild("a");
    EXPECT_EQ(0, null.RemoveChild(child));
    // The child belonged to a live document, so this checks that the refused call did not detach
    // it.
    EXPECT_EQ("<r><a/></r>\n", XmlOf(doc));
    EXPECT_EQ(0, null.RemoveChilds());
}

TEST_F(Children, HasChildsLooksForElementsOnly) {
    struct Row {
        const char* name;
        const char* xml;
        int expected;
    } rows[] = {
        {"empty", "<r/>", 0},
        {"text only", "<r>t</r>", 0},
        {"comment, cdata and instruction", "<r><!--c--><![CDATA[x]]><?pi d?>t</r>", 0},
        {"one element among other children", "<r>t<!--c--><a/>u</r>", 1},
        {"elements only", "<r><a/><b/></r>", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Loading again for each row replaces the tree, so Root() has to be asked for anew and no
        // node handle is carried from row to row.
        Load(row.xml);
        EXPECT_EQ(row.expected, Root().HasChilds());
    }
}

TEST_F(Children, HasChildsOnOtherKindsOfNode) {
    Load("<r id='1'>t<!--c--></r>");
    EXPECT_EQ(1, Select("/").HasChilds());  // the root element is the document's child
    EXPECT_EQ(0, Select("/r/@id").HasChilds());
    EXPECT_EQ(0, Select("/r/text()").HasChilds());
    EXPECT_EQ(0, Select("/r/comment()").HasChilds());
}

// ---------------------------------------------------------------------------
// GetChild: an XPath expression with the node as the context.
// ---------------------------------------------------------------------------

const char kFamily[] =
    "<r>"
    "<a id='1'><g id='g1'/></a>"
    "text"
    "<b id='2'/>"
    "<a id='3'/>"
    "<A id='4'/>"
    "<my-name.x id='5'/>"
    "<p:e xmlns:p='urn:p' id='6'/>"
    "</r>";

TEST_F(Children, GetChildFindsTheFirstMatchRelativeToTheNode) {
    Load(kFamily);
    // Some rows need a second look. "@id" finds nothing because r itself has no id, while "b/@id"
    // finds the attribute node, whose name is id and which has no attributes of its own. "*[2]"
    // counts elements only: a is first and b second, although text stands between them.
    struct Row {
        const char* name;
        const char* expression;
        const char* node;
        const char* id;
    } rows[] = {
        {"two children of one name: the first", "a", "a", "1"},
        {"the same by an explicit axis", "child::a", "a", "1"},
        {"the same by a path", "./a", "a", "1"},
        {"another letter case", "A", "A", "4"},
        {"case matters", "B", "<null>", "<none>"},
        {"grandchild only", "g", "<null>", "<none>"},
        {"path to a grandchild", "a/g", "g", "g1"},
        {"descendant axis", ".//g", "g", "g1"},
        {"name with hyphen and dot", "my-name.x", "my-name.x", "5"},
        {"attribute step", "@id", "<null>", "<none>"},
        {"attribute of a child", "b/@id", "id", "<none>"},
        {"predicate", "a[@id='3']", "a", "3"},
        {"position", "*[2]", "b", "2"},
        {"text child", "text()", "#text", "<none>"},
        {"from the document root", "/r/b", "b", "2"},
        {"the node itself", ".", "r", "<none>"},
        {"parent of the root", "..", "#document", "<none>"},
        {"prefixed element by local name", "*[local-name()='e']", "p:e", "6"},
        {"no such child", "zzz", "<null>", "<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXMLNode found = Root().GetChild(row.expression);
        EXPECT_EQ(row.node, NameOf(found));
        EXPECT_EQ(row.id, AttributeOf(found, "id"));
    }
}

// A plain name may be answered without the XPath engine, but never
// differently from it: the same names through an explicit child axis.
TEST_F(Children, PlainNamesSelectWhatTheirXPathSelects) {
    // Several of these names also have a meaning in XPath syntax: node, text and comment are node
    // tests, div, and and or are operators, child is an axis. As plain names they must still
    // select elements. The name node occurs twice, with ids 1 and 13, so that taking the first
    // match can be checked too.
    Load(
        "<r xmlns:p='urn:p'><node id='1'/><text id='2'/><div id='3'/><and id='4'/><or id='5'/>"
        "<comment id='6'/><child id='7'/><a.b id='8'/><a-b id='9'/><_x id='10'/><p:q id='11'/>"
        "<d xmlns='urn:d'><inner id='12'/></d><node id='13'/></r>");
    // The list also holds names that must find nothing: p and q are only the two halves of p:q,
    // inner is a grandchild, Node differs in case, and r is the context node itself.
    const char* names[] = {"node", "text", "div", "and", "or", "comment", "child", "a.b",
                           "a-b",  "_x",   "q",   "p",   "d",  "inner",   "Node",  "processing-instruction",
                           "r",    "id",   "a",   "b"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        CXMLNode plain = Root().GetChild(name);
        CXMLNode axis = Root().GetChild((std::string("child::") + name).c_str());
        // Comparing ids tells apart two elements of one name, and comparing markup covers elements
        // without an id, such as d. When neither form finds a node, both sides give the same
        // placeholder and still agree.
        EXPECT_EQ(AttributeOf(axis, "id"), AttributeOf(plain, "id"));
        EXPECT_EQ(XmlOf(axis), XmlOf(plain));
        // The same comparison with the document node as the context. Its one child element is r,
        // so the other names have to come back empty in both forms.
        CXMLNode fromDocument = Select(name);
        CXMLNode fromDocumentAxis = Select((std::string("child::") + name).c_str());
        EXPECT_EQ(XmlOf(fromDocumentAxis), XmlOf(fromDocument));
    }
    // The loop proves only that the two forms agree, which they would also do if both found
    // nothing. These checks pin down actual results.
    EXPECT_EQ("1", AttributeOf(Root().GetChild("node"), "id"));
    EXPECT_EQ("r", NameOf(Select("r")));
    // The element d is in the namespace urn:d, so a plain name does not reach it; local-name()
    // ignores the namespace.
    CXMLNode inner = Root().GetChild("*[local-name()='d']");
    EXPECT_EQ(1, inner.GetChild("inner").IsNull());  // inherits the default namespace
}

TEST_F(Children, GetChildFromADeeperNodeAndFromOtherKinds) {
    Load(kFamily);
    CXMLNode a = Root().GetChild("a");
    // The context is the first a, not the root: g is its child, b is not, and "../b" reaches b by
    // going up to r first.
    EXPECT_EQ("g1", AttributeOf(a.GetChild("g"), "id"));
    EXPECT_EQ("<null>", NameOf(a.GetChild("b")));  // a sibling is not a child
    EXPECT_EQ("2", AttributeOf(a.GetChild("../b"), "id"));
    EXPECT_EQ("r", NameOf(Select("/").GetChild("r")));
    EXPECT_EQ("<null>", NameOf(Select("/r/text()").GetChild("a")));
    EXPECT_EQ("<null>", NameOf(Select("/r/a/@id").GetChild("a")));
    // Text and attribute nodes have no children to find, but they still serve as a context: "."
    // gives back the attribute itself, with its value 1.
    EXPECT_EQ("1", ValueOf(Select("/r/a/@id").GetChild(".")));
}

TEST_F(Children, GetChildWithAnExpressionTheEngineRejectsIsNull) {
    Load(kFamily);
    // Not all of these are syntax errors. "p:e" is well formed and the document binds p on that
    // very element, yet the prefix is not known to the expression. "count(a)" yields a number
    // instead of nodes, and "$x" names a variable that has no value.
    const char* expressions[] = {"", "a[", "a b", "1a", "p:e", "q:a", "a/", "foo()", "count(a)", "$x"};
    for (const char* expression : expressions) {
        SCOPED_TRACE(std::string("'") + expression + "'");
        NothingPrinted quiet;
        EXPECT_EQ(1, Root().GetChild(expression).IsNull());
    }
}

TEST_F(Children, PlainNameInADefaultNamespaceFindsNothing) {
    // In XPath 1.0 a name without a prefix means no namespace, whatever default the document
    // declares. The element a inherits urn:d and is missed; b resets the default with xmlns='' and
    // is found.
    Load("<r xmlns='urn:d'><a/><b xmlns=''/></r>");
    CXMLNode root = Root();
    EXPECT_EQ(1, root.GetChild("a").IsNull());
    EXPECT_EQ(1, root.GetChild("./a").IsNull());
    EXPECT_EQ("b", NameOf(root.GetChild("b")));  // undeclared back to no namespace
    EXPECT_EQ("b", NameOf(root.GetChild("./b")));
    EXPECT_EQ("a", NameOf(root.GetChild("*[local-name()='a']")));
}

// ---------------------------------------------------------------------------
// GetChilds: the live list of every child node.
// ---------------------------------------------------------------------------

TEST_F(Children, GetChildsOfMixedContentCountsElementsAndLooksUpEverything) {
    Load("<r>one<a/><!--c-->two<b/><![CDATA[cd]]></r>");
    CXMLNodes children = Root().GetChilds();
    ASSERT_EQ(0, children.IsNull());
    // There are six child nodes, but the count covers the two elements only. Lookup by name
    // reaches the other kinds as well, through names such as "#text", so a count of 2 does not
    // mean that there is nothing else to find.
    EXPECT_EQ(2, children.GetCount());
    EXPECT_EQ("a,b", ItemNames(children));
    CString text;
    ASSERT_EQ(1, children.GetItem("#text").GetXML(text));
    EXPECT_EQ("one", Str(text));  // the first text node in list order
    EXPECT_EQ("#comment", NameOf(children.GetItem("#comment")));
    EXPECT_EQ("#cdata-section", NameOf(children.GetItem("#cdata-section")));
}

TEST_F(Children, GetChildsIsLive) {
    Load("<r><a/></r>");
    // This one list is held across both edits, unlike the fresh lists taken elsewhere, so its
    // count has to follow the tree: 1, then 2, then 0.
    CXMLNodes children = Root().GetChilds();
    ASSERT_EQ(1, children.GetCount());
    Root().AddChild("b", "t");
    EXPECT_EQ(2, children.GetCount());
    ASSERT_EQ(1, Root().RemoveChilds());
    EXPECT_EQ(0, children.GetCount());
}

// ---------------------------------------------------------------------------
// AddChild
// ---------------------------------------------------------------------------

TEST_F(Children, AddChildAppendsAfterEveryExistingChildInCallOrder) {
    Load("<r>t<x/><!--c--></r>");
    CXMLNode first = Root().AddChild("n", "1");
    CXMLNode second = Root().AddChild("n", "2");
    ASSERT_FALSE(first.IsNull());
    ASSERT_FALSE(second.IsNull());
    // Both new elements have the same name, so only their texts show the order in which they were
    // appended, after the comment as well as after x.
    EXPECT_EQ("<r>t<x/><!--c--><n>1</n><n>2</n></r>", XmlOf(Root()));
    EXPECT_EQ("1", ValueOf(Root().GetChild("n")));
    EXPECT_EQ("r", NameOf(second.GetParent()));
    ASSERT_EQ(1, second.SetValue("changed"));  // the handle is on the element in the tree
    // Indexes run over elements from zero: x is 0, the first n is 1 and the second n is 2. The
    // text and the comment take no index.
    EXPECT_EQ("changed", ValueOf(Root().GetChilds().GetItem(2)));
}

TEST_F(Children, AddChildTextIsStoredExactly) {
    struct Row {
        const char* name;
        const char* text;
        const char* markup;
    } rows[] = {
        {"empty text adds the element alone", "", "<c/>"},
        {"an entity stays the nine characters", "a &amp; b", "<c>a &amp;amp; b</c>"},
        {"markup characters", "<x> & \"q\" 'a'", "<c>&lt;x&gt; &amp; \"q\" 'a'</c>"},
        {"non-ascii", "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9", "<c>\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9</c>"},
        {"whitespace", " \t\n ", "<c> \t\n </c>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load("<r/>");
        CXMLNode child = Root().AddChild("c", row.text);
        ASSERT_FALSE(child.IsNull());
        // The text is taken as characters, never as markup. An ampersand in it is written as
        // &amp;, so the given "&amp;" comes out as "&amp;amp;", while quotes stay as they are in
        // element content. Reading the value must return the input unchanged.
        EXPECT_EQ(row.markup, XmlOf(child));
        EXPECT_EQ(row.text, ValueOf(child));
    }
}

TEST_F(Children, AddChildRefusesNamesAndTextWithoutChangingTheNode) {
    struct Row {
        const char* name;
        const char* element;
        const char* text;
    } rows[] = {
        {"empty name", "", "t"},
        {"space inside", "a b", "t"},
        {"leading digit", "1a", "t"},
        {"leading hyphen", "-a", "t"},
        {"prefixed", "a:b", "t"},
        {"prefix bound in the document", "p:b", "t"},
        {"namespace declaration name", "xmlns:a", "t"},
        {"markup in the name", "a<b", "t"},
        {"control character in the name", "a\x01", "t"},
        {"U+0001 in the text", "c", "x\x01y"},
        {"U+001F in the text", "c", "\x1F"},
        {"U+FFFF in the text", "c", "\xEF\xBF\xBF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The prefix p is declared here so that the row "p:b" shows a refusal of the prefixed name
        // itself, not of an unknown prefix.
        Load("<r xmlns:p='urn:p'>t<a/></r>");
        const std::string before = XmlOf(doc);
        NothingPrinted quiet;
        EXPECT_EQ(1, Root().AddChild(row.element, row.text).IsNull());
        // In the last three rows the name c is valid and only the text is refused, as it holds
        // characters that XML 1.0 does not allow. Comparing the whole document shows that no empty
        // c was left behind.
        EXPECT_EQ(before, XmlOf(doc));
    }
}

TEST_F(Children, AddChildOnNodesThatHoldNoElementsAddsNothing) {
    struct Row {
        const char* name;
        const char* expression;
    } rows[] = {
        {"document node: no owner document", "/"},
        {"text node", "/r/text()"},
        {"comment", "/r/comment()"},
        {"attribute", "/r/@id"},
        {"processing instruction", "/processing-instruction('pi')"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load("<?pi d?><r id='1'>t<!--c--></r>");
        const std::string before = XmlOf(doc);
        CXMLNode node = Select(row.expression);
        // Makes sure the expression found its node. A null handle would also answer with null
        // below, and the row would pass without testing anything.
        ASSERT_FALSE(node.IsNull());
        NothingPrinted quiet;
        EXPECT_EQ(1, node.AddChild("x", "t").IsNull());
        EXPECT_EQ(before, XmlOf(doc));
    }
}

TEST_F(Children, AddChildUnderADefaultNamespaceStaysInNoNamespaceAfterReading) {
    Load("<r xmlns='urn:d'><a/></r>");
    CXMLNode root = Root();
    // The new element belongs to no namespace although its parent is in urn:d. To survive writing
    // and reading, the output has to undeclare the default on c; otherwise the parser would put c
    // into urn:d and the plain name would no longer find it.
    ASSERT_FALSE(root.AddChild("c", "t").IsNull());
    EXPECT_EQ("t", ValueOf(root.GetChild("c")));
    CXMLDocment reread;
    ASSERT_EQ(1, reread.OpenXML(XmlOf(doc).c_str()));
    EXPECT_EQ("t", ValueOf(reread.GetRoot().GetChild("c")));
    EXPECT_EQ(1, reread.GetRoot().GetChild("a").IsNull());  // the parsed child stays in the namespace
}

TEST_F(Children, AddChildKeepsToTheNestingTheParserReadsBack) {
    Load("<d0/>");
    CXMLNode deepest = Root();
    // The root counts as level 1, so depth equals the number of elements on the chain at every
    // step.
    int depth = 1;
    // The limit of 1000 only ends the loop in case AddChild never refuses; the check after it then
    // fails. Otherwise the first null result ends it, and deepest and depth still describe the
    // last element that was accepted.
    while (depth < 1000) {
        CXMLNode next = deepest.AddChild("d", "");
        if (next.IsNull()) break;
        deepest = next;
        ++depth;
    }
    EXPECT_LT(depth, 1000);  // the engine stops somewhere
    EXPECT_GE(depth, 256);   // but not before the parser's own limit
    CXMLDocment reread;
    ASSERT_EQ(1, reread.OpenXML(XmlOf(doc).c_str())) << "a document of depth " << depth << " did not read back";
    // The tree is a single chain, so the number of elements in it equals its depth. This catches a
    // document that opens but has lost levels.
    EXPECT_EQ(depth, static_cast<int>(reread.SelectNodes("//*").GetCount()));
}

// ---------------------------------------------------------------------------
// RemoveChild and RemoveChilds
// ---------------------------------------------------------------------------

TEST_F(Children, RemoveChildDetachesAndTheHandleKeepsTheMarkup) {
    Load("<r><a id='1'>t<g/></a><b/></r>");
    CXMLNode a = Root().GetChild("a");
    EXPECT_EQ(1, Root().RemoveChild(a));
    EXPECT_EQ("<r><b/></r>", XmlOf(Root()));
    EXPECT_EQ(0, a.IsNull());
    // The handle now holds a subtree outside the document. It has no parent, but its attribute,
    // text and child are still there.
    EXPECT_EQ("<a id=\"1\">t<g/></a>", XmlOf(a));
    EXPECT_EQ(1, a.GetParent().IsNull());
    EXPECT_EQ(1, Root().HasChilds());
}

// The _com_error reaches the host as a type it can catch, across the library
// boundary, by its own name and as the standard exception it derives from.
TEST_F(Children, RemoveChildOfANodeThatIsNotAChildRaisesAndChangesNothing) {
    Load("<r><a id='1'><g/></a><b/></r>");
    CXMLDocment other;
    ASSERT_EQ(1, other.OpenXML("<r><a/></r>"));
    // Detached before the table is built, so that its row holds a real node which no longer has a
    // parent.
    CXMLNode removed = Root().GetChild("b");
    ASSERT_EQ(1, removed.Remove());
    // The handles are created once and used through the whole loop, so the loop must not load a
    // document again. Only the null handle expects E_POINTER; a real node in the wrong place
    // expects E_INVALIDARG.
    struct Row {
        const char* name;
        CXMLNode child;
        HRESULT code;
    } rows[] = {
        {"grandchild", Root().GetChild("a/g"), E_INVALIDARG},
        {"null handle", CXMLNode(), E_POINTER},
        {"already removed", removed, E_INVALIDARG},
        {"the node itself", Root(), E_INVALIDARG},
        {"its parent", Select("/"), E_INVALIDARG},
        {"an attribute", Select("/r/a/@id"), E_INVALIDARG},
        {"a child of another document", other.GetRoot().GetChild("a"), E_INVALIDARG},
        {"the root of another document", other.GetRoot(), E_INVALIDARG},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Checks the table itself: a lookup that found nothing would put a null handle into a row
        // meant for a real node, and the row would then test the wrong case.
        ASSERT_EQ(std::string(row.name) == "null handle", row.child.IsNull() == 1);
        const std::string before = XmlOf(doc);
        NothingPrinted quiet;
        try {
            Root().RemoveChild(row.child);
            // Reached only when nothing was raised. The failure is recorded without ending the
            // test, so the remaining rows still run.
            ADD_FAILURE() << "RemoveChild did not raise _com_error";
        } catch (const _com_error& e) {
            EXPECT_EQ(row.code, e.Error()) << std::hex << e.Error();
            EXPECT_NE(nullptr, std::strstr(e.what(), "engine error 0x")) << e.what();
        }
        // The call is repeated to show that it can also be caught as std::exception, and that the
        // first refusal did not change the outcome of a second one.
        EXPECT_THROW(Root().RemoveChild(row.child), std::exception);
        EXPECT_EQ(before, XmlOf(doc));
    }
    // The other document has to stay whole too: its nodes were passed in, and a removal there
    // would not show in the comparison above.
    EXPECT_EQ("<r><a/></r>", XmlOf(other.GetRoot()));
}

TEST_F(Children, TheDocumentTypeDeclarationStaysWithItsDocument) {
    // The tree refers into the declaration (the entity this reference names),
    // so removing it is refused like any other child that cannot go.
    Load("<!DOCTYPE r [<!ENTITY ext SYSTEM 'ext.xml'>]><r>&ext;</r>");
    CXMLNode documentNode = Select("/");
    CXMLNode doctype = documentNode.GetChilds().GetItem("r");  // it comes first and bears the root's name
    // Searching backwards from position 0 can match only at the very start, so 0 means that the
    // markup begins with the declaration.
    ASSERT_EQ(0, XmlOf(doctype).rfind("<!DOCTYPE r", 0));
    const std::string before = XmlOf(doc);
    {
        NothingPrinted quiet;
        // Removal is tried both ways, through the node itself and through its parent, and both
        // must raise.
        EXPECT_THROW(doctype.Remove(), _com_error);
        EXPECT_THROW(documentNode.RemoveChild(doctype), _com_error);
        // Succeeds although the declaration stays, because only child elements are to be removed
        // and the declaration is not one.
        EXPECT_EQ(1, documentNode.RemoveChilds());  // removes the root element only
    }
    // Lets go of the handle first, so what follows shows that the declaration is held by the
    // document and not by this variable.
    doctype = CXMLNode();
    // A new root can be created because the old one was removed above.
    EXPECT_FALSE(doc.CreateRoot("r", "").IsNull());
    EXPECT_EQ(0, XmlOf(doc).rfind("<!DOCTYPE r", 0));
    EXPECT_EQ(before.substr(0, before.find("<r>")), XmlOf(doc).substr(0, XmlOf(doc).find("<r>")));
}

TEST_F(Children, RemoveChildsRemovesEveryElementAndKeepsTheRest) {
    struct Row {
        const char* name;
        const char* xml;
        const char* after;
    } rows[] = {
        {"text and three elements", "<r>t<a/><b>x</b><c/></r>", "<r>t</r>"},
        {"elements between texts", "<r><a/>one<b/>two<c/></r>", "<r>onetwo</r>"},
        {"comments and cdata stay", "<r><!--c--><a/><![CDATA[d]]><b/></r>", "<r><!--c--><![CDATA[d]]></r>"},
        {"no child elements: nothing changes", "<r>t<!--c--></r>", "<r>t<!--c--></r>"},
        {"empty", "<r/>", "<r/>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load(row.xml);
        // The result is 1 even in the rows without child elements: having nothing to remove counts
        // as success. In the second row the texts around the removed elements end up next to each
        // other and are written as "onetwo".
        EXPECT_EQ(1, Root().RemoveChilds());
        EXPECT_EQ(row.after, XmlOf(Root()));
        EXPECT_EQ(0, Root().HasChilds());
    }
}

TEST_F(Children, RemoveChildsKeepsTheTextAndTheHandlesOnRemovedChildren) {
    Load("<r>keep<a id='1'/><b><g/></b><c/></r>");
    CXMLNode b = Root().GetChild("b");
    // Taken before the removal, to see that a handle deep inside a removed branch stays usable.
    CXMLNode g = b.GetChild("g");
    ASSERT_EQ(1, Root().RemoveChilds());
    EXPECT_EQ(0, Root().HasChilds());
    EXPECT_EQ("keep", ValueOf(Root()));
    EXPECT_EQ("<b><g/></b>", XmlOf(b));
    // Only the link between b and the root is cut. Inside the branch g keeps its parent b, while b
    // has none.
    EXPECT_EQ("b", NameOf(g.GetParent()));
    EXPECT_EQ(1, b.GetParent().IsNull());
}

TEST_F(Children, RemoveChildsOnOtherKindsOfNode) {
    Load("<?pi d?><r id='1'>t</r>");
    // A text or attribute node has no child elements, and the call reports success just as it does
    // on an empty element.
    EXPECT_EQ(1, Select("/r/text()").RemoveChilds());
    EXPECT_EQ(1, Select("/r/@id").RemoveChilds());
    EXPECT_EQ(1, Select("/").RemoveChilds());  // the root element is the document's one child element
    // The document is still open but has no root element, so Root() gives a null handle; the
    // processing instruction is not an element and remains in the output.
    EXPECT_EQ(1, Root().IsNull());
    EXPECT_EQ("<?pi d?>\n", XmlOf(doc));
}

}  // namespace
