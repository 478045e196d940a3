// The document handle's two states: what each operation answers on a closed
// document, the result, state and stored path after each event, and Clear.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Korvan.h"
#include "support/DocumentFiles.h"
#include "support/TreeHelpers.h"

using korvan_test::DocumentFiles;
using korvan_test::kNewDocumentXml;
using korvan_test::ListDir;
using korvan_test::NameOf;
using korvan_test::NothingPrinted;
using korvan_test::OpenTextOrNewDocument;
using korvan_test::StoredPathName;
using korvan_test::Text;
using korvan_test::XmlOf;

namespace {

// ---------------------------------------------------------------------------
// The closed state
// ---------------------------------------------------------------------------

TEST(ClosedDocument, AnswersWithoutAnEngineDocument) {
    // Every way of getting to the closed state must give the same answers, so each row only brings
    // the document there and the loop asks the same questions of it.
    struct Row {
        const char* name;
        std::function<void(CXMLDocment&, const DocumentFiles&)> makeClosed;
    };
    const Row rows[] = {
        {"default-constructed", [](CXMLDocment&, const DocumentFiles&) {}},
        {"closed after loading a file",
         [](CXMLDocment& d, const DocumentFiles& f) {
             d.Open(f.good.c_str());
             d.Close();
         }},
        {"closed after loading text",
         [](CXMLDocment& d, const DocumentFiles&) {
             d.OpenXML("<r/>");
             d.Close();
         }},
        {"closed after starting a new document",
         [](CXMLDocment& d, const DocumentFiles& f) {
             d.Open(f.missing.c_str());
             d.Close();
         }},
        {"closed after a failed load",
         [](CXMLDocment& d, const DocumentFiles& f) {
             // A failed load still leaves the document open, as the state table below shows, so
             // the Close after it is a real change of state.
             d.Open(f.bad.c_str());
             d.Close();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DocumentFiles files;
        CXMLDocment doc;
        row.makeClosed(doc, files);
        // Listed after the row has run, so the comparison at the end covers only what the calls on
        // the closed document do to the folder.
        auto before = ListDir(files.dir.path());
        NothingPrinted quiet;

        // CreateRoot comes first and IsOpen right after it: asking for a root must neither give a
        // node nor open the document as a side effect.
        EXPECT_EQ(1, doc.CreateRoot("r", "t").IsNull());
        EXPECT_EQ(0, doc.IsOpen());
        // The string starts filled because result 0 alone would not show whether the caller's old
        // text was left in place.
        CString xml("stale text that GetXML must clear");
        EXPECT_EQ(0, doc.GetXML(xml));
        EXPECT_EQ("", Text(xml));
        EXPECT_EQ(0, doc.Save());
        // The path itself is usable, so the refusal comes from the closed state. Had the call
        // written anything, other.xml would appear in the folder listing below.
        EXPECT_EQ(0, doc.SaveAs(files.other.c_str()));
        EXPECT_EQ(0, doc.Clear());
        EXPECT_EQ("", Text(doc.GetLastError()));
        EXPECT_EQ(1, doc.GetRoot().IsNull());
        // Even the expression for the document node finds nothing. SelectNodes gives a null list
        // here, not an empty one.
        for (const char* expression : {"/", "/*", "//*", "//item"}) {
            SCOPED_TRACE(expression);
            EXPECT_EQ(1, doc.SelectSingleNode(expression).IsNull());
            EXPECT_EQ(1, doc.SelectNodes(expression).IsNull());
        }
        // Close is the exception among these calls: it answers 1 on a document that is already
        // closed and leaves it closed.
        EXPECT_EQ(1, doc.Close());
        EXPECT_EQ(0, doc.IsOpen());
        EXPECT_EQ(before, ListDir(files.dir.path())) << "a closed document wrote a file";
    }
}

// ---------------------------------------------------------------------------
// The state table: result, state and stored path after each event
// ---------------------------------------------------------------------------

TEST(DocumentStates, EachEventGivesItsResultStateAndStoredPath) {
    // Constructors return nothing, so their rows report this value, which cannot be mistaken for
    // the 0 or 1 of the other operations.
    constexpr int kNotReported = -1;
    struct Row {
        const char* name;
        std::function<int(CXMLDocment&, const DocumentFiles&)> event;
        int result;
        int isOpen;
        const char* storedPath;  // a name in the folder, or "" for none
    };
    // The comma operator runs the calls from left to right and keeps only the last result. In the
    // row with a second Open, the 1 belongs to the missing file and the result for good.xml is
    // discarded. Constructor rows assign a temporary to the handle, which then keeps the document
    // after the temporary is gone.
    const Row rows[] = {
        {"default constructor", [](CXMLDocment& d, const DocumentFiles&) { return d = CXMLDocment(), kNotReported; },
         kNotReported, 0, ""},
        {"constructor from an existing file",
         [](CXMLDocment& d, const DocumentFiles& f) { return d = CXMLDocment(f.good.c_str()), kNotReported; },
         kNotReported, 1, "good.xml"},
        {"constructor from a malformed file",
         [](CXMLDocment& d, const DocumentFiles& f) { return d = CXMLDocment(f.bad.c_str()), kNotReported; },
         kNotReported, 1, "bad.xml"},
        {"constructor from a missing path",
         [](CXMLDocment& d, const DocumentFiles& f) { return d = CXMLDocment(f.missing.c_str()), kNotReported; },
         kNotReported, 1, "missing.xml"},
        {"Open, file loads", [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.good.c_str()); }, 1, 1,
         "good.xml"},
        {"Open, load reports failure", [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.bad.c_str()); }, 0,
         1, "bad.xml"},
        {"Open, file absent", [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.missing.c_str()); }, 1, 1,
         "missing.xml"},
        {"second Open replaces the path",
         [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.good.c_str()), d.Open(f.missing.c_str()); }, 1, 1,
         "missing.xml"},
        {"Open after a failed Open",
         [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.bad.c_str()), d.Open(f.good.c_str()); }, 1, 1,
         "good.xml"},
        {"OpenXML on a fresh object", [](CXMLDocment& d, const DocumentFiles&) { return d.OpenXML("<a/>"); }, 1, 1, ""},
        {"OpenXML after Open keeps the path",
         [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.good.c_str()), d.OpenXML("<a/>"); }, 1, 1,
         "good.xml"},
        {"OpenXML reports failure after Open",
         [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.good.c_str()), d.OpenXML("<a>"); }, 0, 1,
         "good.xml"},
        {"OpenXML reports failure on a fresh object",
         [](CXMLDocment& d, const DocumentFiles&) { return d.OpenXML("<a"); }, 0, 1, ""},
        {"Close after Open empties the path",
         [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.good.c_str()), d.Close(); }, 1, 0, ""},
        {"Close on a fresh object", [](CXMLDocment& d, const DocumentFiles&) { return d.Close(); }, 1, 0, ""},
        {"OpenXML after Close has no path",
         [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.good.c_str()), d.Close(), d.OpenXML("<a/>"); }, 1,
         1, ""},
        {"Clear keeps the path",
         [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.good.c_str()), d.Clear(); }, 1, 1, "good.xml"},
        {"Save keeps the path", [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.good.c_str()), d.Save(); },
         1, 1, "good.xml"},
        {"SaveAs keeps the path",
         [](CXMLDocment& d, const DocumentFiles& f) { return d.Open(f.good.c_str()), d.SaveAs(f.other.c_str()); }, 1, 1,
         "good.xml"},
        {"GetXML keeps the path",
         [](CXMLDocment& d, const DocumentFiles& f) {
             CString xml;
             return d.Open(f.good.c_str()), d.GetXML(xml);
         },
         1, 1, "good.xml"},
        {"GetLastError keeps the path",
         [](CXMLDocment& d, const DocumentFiles& f) {
             // Turns the error text into a number the table can hold: 1 when the failed load left
             // a description, 0 when there is none.
             return d.Open(f.bad.c_str()), d.GetLastError().IsEmpty() ? 0 : 1;
         },
         1, 1, "bad.xml"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DocumentFiles files;
        CXMLDocment doc;
        // Each row gets a new folder and a new handle, so a path or state left by one event cannot
        // reach the next row.
        EXPECT_EQ(row.result, row.event(doc, files));
        EXPECT_EQ(row.isOpen, doc.IsOpen());
        EXPECT_EQ(row.storedPath, StoredPathName(doc, files.dir));
    }
}

