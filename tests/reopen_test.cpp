// A saved file always opens again. libxml2 writes some of what a document
// type declaration brings (namespace declarations given as attribute
// defaults) without checking it against the rules the parser applies when
// reading it back; IDs are checked neither way. A namespace declaration no
// start tag could make is refused when the document is read, as it is in a
// tag; a save whose file would not open again fails, and the old file
// stays. Everything else saves and reopens.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Korvan.h"
#include "support/Strings.h"
#include "support/TestFiles.h"

namespace {

using korvan_test::ListDir;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::WriteFile;
using korvan_test::XmlOf;

struct ReopenRow {
    const char* name;
    const char* xml;
    std::function<void(CXMLDocment&)> edit;  // may be empty
    enum { kSaves, kSaveFails, kLoadFails } outcome;
    // For a refused default: the same declaration written in the start tag,
    // which must be refused with the same code.
    const char* inTag = nullptr;
};
void PrintTo(const ReopenRow& row, std::ostream* out) { *out << row.name; }

class SavedFile : public ::testing::TestWithParam<ReopenRow> {};

const char kOld[] = "<old/>\n";

// 202 of "XML error 202 at line 1, column 11: ...", or -1.
int ErrorCode(CXMLDocment& doc) {
    int code = -1;
    return std::sscanf(Text(doc.GetLastError()).c_str(), "XML error %d", &code) == 1 ? code : -1;
}

TEST_P(SavedFile, OpensAgainOrIsNotWritten) {
    const ReopenRow& row = GetParam();
    TempDir dir;
    const std::string path = dir / "doc.xml";
    WriteFile(path, kOld);
    CXMLDocment doc;
    if (row.outcome == ReopenRow::kLoadFails) {
        EXPECT_EQ(0, doc.OpenXML(row.xml));
        EXPECT_FALSE(doc.GetLastError().IsEmpty());
        WriteFile(dir / "in.xml", row.xml);
        EXPECT_EQ(0, doc.Open((dir / "in.xml").c_str()));
        if (row.inTag) {
            CXMLDocment tag;
            EXPECT_EQ(0, tag.OpenXML(row.inTag));
            EXPECT_EQ(ErrorCode(tag), ErrorCode(doc)) << Text(tag.GetLastError()) << "\n" << Text(doc.GetLastError());
        }
        return;
    }
    ASSERT_EQ(1, doc.OpenXML(row.xml)) << Text(doc.GetLastError());
    if (row.edit) row.edit(doc);
    const int saved = doc.SaveAs(path.c_str());
    EXPECT_EQ(row.outcome == ReopenRow::kSaves ? 1 : 0, saved);
    EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(dir.path()));
    if (saved) {
        CXMLDocment back;
        EXPECT_EQ(1, back.Open(path.c_str())) << Text(back.GetLastError()) << "\n" << ReadFile(path);
    } else {
        EXPECT_EQ(kOld, ReadFile(path));
    }
}

void SetOn(CXMLDocment& doc, const char* element, const char* name, const char* value) {
    EXPECT_EQ(1, doc.GetRoot().GetChild(element).SetAttribute(name, value));
}

void AddTo(CXMLDocment& doc, const char* name) { EXPECT_FALSE(doc.GetRoot().AddChild(name, "").IsNull()); }

