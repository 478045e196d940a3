// Attributes of an element: adding, replacing, removing, counting and reading
// by position and by name, with the out-arguments each operation empties or
// leaves alone.
#include <gtest/gtest.h>

#include <string>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::AttributeOf;
using korvan_test::NothingPrinted;
using korvan_test::Str;
using korvan_test::TreeTest;
using korvan_test::XmlOf;

// Tests on this fixture run once and cover a single operation or reading; those on
// AttributeWriters run once for each row of kWriters. Both work the same way: Load supplies the
// markup, Root or Select picks a node, and the checks combine the return value, the out-arguments
// and the serialised text, since no one of them shows every effect.
class Attributes : public TreeTest {};

// AddAttribute and SetAttribute reach the same outcome by different engine
// paths; every rule that holds for both is run over both.
struct Writer {
    // Used as the suffix of the generated test names, so it must be unique among the rows and hold
    // only letters, digits and underscores.
    const char* name;
    // A method needs exactly this signature to be listed; with overloads, this type is what
    // selects the one to point at.
    int (CXMLNode::*write)(CString, CString);
};
// Each row runs all the TEST_P cases below against one more method, so a row belongs here only if
// that method keeps all their rules.
const Writer kWriters[] = {{"AddAttribute", &CXMLNode::AddAttribute}, {"SetAttribute", &CXMLNode::SetAttribute}};

class AttributeWriters : public TreeTest, public ::testing::WithParamInterface<Writer> {
protected:
    // The outer parentheses are required because a call binds tighter than .* does. The node is
    // passed by value, yet the tests see the edit through Root(), as a node object is a handle on
    // the tree.
    int Write(CXMLNode node, const char* name, const char* value) { return (node.*GetParam().write)(name, value); }
};

TEST(NullNodeAttributes, AnswerWithoutRaising) {
    NothingPrinted quiet;
    CXMLNode null;
    // A null node answers -1, which keeps it apart from the 0 of an element without attributes or
    // of a node that is no element.
    EXPECT_EQ(-1, null.GetAttributeCount());
    EXPECT_EQ(0, null.AddAttribute("a", "1"));
    EXPECT_EQ(0, null.SetAttribute("a", "1"));
    EXPECT_EQ(0, null.DelAttribute("a"));
    EXPECT_EQ(0, null.DelAttributes());
    // The two readers treat a failure differently: by name the out-argument keeps its content, by
    // position both are emptied. The starting texts make either outcome visible.
    CString value("kept");
    EXPECT_EQ(0, null.GetAttribute("a", value));
    EXPECT_EQ("kept", Str(value));
    for (int32_t index : {0, -1}) {
        CString name("emptied"), text("emptied");
        EXPECT_EQ(0, null.GetAttribute(index, name, text));
        EXPECT_EQ("", Str(name));
        EXPECT_EQ("", Str(text));
    }
}

// The serialised text guards the order: a writer that removed a and appended it again would still
// pass the count and value checks, but would put b first.
TEST_P(AttributeWriters, ReplacingKeepsOneAttributeInItsPlace) {
    Load("<e a='1' b='x'/>");
    EXPECT_EQ(1, Write(Root(), "a", "2"));
    EXPECT_EQ(2, Root().GetAttributeCount());
    EXPECT_EQ("2", AttributeOf(Root(), "a"));
    EXPECT_EQ("<e a=\"2\" b=\"x\"/>", XmlOf(Root()));
    EXPECT_EQ(1, Write(Root(), "a", "3"));  // and again
    EXPECT_EQ("<e a=\"3\" b=\"x\"/>", XmlOf(Root()));
}

