// XPath's id() across edits. An attribute is an ID when it is xml:id or when
// the document type declares it of type ID; id() finds the element that
// carries the value now, never one that has been edited away, removed or
// freed. Every row holds handles on the element, its ID attribute and the
// attribute's text across the edit, reads through them afterwards, and asks
// id() again once the handles are gone (when a detached branch is freed).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "Korvan.h"
#include "support/ChildProcess.h"
#include "support/Sanitizers.h"
#include "support/TestFiles.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::ItemNames;
using korvan_test::NameOf;
using korvan_test::Str;
using korvan_test::XmlOf;

constexpr bool kSanitized = korvan_test::kUnderAddressSanitizer;

struct IdKind {
    const char* name;
    const char* xml;        // <e> carries ID 'a', <f> ID 'b', <g> an ID attribute name but no value
    const char* attribute;  // the ID attribute's name
};

const IdKind kKinds[] = {
    {"XmlId", "<r><e xml:id='a'>t</e><f xml:id='b'/><g/></r>", "xml:id"},
    {"DeclaredId",
     "<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED><!ATTLIST f id ID #IMPLIED><!ATTLIST g id ID #IMPLIED>]>"
     "<r><e id='a'>t</e><f id='b'/><g/></r>",
     "id"},
};

struct Held {
    CXMLDocment& doc;
    const char* attribute;
    CXMLNode root, e, g, idAttribute, idText;
};

struct EditRow {
    const char* name;
    std::function<void(Held&)> edit;
    const char* a;  // what id('a') names afterwards
    const char* b;  // id('b')
    const char* z;  // id('z')
};

void PrintTo(const EditRow& row, std::ostream* out) { *out << row.name; }

const EditRow kEdits[] = {
    {"SetAttributeChangesTheValue", [](Held& h) { EXPECT_EQ(1, h.e.SetAttribute(h.attribute, "z")); }, "", "f", "e"},
    {"AddAttributeReplacesIt", [](Held& h) { EXPECT_EQ(1, h.e.AddAttribute(h.attribute, "z")); }, "", "f", "e"},
    {"SetValueOnTheAttributeNode", [](Held& h) { EXPECT_EQ(1, h.idAttribute.SetValue("z")); }, "", "f", "e"},
    {"RemoveTheAttributesText", [](Held& h) { EXPECT_EQ(1, h.idText.Remove()); }, "", "f", ""},
    {"DelAttribute", [](Held& h) { EXPECT_EQ(1, h.e.DelAttribute(h.attribute)); }, "", "f", ""},
    {"DelAttributes", [](Held& h) { EXPECT_EQ(1, h.e.DelAttributes()); }, "", "f", ""},
    {"RemoveTheElement", [](Held& h) { EXPECT_EQ(1, h.e.Remove()); }, "", "f", ""},
    {"RemoveChildFromTheParent", [](Held& h) { EXPECT_EQ(1, h.root.RemoveChild(h.e)); }, "", "f", ""},
    {"RemoveChildsOfTheParent", [](Held& h) { EXPECT_EQ(1, h.root.RemoveChilds()); }, "", "", ""},
    {"ClearTheDocument", [](Held& h) { EXPECT_EQ(1, h.doc.Clear()); }, "", "", ""},
    {"ChangeTheValueThenRemoveTheElement",
     [](Held& h) {
         EXPECT_EQ(1, h.e.SetAttribute(h.attribute, "z"));
         EXPECT_EQ(1, h.e.Remove());
     },
     "", "f", ""},
    {"ChangeTheAttributeNodeThenRemoveTheElement",
     [](Held& h) {
         EXPECT_EQ(1, h.idAttribute.SetValue("z"));
         EXPECT_EQ(1, h.root.RemoveChild(h.e));
     },
     "", "f", ""},
    {"TheValueMovesToAnotherElement",
     [](Held& h) {
         EXPECT_EQ(1, h.e.SetAttribute(h.attribute, "z"));
         EXPECT_EQ(1, h.g.SetAttribute(h.attribute, "a"));
     },
     "g", "f", "e"},
    {"AnotherElementTakesTheValueOfARemovedOne",
     [](Held& h) {
         EXPECT_EQ(1, h.g.SetAttribute(h.attribute, "a"));  // a duplicate until <e> goes
         EXPECT_EQ(1, h.e.Remove());
     },
     "g", "f", ""},
};

std::string Found(CXMLDocment& doc, const char* value) {
    return ItemNames(doc.SelectNodes(CString("id('") + value + "')"));
}

class IdsAcrossEdits : public ::testing::TestWithParam<std::tuple<IdKind, EditRow>> {};

TEST_P(IdsAcrossEdits, IdFindsWhatTheTreeHoldsNow) {
    const IdKind& kind = std::get<0>(GetParam());
    const EditRow& row = std::get<1>(GetParam());
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(kind.xml));
    ASSERT_EQ("e", Found(doc, "a")) << "the document's IDs are not seen at all";
    {
        Held held{doc, kind.attribute, doc.GetRoot(), {}, {}, {}, {}};
        held.e = held.root.GetChild("e");
        held.g = held.root.GetChild("g");
        held.idAttribute = doc.SelectSingleNode(CString("/r/e/@") + kind.attribute);
        ASSERT_FALSE(held.idAttribute.IsNull());
        held.idText = held.idAttribute.GetChilds().GetItem("#text");
        ASSERT_FALSE(held.idText.IsNull());

        row.edit(held);
        EXPECT_EQ(row.a, Found(doc, "a"));
        EXPECT_EQ(row.b, Found(doc, "b"));
        EXPECT_EQ(row.z, Found(doc, "z"));
        // The held handles still read their nodes, attached or not.
        EXPECT_EQ("e", NameOf(held.e));
        EXPECT_EQ(kind.attribute, NameOf(held.idAttribute));
        EXPECT_FALSE(XmlOf(held.e).empty());
    }
    // The handles are gone, and with them any branch the edit detached.
    EXPECT_EQ(row.a, Found(doc, "a"));
    EXPECT_EQ(row.b, Found(doc, "b"));
    EXPECT_EQ(row.z, Found(doc, "z"));
    // Asked once for every element, in a predicate.
    EXPECT_EQ(row.a, ItemNames(doc.SelectNodes("//*[count(id('a') | .) = count(id('a'))]")));
    CString xml;
    EXPECT_EQ(1, doc.GetXML(xml));
}