const ReopenRow kRows[] = {
    {"DefaultNamespaceAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns CDATA 'urn:x'>]><r><a/></r>", nullptr,
     ReopenRow::kSaves},
    {"PrefixAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'urn:p'>]><r><p:a/></r>", nullptr, ReopenRow::kSaves},
    {"PrefixBoundToNothingAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA ''>]><r/>", nullptr,
     ReopenRow::kLoadFails, "<r xmlns:p=''/>"},
    {"XmlnsPrefixDeclaredAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns:xmlns CDATA 'urn:x'>]><r/>", nullptr,
     ReopenRow::kLoadFails, "<r xmlns:xmlns='urn:x'/>"},
    {"XmlNamespaceAsTheDefaultNamespace",
     "<!DOCTYPE r [<!ATTLIST r xmlns CDATA 'http://www.w3.org/XML/1998/namespace'>]><r/>", nullptr,
     ReopenRow::kLoadFails, "<r xmlns='http://www.w3.org/XML/1998/namespace'/>"},
    {"XmlnsNamespaceAsTheDefaultNamespace",
     "<!DOCTYPE r [<!ATTLIST r xmlns CDATA 'http://www.w3.org/2000/xmlns/'>]><r/>", nullptr, ReopenRow::kLoadFails,
     "<r xmlns='http://www.w3.org/2000/xmlns/'/>"},
    {"PrefixBoundToTheXmlnsNamespace", "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'http://www.w3.org/2000/xmlns/'>]><r/>",
     nullptr, ReopenRow::kLoadFails, "<r xmlns:p='http://www.w3.org/2000/xmlns/'/>"},
    {"PrefixBoundToTheXmlNamespace",
     "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'http://www.w3.org/XML/1998/namespace'>]><r/>", nullptr,
     ReopenRow::kLoadFails, "<r xmlns:p='http://www.w3.org/XML/1998/namespace'/>"},
    {"NamespaceNameWithAnAmpersandAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'a&amp;b'>]><r/>", nullptr,
     ReopenRow::kLoadFails},
    // A prefix must be a name without a colon. The DTD reads attribute names
    // as plain names, and libxml2 binds whatever follows "xmlns:".
    {"PrefixWithAColonAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns:q:a CDATA 'u'>]><r/>", nullptr,
     ReopenRow::kLoadFails, "<r xmlns:q:a='u'/>"},
    {"PrefixStartingWithAColonAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns::a CDATA 'u'>]><r/>", nullptr,
     ReopenRow::kLoadFails, "<r xmlns::a='u'/>"},
    {"EmptyPrefixAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns: CDATA 'u'>]><r/>", nullptr, ReopenRow::kLoadFails,
     "<r xmlns:='u'/>"},
    {"PrefixWithAColonBesideAGoodOne", "<!DOCTYPE r [<!ATTLIST a xmlns:p CDATA 'u' xmlns:p:q CDATA 'v'>]><r><a/></r>",
     nullptr, ReopenRow::kLoadFails},
    // A default for an element the document does not hold loads; the file
    // saved once the host added such an element would not open, and the
    // save fails.
    {"PrefixWithAColonOnAnElementAdded", "<!DOCTYPE r [<!ATTLIST x xmlns:q:a CDATA 'u'>]><r/>",
     [](CXMLDocment& d) { AddTo(d, "x"); }, ReopenRow::kSaveFails},
    {"PrefixBoundToNothingOnAnElementAdded", "<!DOCTYPE r [<!ATTLIST x xmlns:p CDATA ''>]><r/>",
     [](CXMLDocment& d) { AddTo(d, "x"); }, ReopenRow::kSaveFails},
    // An attribute default with a prefix is not applied, but the parser
    // checks it in every start tag of its type, as one written there: its
    // prefix must be bound, and two such names must not come to one.
    {"PrefixedDefault", "<!DOCTYPE r [<!ATTLIST r p:a CDATA 'v'>]><r/>", nullptr, ReopenRow::kLoadFails,
     "<r p:a='v'/>"},
    {"PrefixedDefaultsForOneName",
     "<!DOCTYPE r [<!ATTLIST r p:a CDATA 'v' q:a CDATA 'w'>]><r xmlns:p='urn:s' xmlns:q='urn:s'/>", nullptr,
     ReopenRow::kLoadFails, "<r xmlns:p='urn:s' xmlns:q='urn:s' p:a='v' q:a='w'/>"},
    {"PrefixedDefaultOnAnElementAdded", "<!DOCTYPE r [<!ATTLIST x p:a CDATA 'v'>]><r/>",
     [](CXMLDocment& d) { AddTo(d, "x"); }, ReopenRow::kSaveFails},
    {"PrefixedDefaultOnAnElementAddedWhereItIsBound", "<!DOCTYPE r [<!ATTLIST x p:a CDATA 'v'>]><r xmlns:p='urn:p'/>",
     [](CXMLDocment& d) { AddTo(d, "x"); }, ReopenRow::kSaves},
    {"PrefixedDefaultOnAnElementAddedWithItsDeclaration",
     "<!DOCTYPE r [<!ATTLIST x xmlns:p CDATA 'urn:p' p:a CDATA 'v'>]><r/>", [](CXMLDocment& d) { AddTo(d, "x"); },
     ReopenRow::kSaves},
    {"PrefixedDefaultsForOneNameOnAnElementAdded",
     "<!DOCTYPE r [<!ATTLIST x p:a CDATA 'v' q:a CDATA 'w'>]><r xmlns:p='urn:s' xmlns:q='urn:s'/>",
     [](CXMLDocment& d) { AddTo(d, "x"); }, ReopenRow::kSaveFails},
    // Made, the root declares the default namespace it is in (none), which
    // the default cannot override when the file is read back.
    {"XmlnsNamespaceAsTheDefaultOfARootMade",
     "<!DOCTYPE x [<!ATTLIST x xmlns CDATA 'http://www.w3.org/2000/xmlns/'>]><r/>",
     [](CXMLDocment& d) {
         EXPECT_EQ(1, d.Clear());
         EXPECT_FALSE(d.CreateRoot("x", "").IsNull());
     },
     ReopenRow::kSaves},
    {"PrefixOnAnElementAdded", "<!DOCTYPE r [<!ATTLIST x xmlns:p CDATA 'urn:p'>]><r/>",
     [](CXMLDocment& d) { AddTo(d, "x"); }, ReopenRow::kSaves},
    {"XmlPrefixBoundElsewhereAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns:xml CDATA 'urn:x'>]><r xml:lang='en'/>",
     nullptr, ReopenRow::kLoadFails, "<r xmlns:xml='urn:x' xml:lang='en'/>"},
    {"XmlPrefixBoundElsewhereOnAnElementAdded", "<!DOCTYPE r [<!ATTLIST x xmlns:xml CDATA 'urn:x'>]><r/>",
     [](CXMLDocment& d) { AddTo(d, "x"); }, ReopenRow::kSaveFails},
    {"PrefixWithAColonOnAnElementThatIsNotThere", "<!DOCTYPE r [<!ATTLIST a xmlns:q:a CDATA 'u'>]><r/>", nullptr,
     ReopenRow::kSaves},
    // A repeated ID, or an xml:id that is not a name, breaks a rule of
    // validity, not of well-formedness: the file opens again.
    {"XmlIdsEditedApart", "<r><a xml:id='x'/><b xml:id='y'/></r>", [](CXMLDocment& d) { SetOn(d, "b", "xml:id", "z"); },
     ReopenRow::kSaves},
    {"XmlIdEditedIntoADuplicate", "<r><a xml:id='x'/><b xml:id='y'/></r>",
     [](CXMLDocment& d) { SetOn(d, "b", "xml:id", "x"); }, ReopenRow::kSaves},
    {"XmlIdAddedAsADuplicate", "<r><a xml:id='x'/><b/></r>", [](CXMLDocment& d) { SetOn(d, "b", "xml:id", "x"); },
     ReopenRow::kSaves},
    {"XmlIdAddedToANewDocument", "<r><a/><b/></r>",
     [](CXMLDocment& d) {
         SetOn(d, "a", "xml:id", "x");
         SetOn(d, "b", "xml:id", "x");
     },
     ReopenRow::kSaves},
    {"XmlIdThatIsNotAName", "<r><a xml:id='x'/></r>", [](CXMLDocment& d) { SetOn(d, "a", "xml:id", "1x"); },
     ReopenRow::kSaves},
    {"DeclaredIdEditedIntoADuplicate", "<!DOCTYPE r [<!ATTLIST a id ID #IMPLIED>]><r><a id='x'/><a id='y'/></r>",
     [](CXMLDocment& d) { EXPECT_EQ(1, d.SelectSingleNode("/r/a[2]").SetAttribute("id", "x")); }, ReopenRow::kSaves},
    {"DistinctDeclaredIds", "<!DOCTYPE r [<!ATTLIST a id ID #IMPLIED>]><r><a id='x'/><a id='y'/></r>", nullptr,
     ReopenRow::kSaves},
};