TEST_P(AttributeWriters, NewNameIsAddedAfterTheOthers) {
    Load("<e a='1'/>");
    EXPECT_EQ(1, Write(Root(), "n", "v"));
    EXPECT_EQ(2, Root().GetAttributeCount());
    EXPECT_EQ("v", AttributeOf(Root(), "n"));
    CString name, value;
    // With two attributes, index 1 is the last, so finding n there proves it was put after a.
    ASSERT_EQ(1, Root().GetAttribute(1, name, value));
    EXPECT_EQ("n", Str(name));
    // An empty value still creates an attribute; the final text comparison proves it is present.
    EXPECT_EQ(1, Write(Root(), "empty", ""));
    EXPECT_EQ("", AttributeOf(Root(), "empty"));
    EXPECT_EQ("<e a=\"1\" n=\"v\" empty=\"\"/>", XmlOf(Root()));
}

TEST_P(AttributeWriters, ValuesAreStoredExactlyAndReadBack) {
    // Values are plain text, not markup: the &amp; in the first one is five literal characters,
    // whose ampersand must itself be escaped on output to survive. Tab, line feed and carriage
    // return need character references, because a parser turns literal ones in an attribute into
    // spaces.
    const char* values[] = {"a &amp; b",          "<>&\"'",
                            "tab\tnew\nline\rcr", "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9",
                            "\xF0\x9F\x98\x80",   " lead and trail "};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // A new tree for each value makes every write an addition rather than a replacement.
        Load("<e/>");
        ASSERT_EQ(1, Write(Root(), "v", value));
        EXPECT_EQ(value, AttributeOf(Root(), "v"));
        CXMLDocment reread;
        // Reading from the same tree cannot reveal an escaping mistake; parsing the serialised
        // text again does.
        ASSERT_EQ(1, reread.OpenXML(XmlOf(doc).c_str()));
        EXPECT_EQ(value, AttributeOf(reread.GetRoot(), "v"));
    }
}

TEST_P(AttributeWriters, RefusedNamesReturnZeroWithoutRaising) {
    const char* names[] = {"", "a b", " a", "1a", "-a", "xmlns", "xmlns:p", "a:b", "p:b", ":a", "a:", "a=", "a\x01"};
    for (const char* name : names) {
        SCOPED_TRACE(std::string("'") + name + "'");
        // The prefix p is declared here, so p:b is refused although its prefix is bound, while a:b
        // covers a prefix that is not.
        Load("<e xmlns:p='urn:p' a='1'/>");
        const std::string before = XmlOf(doc);
        NothingPrinted quiet;
        EXPECT_EQ(0, Write(Root(), name, "v"));
        EXPECT_EQ(1, Root().GetAttributeCount());
        // Namespace declarations are not counted as attributes, so a stray one would show only in
        // the full text.
        EXPECT_EQ(before, XmlOf(doc));
    }
}

TEST_P(AttributeWriters, RefusedValuesAddNothingAndKeepTheOldValue) {
    // The long ones hide the character among words of allowed text, tab,
    // line feed and carriage return included.
    const char* values[] = {
        "\x01", "a\x02z", "\x1F", "\x0B", "\xEF\xBF\xBE", "abcdefg\x1Fhijklmnop", "a\tb\nc\rdefghijkl\x01mnop"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        Load("<e a='1'/>");
        NothingPrinted quiet;
        // The first write tries a new name, the second an existing one: a refusal must neither
        // leave an n without its value nor clear the old a.
        EXPECT_EQ(0, Write(Root(), "n", value));
        EXPECT_EQ(0, Write(Root(), "a", value));
        EXPECT_EQ("<e a=\"1\"/>", XmlOf(Root()));
    }
}

TEST_P(AttributeWriters, TheXmlPrefixIsAlwaysBound) {
    Load("<e/>");
    ASSERT_EQ(1, Write(Root(), "xml:lang", "en"));
    EXPECT_EQ("en", AttributeOf(Root(), "xml:lang"));
    CXMLDocment reread;
    ASSERT_EQ(1, reread.OpenXML(XmlOf(doc).c_str()));
    CString name, value;
    // Nothing in the markup declares xml, which XML binds by itself. Reading by position shows
    // that the name comes back with its prefix.
    ASSERT_EQ(1, reread.GetRoot().GetAttribute(0, name, value));
    EXPECT_EQ("xml:lang", Str(name));
    EXPECT_EQ("en", Str(value));
}