// ---------------------------------------------------------------------------
// Clear
// ---------------------------------------------------------------------------

TEST(DocumentClear, RemovesOnlyTheRootElement) {
    struct Row {
        const char* name;
        const char* text;  // "" for a document started for a missing file
        const char* after;
    };
    // The expected text also shows how top-level nodes are written, each followed by a line feed.
    // The tail comment has none in the input and gains one in the output. With nothing but a root
    // element, the text left after Clear is empty.
    const Row rows[] = {
        {"new document", "", kNewDocumentXml},
        {"declaration and root", "<?xml version='1.0'?>\n<a><b/>text</a>", "<?xml version='1.0'?>\n"},
        {"top-level comments and instructions",
         "<?xml version='1.0' encoding='gb2312'?>\n<!-- head -->\n<?style sheet?>\n<a/>\n<!-- tail -->",
         "<?xml version='1.0' encoding='gb2312'?>\n<!-- head -->\n<?style sheet?>\n<!-- tail -->\n"},
        {"document type", "<!DOCTYPE a>\n<a/>", "<!DOCTYPE a>\n"},
        {"no declaration", "<a/>", ""},
        {"no root element", "<?xml version='1.0'?>\n<!-- only -->", "<?xml version='1.0'?>\n<!-- only -->\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DocumentFiles files;
        CXMLDocment doc;
        ASSERT_EQ(1, OpenTextOrNewDocument(doc, row.text, files));
        // Null for the two rows without a root element, the new document and the one holding only
        // a comment. The checks on the removed root are skipped for those.
        CXMLNode oldRoot = doc.GetRoot();
        EXPECT_EQ(1, doc.Clear());
        EXPECT_EQ(1, doc.IsOpen());
        EXPECT_EQ(row.after, XmlOf(doc));
        EXPECT_EQ(1, doc.GetRoot().IsNull());
        // With no root left there is nothing to remove, yet the answer is still 1 and the text
        // stays the same. Result 0 is what a closed document gives.
        EXPECT_EQ(1, doc.Clear()) << "a second Clear";
        EXPECT_EQ(row.after, XmlOf(doc));
        if (!oldRoot.IsNull()) {
            EXPECT_EQ(1, oldRoot.GetParent().IsNull()) << "the removed root is still attached";
            // Removal detaches the element without destroying it: the handle taken before Clear
            // still answers with its name, though it no longer has a parent.
            EXPECT_EQ("a", NameOf(oldRoot));
        }
    }
}

TEST(DocumentClear, AfterAFailedLoadSucceedsAndKeepsThePath) {
    DocumentFiles files;
    CXMLDocment doc;
    // The load fails but the document counts as open, so Clear answers 1 and not the 0 of a closed
    // document.
    ASSERT_EQ(0, doc.Open(files.bad.c_str()));
    EXPECT_EQ(1, doc.Clear());
    EXPECT_EQ(1, doc.IsOpen());
    EXPECT_EQ("bad.xml", StoredPathName(doc, files.dir));
}

}  // namespace