INSTANTIATE_TEST_SUITE_P(Documents, SavedFile, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ReopenRow>& tested) {
                             return std::string(tested.param.name);
                         });

// libxml2 gives an element the namespace declarations its DTD declares as
// attribute defaults when it reads the start tag. An element the host adds
// is declared, as it is made, what it would otherwise gain when read back: a
// default namespace would take it out of no namespace, a prefix would be
// bound where it was not. So the saved file reads back as the document was.
TEST(SavedFile, AnAddedElementReadsBackAsItWasMade) {
    struct Row {
        const char* name;
        const char* xml;
        bool asRoot;  // made by CreateRoot after Clear, else added to the root
    };
    const Row rows[] = {
        {"a default namespace", "<!DOCTYPE r [<!ATTLIST x xmlns CDATA 'urn:d'>]><r/>", false},
        {"a default namespace of nothing", "<!DOCTYPE r [<!ATTLIST x xmlns CDATA ''>]><r/>", false},
        {"a default namespace below another", "<!DOCTYPE r [<!ATTLIST x xmlns CDATA 'urn:d'>]><r xmlns='urn:q'/>",
         false},
        {"a prefix", "<!DOCTYPE r [<!ATTLIST x xmlns:p CDATA 'urn:p'>]><r/>", false},
        {"a prefix bound otherwise above", "<!DOCTYPE r [<!ATTLIST x xmlns:p CDATA 'urn:other'>]><r xmlns:p='urn:p'/>",
         false},
        {"a prefix bound to nothing, bound above", "<!DOCTYPE r [<!ATTLIST x xmlns:p CDATA ''>]><r xmlns:p='urn:p'/>",
         false},
        {"several, in two lists",
         "<!DOCTYPE r [<!ATTLIST x xmlns:a CDATA 'urn:a' xmlns CDATA 'urn:d'><!ATTLIST x xmlns:b CDATA 'urn:b' "
         "xmlns:a CDATA 'urn:second'>]><r/>",
         false},
        {"the root", "<!DOCTYPE x [<!ATTLIST x xmlns CDATA 'urn:d' xmlns:p CDATA 'urn:p'>]><r/>", true},
        {"the prefix xml", "<!DOCTYPE r [<!ATTLIST x xmlns:xml CDATA 'http://www.w3.org/XML/1998/namespace'>]><r/>",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(row.xml)) << Text(doc.GetLastError());
        if (row.asRoot) {
            ASSERT_EQ(1, doc.Clear());
            ASSERT_FALSE(doc.CreateRoot("x", "t").IsNull());
        } else {
            ASSERT_FALSE(doc.GetRoot().AddChild("x", "t").IsNull());
        }
        ASSERT_EQ(1, doc.SaveAs((dir / "doc.xml").c_str()));
        CXMLDocment back;
        ASSERT_EQ(1, back.Open((dir / "doc.xml").c_str())) << Text(back.GetLastError());
        EXPECT_EQ(XmlOf(doc), XmlOf(back));
        EXPECT_FALSE(back.SelectSingleNode("//x[namespace-uri() = '']").IsNull()) << XmlOf(back);
        EXPECT_EQ(doc.SelectNodes("//x/namespace::*").GetCount(), back.SelectNodes("//x/namespace::*").GetCount());
    }
}

