// Opening a document: from a file that is there, from a missing one, from
// text, and from input that is not a well-formed document, with what
// GetLastError says about the last load.
#include <gtest/gtest.h>

#include <string>

#include "Korvan.h"
#include "support/DocumentFiles.h"
#include "support/TreeHelpers.h"

using korvan_test::DocumentFiles;
using korvan_test::kNewDocumentXml;
using korvan_test::ListDir;
using korvan_test::NameOf;
using korvan_test::ReadFile;
using korvan_test::StoredPathName;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::ValueOf;
using korvan_test::WriteFile;
using korvan_test::XmlOf;

namespace {

// ---------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------

TEST(DocumentOpen, MissingFileStartsANewDocumentThatSaveBringsIntoBeing) {
    // The path names a file that does not exist in a fresh directory, so whatever the listings and
    // reads below find was put there by the engine.
    TempDir dir;
    const std::string path = dir / "new.xml";
    CXMLDocment doc;
    EXPECT_EQ(1, doc.Open(path.c_str()));
    EXPECT_EQ(1, doc.IsOpen());
    // The directory is listed before Save is called. An empty listing here and a readable file
    // after Save show that Save, not Open, writes the file.
    EXPECT_TRUE(ListDir(dir.path()).empty()) << "Open created a file";
    CString xml;
    EXPECT_EQ(1, doc.GetXML(xml));
    EXPECT_EQ(kNewDocumentXml, Text(xml));
    // A new document has no root element, so GetRoot gives a null node although IsOpen and Open
    // both give 1. A null root is therefore no sign of a failed load; the empty GetLastError below
    // is what marks this as a success.
    EXPECT_EQ(1, doc.GetRoot().IsNull());
    EXPECT_EQ("", Text(doc.GetLastError()));

    EXPECT_EQ(1, doc.Save());
    EXPECT_EQ(kNewDocumentXml, ReadFile(path));

    // A second object parses the bytes that were saved, so the content of a new document, which
    // has no root element, must itself load without an error.
    CXMLDocment reopened;
    EXPECT_EQ(1, reopened.Open(path.c_str()));
    EXPECT_EQ(kNewDocumentXml, XmlOf(reopened));
    EXPECT_EQ("", Text(reopened.GetLastError()));
}

TEST(DocumentOpen, ConstructorLoadsAnExistingFileAsTheEngineWritesIt) {
    TempDir dir;
    // The text is already in the form the engine writes: line feeds only, double quotes round the
    // attribute value and one final line end. Input in another form, such as x='1', would not
    // compare equal below. The single quotes in the declaration are kept as they are.
    const std::string text = "<?xml version='1.0' encoding='gb2312'?>\n<a>\n  <b x=\"1\">t</b>\n</a>\n";
    WriteFile(dir / "a.xml", text);
    CXMLDocment doc((dir / "a.xml").c_str());
    EXPECT_EQ(1, doc.IsOpen());
    EXPECT_EQ(text, XmlOf(doc));
    EXPECT_EQ("a", NameOf(doc.GetRoot()));
}

// One malformed input and what the error text must say about it. The rows are shared by the file
// test and the text test, so both ways of loading must report the same details.
struct MalformedRow {
    const char* name;
    const char* text;
    int code;  // libxml2's error number
    // Counted from 1. In the first row of the table the wrong end tag follows two line feeds,
    // which gives 3.
    int line;
    const char* reason;  // part of the engine's own words
};

const MalformedRow kMalformed[] = {
    {"mismatched end tag", "<a>\n<b>\n</a>", 76, 3, "Opening and ending tag mismatch"},
    {"empty input", "", 4, 1, "Document is empty"},
    {"text after the root", "<a/>\njunk", 5, 2, "Extra content at the end of the document"},
    {"undeclared entity", "<a>&nope;</a>", 26, 1, "Entity 'nope' not defined"},
    {"unquoted attribute", "<a x=1/>", 39, 1, "AttValue"},
    {"repeated attribute", "<a>\n\n  <b x='1' x='2'/></a>", 42, 3, "Attribute x redefined"},
    {"double hyphen in a comment", "<a><!-- -- --></a>", 80, 1, "Double hyphen within comment"},
};

void ExpectDescribes(const MalformedRow& row, const std::string& error) {
    EXPECT_NE(std::string::npos, error.find(std::to_string(row.code))) << error;
    EXPECT_NE(std::string::npos, error.find(row.reason)) << error;
    EXPECT_NE(std::string::npos, error.find("line " + std::to_string(row.line) + ",")) << error;
    EXPECT_NE(std::string::npos, error.find("column ")) << error;
}

TEST(DocumentOpen, MalformedFileGivesZeroButStaysOpenWithItsPathAndAnError) {
    for (const MalformedRow& row : kMalformed) {
        SCOPED_TRACE(row.name);
        DocumentFiles files;
        // Replaces the content that DocumentFiles gives the bad file, so that each row loads its
        // own text.
        WriteFile(files.bad, row.text);
        CXMLDocment doc;
        EXPECT_EQ(0, doc.Open(files.bad.c_str()));
        // The result of Open and the state of IsOpen are separate: 0 says that the content did not
        // parse, yet the document counts as open and, as checked below, keeps its path.
        EXPECT_EQ(1, doc.IsOpen());
        ExpectDescribes(row, Text(doc.GetLastError()));
        EXPECT_EQ(1, doc.GetRoot().IsNull());
        EXPECT_EQ(row.text, ReadFile(files.bad)) << "a failed load changed the file";
        EXPECT_EQ("bad.xml", StoredPathName(doc, files.dir));
    }
}

TEST(DocumentOpen, BytesTheDeclaredEncodingCannotDecodeAreLocated) {
    struct Row {
        const char* name;
        const char* file;
        const char* located;
    };
    // Columns count characters, not bytes. In the second row "<a>" fills columns 1 to 3 and the
    // two bytes D6 D0 are one character in column 4, so the bad byte is in column 5; counting
    // bytes would give 6. The last row has no declaration and is read as UTF-8, where 0xFF cannot
    // occur.
    const Row rows[] = {
        {"gb2312, fourth line", "<?xml version='1.0' encoding='gb2312'?>\n<a>\nok\n\xFF\xFF</a>", "line 4, column 1"},
        {"gb2312, after a Chinese character", "<?xml version='1.0' encoding='gb2312'?>\n<a>\xD6\xD0\xFF\xFF</a>",
         "line 2, column 5"},
        {"UTF-8", "<a>\n\xFF</a>", "line 2, column 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DocumentFiles files;
        WriteFile(files.bad, row.file);
        CXMLDocment doc;
        EXPECT_EQ(0, doc.Open(files.bad.c_str()));
        const std::string error = Text(doc.GetLastError());
        EXPECT_NE(std::string::npos, error.find(row.located)) << error;
        EXPECT_NE(std::string::npos, error.find("0xFF")) << error;
    }
}

TEST(DocumentOpen, MalformedTextGivesZeroButStaysOpenWithAnError) {
    for (const MalformedRow& row : kMalformed) {
        SCOPED_TRACE(row.name);
        CXMLDocment doc;
        // No Open comes before this call, so IsOpen gives 1 for text alone, even when that text
        // fails to parse.
        EXPECT_EQ(0, doc.OpenXML(row.text));
        EXPECT_EQ(1, doc.IsOpen());
        ExpectDescribes(row, Text(doc.GetLastError()));
    }
}

// The loads alternate between failure and success and between file and text, so an error left over
// from either kind of load would show. Opening a missing file counts as a success and must clear
// the error too.
TEST(DocumentOpen, LastErrorDescribesOnlyTheLastLoad) {
    DocumentFiles files;
    CXMLDocment doc;
    ASSERT_EQ(0, doc.Open(files.bad.c_str()));
    EXPECT_FALSE(doc.GetLastError().IsEmpty());
    ASSERT_EQ(1, doc.OpenXML("<fine/>"));
    EXPECT_EQ("", Text(doc.GetLastError()));
    ASSERT_EQ(0, doc.OpenXML("<broken>"));
    EXPECT_FALSE(doc.GetLastError().IsEmpty());
    ASSERT_EQ(1, doc.Open(files.missing.c_str()));
    EXPECT_EQ("", Text(doc.GetLastError()));
}

TEST(EngineDocument, TextGivenToOpenXMLIsAlreadyDecoded) {
    const char* encodings[] = {"gb2312", "ISO-8859-1", "UTF-16", "Shift_JIS", "no-such-encoding"};
    for (const char* encoding : encodings) {
        SCOPED_TRACE(encoding);
        // The bytes in the element are UTF-8 whatever the declaration names. Decoding them as
        // Latin-1, for instance, would turn two characters into five. The unknown encoding name
        // must not stop the load either, and the declaration must come back unchanged.
        const std::string text =
            std::string("<?xml version='1.0' encoding='") + encoding + "'?>\n<a>\xC3\xA9\xE4\xB8\xAD</a>\n";
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(text.c_str())) << Text(doc.GetLastError());
        EXPECT_EQ("\xC3\xA9\xE4\xB8\xAD", ValueOf(doc.GetRoot()));
        EXPECT_EQ(text, XmlOf(doc));
        CXMLDocment again;
        ASSERT_EQ(1, again.OpenXML(XmlOf(doc).c_str()));
        EXPECT_EQ(text, XmlOf(again));
    }
}

TEST(EngineDocument, InputWithNoNodeAtAllIsNotADocument) {
    const char* texts[] = {"", " ", "\n\t \n"};
    for (const char* text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        CXMLDocment doc;
        EXPECT_EQ(0, doc.OpenXML(text));
        // The space after the 4 keeps this from matching longer numbers such as 42.
        EXPECT_NE(std::string::npos, Text(doc.GetLastError()).find("error 4 ")) << Text(doc.GetLastError());
        TempDir dir;
        WriteFile(dir / "doc.xml", text);
        EXPECT_EQ(0, doc.Open((dir / "doc.xml").c_str()));
        // The failed load left no node to write, so Save gives 0 and must leave the blank file as
        // it was, not truncate it.
        EXPECT_EQ(0, doc.Save()) << "an empty document cannot be written so that it reads back";
        EXPECT_EQ(text, ReadFile(dir / "doc.xml"));
    }
}

TEST(EngineDocument, NamespaceNamesNeedNotBeValidUris) {
    // XML puts no syntax on namespace names; libxml2 complains about some at
    // error level, but the document is well-formed and must load and save.
    const char* texts[] = {"<p:a xmlns:p='urn:\xC3\xA4'/>", "<a xmlns='a b'/>", "<p:a xmlns:p='relative/path'/>",
                           "<p:a xmlns:p='a&#x20;b c'/>"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(text)) << Text(doc.GetLastError());
        CString xml;
        ASSERT_EQ(1, doc.GetXML(xml));
        CXMLDocment again;
        // Only the reload is checked, not equal text, because the written form may differ: the
        // single quotes become double ones.
        EXPECT_EQ(1, again.OpenXML(xml));
    }
    // A name libxml2 would write unescaped, or one whose line break would
    // read back as a blank, still fails: saving it could not round-trip.
    // libxml2 writes a namespace name unescaped, so an '&' is refused too.
    const char* refused[] = {"<p:a xmlns:p='a&lt;b'/>", "<p:a xmlns:p='a b&lt;'/>", "<p:a xmlns:p='a&#10;b'/>",
                             "<p:a xmlns:p='a&amp;b c'/>"};
    // In the first row the parsed name is "a<b". Written unescaped, it would put a bare '<' into
    // an attribute value, which is not well-formed. The engine refuses such names on loading,
    // before there is anything to save.
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        CXMLDocment doc;
        EXPECT_EQ(0, doc.OpenXML(text));
    }
}

}  // namespace