TEST_P(AttributeWriters, NodesThatAreNotElementsAreRefused) {
    struct Row {
        const char* name;
        const char* expression;
    } rows[] = {
        {"text", "/e/text()"},
        {"comment", "/e/comment()"},
        {"attribute", "/e/@a"},
        {"document", "/"},
        {"instruction", "/e/processing-instruction()"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Holds one node for each expression above, and is loaded afresh so that a row cannot be
        // affected by the one before.
        Load("<e a='1'>t<!--c--><?pi d?></e>");
        CXMLNode node = Select(row.expression);
        ASSERT_FALSE(node.IsNull());
        NothingPrinted quiet;
        EXPECT_EQ(0, Write(node, "n", "v"));
        // The name a exists on the element, so a write that slipped from the document, a child or
        // the attribute itself to that element would change the text checked next.
        EXPECT_EQ(0, Write(node, "a", "v"));
        EXPECT_EQ("<e a=\"1\">t<!--c--><?pi d?></e>", XmlOf(Root()));
    }
}

// The generator yields names such as Both/AttributeWriters.TheXmlPrefixIsAlwaysBound/AddAttribute,
// so a failure tells which method broke the rule.
INSTANTIATE_TEST_SUITE_P(Both, AttributeWriters, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& tested) { return std::string(tested.param.name); });

