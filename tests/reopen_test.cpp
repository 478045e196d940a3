// A saved file always opens again. libxml2 writes some of what a document
// type declaration brings (namespace declarations given as attribute
// defaults) without checking it against the rules the parser applies when
// reading it back; IDs are checked neither way. A namespace declaration no
// start tag could make is refused when the document is read, as it is in a
// tag; a save whose file would not open again fails, and the old file
// stays. Everything else saves and reopens.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Korvan.h"
#include "support/TestFiles.h"

namespace {

using korvan_test::ListDir;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::WriteFile;

struct ReopenRow {
    const char* name;
    const char* xml;
    std::function<void(CXMLDocment&)> edit;  // may be empty
    enum { kSaves, kSaveFails, kLoadFails } outcome;
};
void PrintTo(const ReopenRow& row, std::ostream* out) { *out << row.name; }

class SavedFile : public ::testing::TestWithParam<ReopenRow> {};

const char kOld[] = "<old/>\n";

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

const ReopenRow kRows[] = {
    {"DefaultNamespaceAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns CDATA 'urn:x'>]><r><a/></r>", nullptr,
     ReopenRow::kSaves},
    {"PrefixAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'urn:p'>]><r><p:a/></r>", nullptr, ReopenRow::kSaves},
    {"PrefixBoundToNothingAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA ''>]><r/>", nullptr,
     ReopenRow::kLoadFails},
    {"XmlnsPrefixDeclaredAsADefault", "<!DOCTYPE r [<!ATTLIST r xmlns:xmlns CDATA 'urn:x'>]><r/>", nullptr,
     ReopenRow::kLoadFails},
    {"XmlNamespaceAsTheDefaultNamespace",
     "<!DOCTYPE r [<!ATTLIST r xmlns CDATA 'http://www.w3.org/XML/1998/namespace'>]><r/>", nullptr,
     ReopenRow::kLoadFails},
    {"XmlnsNamespaceAsTheDefaultNamespace",
     "<!DOCTYPE r [<!ATTLIST r xmlns CDATA 'http://www.w3.org/2000/xmlns/'>]><r/>", nullptr, ReopenRow::kLoadFails},
    {"PrefixBoundToTheXmlnsNamespace", "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'http://www.w3.org/2000/xmlns/'>]><r/>",
     nullptr, ReopenRow::kLoadFails},
    {"PrefixBoundToTheXmlNamespace",
     "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'http://www.w3.org/XML/1998/namespace'>]><r/>", nullptr,
     ReopenRow::kLoadFails},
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

}  // namespace
