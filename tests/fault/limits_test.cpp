// What the fault-injection build lets a test reach without gigabytes or a
// file system that lacks O_TMPFILE: markup at the size no host string or
// file may hold (lowered from 2 GiB here), and saves through a named
// temporary file.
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

}  // namespace