TEST_F(Attributes, NodesThatAreNotElementsHaveNoAttributes) {
    struct Row {
        const char* name;
        const char* expression;
    } rows[] = {
        {"text", "/e/text()"},
        {"comment", "/e/comment()"},
        {"attribute", "/e/@a"},
        {"document", "/"},
        {"instruction", "/e/processing-instruction()"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load("<e a='1'>t<!--c--><?pi d?></e>");
        CXMLNode node = Select(row.expression);
        ASSERT_FALSE(node.IsNull());
        NothingPrinted quiet;
        EXPECT_EQ(0, node.DelAttribute("a"));
        EXPECT_EQ(0, node.DelAttributes());
        EXPECT_EQ(0, node.GetAttributeCount());
        CString name("emptied"), value("kept");
        EXPECT_EQ(0, node.GetAttribute(0, name, value));
        EXPECT_EQ("", Str(name));
        // The read by position also took value as an out-argument, so it is filled again before
        // testing that a failed read by name leaves it alone.
        value = "kept";
        EXPECT_EQ(0, node.GetAttribute("a", value));
        EXPECT_EQ("kept", Str(value));
        EXPECT_EQ("<e a=\"1\">t<!--c--><?pi d?></e>", XmlOf(Root()));
    }
}

TEST_F(Attributes, ByPositionInDocumentOrder) {
    Load("<e id='7' xmlns:p='urn:p' p:x='8' last='9'/>");
    EXPECT_EQ(3, Root().GetAttributeCount());  // the namespace declaration is not an attribute here
    struct Row {
        int32_t index;
        int result;
        const char* name;
        const char* value;
    } rows[] = {
        {0, 1, "id", "7"}, {1, 1, "p:x", "8"}, {2, 1, "last", "9"}, {3, 0, "", ""}, {5, 0, "", ""}, {-1, 0, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        // Filled beforehand so that an emptied argument can be told from one never written.
        CString name("previous"), value("previous");
        EXPECT_EQ(row.result, Root().GetAttribute(row.index, name, value));
        EXPECT_EQ(row.name, Str(name));
        EXPECT_EQ(row.value, Str(value));
    }
}

TEST_F(Attributes, ByNameWritesTheValueOnlyWhenFound) {
    Load("<e id='7' xmlns:p='urn:p' p:x='8' empty=''/>");
    struct Row {
        const char* name;
        int result;
        const char* value;
    } rows[] = {
        {"id", 1, "7"},         {"p:x", 1, "8"},
        {"x", 0, "untouched"},  {"empty", 1, ""},
        {"ID", 0, "untouched"}, {"missing", 0, "untouched"},
        {"", 0, "untouched"},   {"xmlns:p", 0, "untouched"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Tells the two kinds of empty result apart: the attribute named empty returns 1 and
        // overwrites this with "", while x, which lacks the prefix of p:x, returns 0 and leaves
        // it.
        CString value("untouched");
        EXPECT_EQ(row.result, Root().GetAttribute(row.name, value));
        EXPECT_EQ(row.value, Str(value));
    }
}

// The library creates no attribute with a prefix other than xml:, but one
// that is already there (found by its name as GetName gives it) takes a new
// value from SetAttribute, which replaces values in place; AddAttribute makes
// a new attribute each time, and so refuses the name.
TEST_F(Attributes, APrefixedAttributeAlreadyThereTakesANewValueFromSetAttributeOnly) {
    // The declaration sits on the parent, so the text of e alone does not contain it; the reread
    // below therefore takes the whole document.
    Load("<r xmlns:p='urn:p'><e p:a='1'/></r>");
    CXMLNode e = Root().GetChild("e");
    NothingPrinted quiet;
    EXPECT_EQ(0, e.AddAttribute("p:a", "2"));
    EXPECT_EQ("<e p:a=\"1\"/>", XmlOf(e));
    EXPECT_EQ(1, e.SetAttribute("p:a", "3"));
    EXPECT_EQ("<e p:a=\"3\"/>", XmlOf(e));
    EXPECT_EQ(0, e.SetAttribute("p:b", "4"));  // no such attribute: refused, as a new one
    EXPECT_EQ(1, e.GetAttributeCount());
    CXMLDocment reread;
    ASSERT_EQ(1, reread.OpenXML(XmlOf(doc).c_str()));
    EXPECT_EQ("3", AttributeOf(reread.SelectSingleNode("/r/e"), "p:a"));
    EXPECT_EQ(0, reread.SelectSingleNode("/r/e/@*[namespace-uri() = 'urn:p']").IsNull());  // still in its namespace
}

TEST_F(Attributes, ReferencesInParsedValuesAreExpanded) {
    // Covers a predefined entity, a character reference and an entity declared in the internal
    // subset; ent stands for ity, so the value ends in that text.
    Load("<!DOCTYPE e [<!ENTITY ent 'ity'>]><e v='a &amp; &#x4E2D; &ent;'/>");
    EXPECT_EQ("a & \xE4\xB8\xAD ity", AttributeOf(Root(), "v"));
}

TEST_F(Attributes, DelAttributesRemovesThemAll) {
    struct Row {
        const char* name;
        const char* xml;
    } rows[] = {
        {"three attributes", "<e a='1' b='2' c='3'/>"},
        {"none", "<e/>"},
        {"prefixed ones", "<e xmlns:p='urn:p' p:a='1' xml:lang='en' b='2'/>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load(row.xml);
        // Returns 1 even for the element that had none: the result says the node was accepted, not
        // that something was removed.
        EXPECT_EQ(1, Root().DelAttributes());
        EXPECT_EQ(0, Root().GetAttributeCount());
        CString name("previous"), value("previous");
        EXPECT_EQ(0, Root().GetAttribute(0, name, value));
    }
}

TEST_F(Attributes, DelAttributeRemovesOneAndIgnoresMissingNames) {
    Load("<e a='1' xmlns:p='urn:p' p:b='2' c='3'/>");
    // A missing name also gives 1, so only the count tells whether an attribute went.
    EXPECT_EQ(1, Root().DelAttribute("missing"));
    EXPECT_EQ(1, Root().DelAttribute("A"));  // names are case-sensitive: nothing removed
    EXPECT_EQ(3, Root().GetAttributeCount());
    EXPECT_EQ(1, Root().DelAttribute("p:b"));
    EXPECT_EQ(1, Root().DelAttribute("a"));
    EXPECT_EQ(1, Root().GetAttributeCount());
    // The declaration of p outlives the last attribute that used it.
    EXPECT_EQ("<e xmlns:p=\"urn:p\" c=\"3\"/>", XmlOf(Root()));
    EXPECT_EQ(1, Root().DelAttribute("a"));  // already gone
}

TEST_F(Attributes, HandleOnARemovedOrReplacedAttributeKeepsIt) {
    Load("<e a='1' b='2'/>");
    // Both handles must be taken before the edits, since afterwards the tree no longer holds these
    // attributes.
    CXMLNode a = Select("/e/@a");
    CXMLNode b = Select("/e/@b");
    ASSERT_EQ(1, Root().DelAttribute("a"));
    // AddAttribute matters here: it makes a new attribute and detaches the old one, whereas
    // SetAttribute would change the value in place, under the handle b.
    ASSERT_EQ(1, Root().AddAttribute("b", "new"));
    EXPECT_EQ("a=\"1\"", XmlOf(a));
    EXPECT_EQ("b=\"2\"", XmlOf(b));
    EXPECT_EQ("<e b=\"new\"/>", XmlOf(Root()));
    // A detached attribute is refused as a child and stays as it was.
    EXPECT_EQ(1, a.AddChild("x", "t").IsNull());
    EXPECT_EQ("a", korvan_test::NameOf(a));
}

TEST_F(Attributes, CountFollowsTheEdits) {
    Load("<e/>");
    CXMLNode e = Root();
    EXPECT_EQ(0, e.GetAttributeCount());
    for (int i = 0; i < 50; ++i) ASSERT_EQ(1, e.SetAttribute(("a" + std::to_string(i)).c_str(), "v"));
    EXPECT_EQ(50, e.GetAttributeCount());
    // Removes a0, a2 and so on up to a48, leaving the 25 odd ones in order; index 24 is then a49,
    // as 2 * 24 + 1 = 49.
    for (int i = 0; i < 50; i += 2) ASSERT_EQ(1, e.DelAttribute(("a" + std::to_string(i)).c_str()));
    EXPECT_EQ(25, e.GetAttributeCount());
    CString name, value;
    ASSERT_EQ(1, e.GetAttribute(24, name, value));
    EXPECT_EQ("a49", Str(name));
}

TEST_F(Attributes, ReadingByPositionFollowsEditsAndOtherElements) {
    Load("<r><e a='1' b='2' c='3' d='4'/><f x='9' y='8'/></r>");
    CXMLNode e = Root().GetChild("e");
    CXMLNode f = Root().GetChild("f");
    auto nameAt = [](CXMLNode node, int32_t index) {
        CString name, value;
        // The result is ignored on purpose: a position past the end empties both strings, so the
        // helper returns just "=".
        node.GetAttribute(index, name, value);
        return Str(name) + "=" + Str(value);
    };
    // The reads jump forwards, backwards and between two elements, so a position remembered from
    // an earlier read must never decide a later answer.
    EXPECT_EQ("c=3", nameAt(e, 2));
    EXPECT_EQ("y=8", nameAt(f, 1));  // another element in between
    EXPECT_EQ("d=4", nameAt(e, 3));
    EXPECT_EQ("a=1", nameAt(e, 0));  // backwards
    EXPECT_EQ("b=2", nameAt(e, 1));
    // Leaves b, c, d, so index 1 now means c where the read just before found b.
    ASSERT_EQ(1, e.DelAttribute("a"));
    EXPECT_EQ("c=3", nameAt(e, 1));  // the position reached before the edit is not reused
    ASSERT_EQ(1, e.SetAttribute("z", "0"));
    EXPECT_EQ(4, e.GetAttributeCount());
    EXPECT_EQ("z=0", nameAt(e, 3));
    ASSERT_EQ(1, e.DelAttributes());
    EXPECT_EQ("=", nameAt(e, 0));
    // Emptying e must not disturb its sibling.
    EXPECT_EQ("x=9", nameAt(f, 0));
}

}  // namespace
