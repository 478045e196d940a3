// What the fault-injection build lets a test reach without gigabytes or a
// file system that lacks O_TMPFILE: markup at the size no host string or
// file may hold (lowered from 2 GiB here), a decoded internal subset longer
// than the parser reads ahead of itself (lowered from 64 MB), and saves
// through a named temporary file.
#include <gtest/gtest.h>

#include <string>

#include "Korvan.h"
#include "engine/SizeLimits.h"
#include "engine/files/Files.h"
#include "support/TestFiles.h"

namespace engine = korvan::engine;
using korvan_test::ListDir;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::WriteFile;

namespace {

class MarkupLimit : public ::testing::Test {
protected:
    void TearDown() override { engine::SetMaxMarkupBytes(0); }
};

const char kOld[] = "<old/>\n";

// At the limit the markup is handed over and saved; one byte less and
// GetXML (of the document and of a node) and Save return 0, never 1 with
// an empty or cut text, and the old file stays.
TEST_F(MarkupLimit, MarkupBeyondItIsRefusedNotCut) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(("<r>" + std::string(5000, 'x') + "</r>").c_str()));
    CString whole;
    ASSERT_EQ(1, doc.GetXML(whole));
    const size_t size = static_cast<size_t>(whole.GetLength());
    CXMLNode root = doc.GetRoot();
    CString rootXml;
    ASSERT_EQ(1, root.GetXML(rootXml));
    TempDir dir;
    const std::string path = dir / "doc.xml";

    engine::SetMaxMarkupBytes(size);
    CString text = "sentinel";
    EXPECT_EQ(1, doc.GetXML(text));
    EXPECT_EQ(size, static_cast<size_t>(text.GetLength()));
    EXPECT_EQ(1, doc.SaveAs(path.c_str()));
    EXPECT_EQ(std::string(whole.GetString()), ReadFile(path));

    WriteFile(path, kOld);
    engine::SetMaxMarkupBytes(size - 1);
    text = "sentinel";
    EXPECT_EQ(0, doc.GetXML(text));
    EXPECT_EQ(0, text.GetLength());
    EXPECT_EQ(0, doc.SaveAs(path.c_str()));
    EXPECT_EQ(kOld, ReadFile(path));
    EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(dir.path()));

    engine::SetMaxMarkupBytes(static_cast<size_t>(rootXml.GetLength()) - 1);
    text = "sentinel";
    EXPECT_EQ(0, root.GetXML(text));
    EXPECT_EQ(0, text.GetLength());
}

class NamedTemporaryFiles : public ::testing::Test {
protected:
    void SetUp() override { engine::UseNamedTemporaryFiles(true); }
    void TearDown() override { engine::UseNamedTemporaryFiles(false); }
};

// The temporary name is cut to fit beside the longest target name, and
// nothing of it is left after a save or a failed one.
TEST_F(NamedTemporaryFiles, LongestNamesSaveAndNothingIsLeftBehind) {
    TempDir dir;
    const long longest = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    for (long length : {longest - 14, longest}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(static_cast<size_t>(length) - 4, 'n') + ".xml";
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML("<first/>"));
        EXPECT_EQ(1, doc.SaveAs((dir / name).c_str()));
        ASSERT_EQ(1, doc.OpenXML("<second/>"));
        EXPECT_EQ(1, doc.SaveAs((dir / name).c_str()));
        EXPECT_EQ("<second/>\n", ReadFile(dir / name));
        EXPECT_EQ((std::set<std::string>{name}), ListDir(dir.path()));
        ::unlink((dir / name).c_str());
    }
    engine::SetMaxMarkupBytes(4);
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<too-large/>"));
    EXPECT_EQ(0, doc.SaveAs((dir / "doc.xml").c_str()));
    engine::SetMaxMarkupBytes(0);
    EXPECT_EQ((std::set<std::string>{}), ListDir(dir.path()));
}

class SubsetReadAhead : public ::testing::Test {
protected:
    void SetUp() override { engine::SetMaxSubsetReadAhead(100); }
    void TearDown() override { engine::SetMaxSubsetReadAhead(0); }
};

// A subset the parser decodes (here UTF-16) and lets go of part of before it
// can be kept, being longer than the read-ahead: its declarations are
// written one by one, the notations sorted by name, the same in every run
// although libxml2 keeps them in a hash table with a random seed; and the
// document reads back the same.
TEST_F(SubsetReadAhead, NotationsOfASubsetNotKeptGoOutSortedByName) {
    const std::string text = "<!DOCTYPE d [<!NOTATION zeta SYSTEM 'z'><!NOTATION alpha SYSTEM 'a'>" +
                             std::string(5000, ' ') + "<!NOTATION mu SYSTEM 'm'>]>\n<d/>\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : text) utf16 += std::string{c, '\0'};
    TempDir dir;
    WriteFile(dir / "notations.xml", utf16);
    std::string first;
    for (int run = 0; run < 8; ++run) {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.Open((dir / "notations.xml").c_str())) << doc.GetLastError().GetString();
        CString xml;
        ASSERT_EQ(1, doc.GetXML(xml));
        const std::string markup = xml.GetString();
        size_t alpha = markup.find("NOTATION alpha"), mu = markup.find("NOTATION mu"),
               zeta = markup.find("NOTATION zeta");
        EXPECT_TRUE(alpha < mu && mu < zeta) << markup;
        if (run == 0) first = markup;
        EXPECT_EQ(first, markup);
        if (run == 0) {
            ASSERT_EQ(1, doc.SaveAs((dir / "saved.xml").c_str()));
            CXMLDocment back;
            ASSERT_EQ(1, back.Open((dir / "saved.xml").c_str())) << back.GetLastError().GetString();
            CString again;
            ASSERT_EQ(1, back.GetXML(again));
            EXPECT_EQ(markup, std::string(again.GetString()));
        }
    }
}

}  // namespace