// Every namespace declaration a DTD can give as a default, of every kind of
// name and value, and attribute defaults with prefixes, on an element the
// document holds or one the host adds: a document that opens either saves a
// file that opens again to the same markup, or its save fails and the old
// file stays.
TEST(SavedFile, EveryNamespaceDefaultOpensAgainAsSavedOrIsNotWritten) {
    const char* const names[] = {"xmlns",    "xmlns:p",  "xmlns:xml",   "xmlns:xmlns", "xmlns:", "xmlns:q:a",
                                 "xmlns::a", "xmlns:p:", "xmlns:xml:a", "p:a",         "a:",     "xml:lang"};
    const char* const values[] = {"",
                                  "urn:p",
                                  "http://www.w3.org/XML/1998/namespace",
                                  "http://www.w3.org/2000/xmlns/",
                                  "a&amp;b",
                                  "&e;",
                                  " a  b ",
                                  "&#9;x",
                                  "a&#60;b",
                                  "&#x4E2D;",
                                  "a&quot;b'c"};
    const char* const forms[] = {"CDATA", "NMTOKEN", "CDATA #FIXED"};  // NMTOKEN: most values fail the type
    const char* const types[] = {"r", "x", "y"};
    const char* const bodies[] = {"<r/>", "<r xmlns:p='urn:o'/>", "<r xmlns='urn:q'/>", "<r><x/></r>",
                                  "<r xmlns:p='urn:p'><y xmlns='urn:y'/></r>"};
    enum Edit { kNone, kAddToRoot, kAddBelowAChild, kMakeRoot, kEdits };
    TempDir dir;
    const std::string path = dir / "doc.xml";
    int opened = 0;
    for (const char* name : names)
        for (const char* value : values) {
            // The value of a default that declares no namespace goes nowhere.
            if (std::strncmp(name, "xmlns", 5) != 0 && value != values[1]) continue;
            for (const char* form : forms)
                for (const char* type : types)
                    for (const char* body : bodies)
                        for (int edit = kNone; edit < kEdits; ++edit) {
                            const std::string xml = std::string("<!DOCTYPE r [<!ENTITY e 'urn:e'><!ATTLIST ") + type +
                                                    " " + name + " " + form + " '" + value + "'>]>" + body;
                            CXMLDocment doc;
                            if (doc.OpenXML(xml.c_str()) != 1) continue;
                            ++opened;
                            if (edit == kAddToRoot) doc.GetRoot().AddChild("x", "t");
                            if (edit == kAddBelowAChild) {
                                CXMLNode child = doc.SelectSingleNode("/r/*");
                                if (child.IsNull()) continue;
                                child.AddChild("x", "t").AddChild("x", "u");
                            }
                            if (edit == kMakeRoot) {
                                doc.Clear();
                                doc.CreateRoot("x", "t");
                            }
                            WriteFile(path, kOld);
                            SCOPED_TRACE(xml + ", edit " + std::to_string(edit));
                            if (doc.SaveAs(path.c_str()) != 1) {
                                EXPECT_EQ(kOld, ReadFile(path));
                                continue;
                            }
                            CXMLDocment back;
                            ASSERT_EQ(1, back.Open(path.c_str())) << Text(back.GetLastError()) << "\n"
                                                                  << ReadFile(path);
                            EXPECT_EQ(XmlOf(doc), XmlOf(back));
                        }
        }
    EXPECT_GT(opened, 1000);
}

}  // namespace