INSTANTIATE_TEST_SUITE_P(Edits, IdsAcrossEdits,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kEdits)),
                         [](const ::testing::TestParamInfo<IdsAcrossEdits::ParamType>& tested) {
                             return std::string(std::get<0>(tested.param).name) + "_" + std::get<1>(tested.param).name;
                         });

// id() takes a node-set too: the IDs in each node's string value, several
// to a value. Duplicates and unknown IDs add nothing.
TEST(Ids, ArgumentsAsXPathDefinesThem) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<!DOCTYPE r [<!ATTLIST x ref CDATA #IMPLIED>]>"
                             "<r><x ref=' b  a\tq '/><e xml:id='a'/><f xml:id='b'/></r>"));
    EXPECT_EQ("e,f", ItemNames(doc.SelectNodes("id(//x/@ref)")));
    EXPECT_EQ("e,f", ItemNames(doc.SelectNodes("id('a b a nothing')")));
    EXPECT_EQ("", ItemNames(doc.SelectNodes("id('')")));
    EXPECT_TRUE(doc.SelectNodes("id()").IsNull()) << "id() takes exactly one argument";
}

// Elements created through the library take part like parsed ones.
TEST(Ids, AttributesSetByTheHostCount) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r/>"));
    CXMLNode child = doc.GetRoot().AddChild("c", "");
    ASSERT_EQ(1, child.SetAttribute("xml:id", "n1"));
    EXPECT_EQ("c", ItemNames(doc.SelectNodes("id('n1')")));
    ASSERT_EQ(1, child.Remove());
    EXPECT_EQ("", ItemNames(doc.SelectNodes("id('n1')")));
}

// Many IDs cost what many attributes cost. Each document here has 200000
// elements with an ID-like attribute; opened, saved, saved elsewhere and
// reopened in a child under a watchdog, far above what the work needs even
// under the sanitizers, so that work growing faster than the document fails
// the test instead of stalling the run. (libxml2's own ID tables once made
// this minutes of work.)
struct ManyRow {
    const char* name;
    const char* doctype;
    const char* attribute;
    bool distinct;  // each element's value its own name, so id() finds it
    bool names;     // the values are names ("i7"), not numbers ("7")
};
void PrintTo(const ManyRow& row, std::ostream* out) { *out << row.name; }

const ManyRow kMany[] = {
    {"XmlIds", "", "xml:id", true, true},
    {"DeclaredIds", "<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED>]>", "id", true, true},
    {"DeclaredIdRefs", "<!DOCTYPE r [<!ATTLIST e ref IDREF #IMPLIED>]>", "ref", true, true},
    {"OneXmlIdRepeated", "", "xml:id", false, true},
    {"XmlIdsThatAreNoNames", "", "xml:id", true, false},
};

constexpr int kManyElements = 200000;
constexpr unsigned kManyWatchdogSeconds = 120;

class ManyIds : public ::testing::TestWithParam<ManyRow> {};

// The child's exit code names the first step that went wrong.
TEST_P(ManyIds, OpenSaveAndReopenUnderAWatchdog) {
    const ManyRow& row = GetParam();
    korvan_test::TempDir dir;
    const std::string path = dir / "many.xml", copy = dir / "copy.xml";
    {
        std::ofstream out(path);
        out << row.doctype << "<r>";
        for (int i = 0; i < kManyElements; ++i)
            out << "<e " << row.attribute << "='" << (row.names ? "i" : "") << (row.distinct ? i : 0) << "'/>";
        out << "</r>";
    }
    const std::string last = std::string(row.names ? "i" : "") + std::to_string(kManyElements - 1);
    const std::string lookup = "id('" + last + "')";
    const bool found = row.distinct && std::string(row.attribute) != "ref";
    int code = korvan_test::InChild([&] {
        if (!kSanitized) {
            rlimit cap{rlim_t{2} << 30, rlim_t{2} << 30};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        ::alarm(kManyWatchdogSeconds);
        CXMLDocment doc;
        if (doc.Open(path.c_str()) != 1) return 10;
        if (doc.SelectSingleNode(lookup.c_str()).IsNull() == found) return 11;
        if (doc.Save() != 1) return 12;
        if (doc.SaveAs(copy.c_str()) != 1) return 13;
        CXMLDocment back;
        if (back.Open(copy.c_str()) != 1) return 14;
        if (back.SelectNodes("/r/e").GetCount() != kManyElements) return 15;
        if (back.SelectSingleNode(lookup.c_str()).IsNull() == found) return 16;
        return 0;
    });
    EXPECT_EQ(0, code) << "10 open, 11 id(), 12 save, 13 save as, 14 reopen, 15 count, 16 id() again; " << 128 + SIGALRM
                       << " the watchdog";
}

INSTANTIATE_TEST_SUITE_P(Documents, ManyIds, ::testing::ValuesIn(kMany),
                         [](const ::testing::TestParamInfo<ManyRow>& tested) {
                             return std::string(tested.param.name);
                         });

}  // namespace
