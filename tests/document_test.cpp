// The document handle: its two states and the stored path, what each
// operation answers and leaves behind, sharing between copies, and what the
// engine keeps of a document between reading and writing it.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Korvan.h"
#include "support/TestFiles.h"
#include "support/TreeHelpers.h"

using korvan_test::ListDir;
using korvan_test::NameOf;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::ValueOf;
using korvan_test::WriteFile;
using korvan_test::XmlOf;

namespace {

// What GetXML gives for a document started for a missing file.
const char kNewDocumentXml[] = "<?xml version='1.0' encoding='gb2312'?>\n";

// The files most tests start from, in a folder of their own.
struct Files {
    // The folder has to come first. Members are initialised in the order they are declared, and
    // the paths below are built from it.
    TempDir dir;
    std::string good = dir / "good.xml";
    std::string bad = dir / "bad.xml";
    std::string missing = dir / "missing.xml";
    std::string other = dir / "other.xml";
    // Only good.xml and bad.xml are created; missing.xml and other.xml are just names, the first
    // for opening what is not there, the second as a target for writing. In bad.xml the inner
    // element is not closed, so the end tag of the root does not match and the load fails.
    Files() {
        WriteFile(good, "<?xml version='1.0' encoding='gb2312'?>\n<root>good</root>\n");
        WriteFile(bad, "<root>\n<open>\n</root>\n");
    }
};

// Which file Save writes to, read from where a probe document lands: the
// stored path itself is not visible through the interface. "" when Save
// refuses, as it does for an empty stored path. The probe replaces the
// document, so it is the last look a test takes.
std::string StoredPathName(CXMLDocment& doc, const TempDir& dir) {
    // The text is distinctive, so finding it in a file shows that this very Save wrote the file.
    const char probe[] = "<stored-path-probe/>";
    // OpenXML replaces the content and keeps the stored path. It also opens a closed document, so
    // the result of Save then depends on the path and no longer on the state.
    if (doc.OpenXML(probe) != 1) return "<probe not loaded>";
    if (doc.Save() != 1) return "";
    // Searches for the probe inside each file and does not compare whole contents, because Save
    // may add to the text, such as a final line feed.
    for (const std::string& name : ListDir(dir.path()))
        if (ReadFile(dir / name).find(probe) != std::string::npos) return name;
    // Save reported success but no file in the folder holds the probe, so the path leads out of
    // the folder. The answer matches no expected name and makes the comparison fail.
    return "<written elsewhere>";
}

// ---------------------------------------------------------------------------
// The closed state
// ---------------------------------------------------------------------------

TEST(ClosedDocument, AnswersWithoutAnEngineDocument) {
    // Each row reaches the closed state by another route, and the loop then asks the same
    // questions. A row that behaved differently would show state left over from before the Close.
    struct Row {
        const char* name;
        std::function<void(CXMLDocment&, const Files&)> makeClosed;
    };
    const Row rows[] = {
        {"default-constructed", [](CXMLDocment&, const Files&) {}},
        {"closed after loading a file",
         [](CXMLDocment& d, const Files& f) {
             d.Open(f.good.c_str());
             d.Close();
         }},
        {"closed after starting a new document",
         [](CXMLDocment& d, const Files& f) {
             d.Open(f.missing.c_str());
             d.Close();
         }},
        {"closed after a failed load",
         [](CXMLDocment& d, const Files& f) {
             // Open fails on this file but leaves the document open and with an error recorded.
             // After Close, GetLastError must be empty again.
             d.Open(f.bad.c_str());
             d.Close();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Files files;
        CXMLDocment doc;
        row.makeClosed(doc, files);
        // Taken once the row's own work is done, so a difference later on can only come from the
        // calls made on the closed document.
        auto before = ListDir(files.dir.path());

        EXPECT_EQ(0, doc.IsOpen());
        // Filled on purpose: a GetXML that returned 0 without touching its argument would leave
        // this text behind and fail the next comparison but one.
        CString xml("stale text that GetXML must clear");
        EXPECT_EQ(0, doc.GetXML(xml));
        EXPECT_EQ("", Text(xml));
        EXPECT_EQ(0, doc.Save());
        EXPECT_EQ(0, doc.SaveAs(files.other.c_str()));
        EXPECT_EQ(0, doc.Clear());
        EXPECT_EQ("", Text(doc.GetLastError()));
        EXPECT_EQ(1, doc.GetRoot().IsNull());
        EXPECT_EQ(1, doc.SelectSingleNode("/*").IsNull());
        // A closed document gives a null list. On an open document, an expression that matches
        // nothing gives a list that is not null, as the test on non-ASCII expressions checks.
        EXPECT_EQ(1, doc.SelectNodes("/*").IsNull());
        // Closing twice is allowed and reports success, unlike Save, SaveAs and Clear, which
        // answer 0 in this state.
        EXPECT_EQ(1, doc.Close());
        EXPECT_EQ(0, doc.IsOpen());
        EXPECT_EQ(before, ListDir(files.dir.path())) << "a closed document wrote a file";
    }
}

// ---------------------------------------------------------------------------
// The state table: result, state and stored path after each event
// ---------------------------------------------------------------------------

TEST(DocumentStates, EachEventGivesItsResultStateAndStoredPath) {
    // Stands in the result column for events that have no result of their own. It differs from
    // both 0 and 1, so a constructor row cannot pass by accident with another operation's answer.
    constexpr int kNotReported = -1;
    struct Row {
        const char* name;
        std::function<int(CXMLDocment&, const Files&)> event;
        int result;
        int isOpen;
        const char* storedPath;  // a name in the folder, or "" for none
    };
    // Events are chained with the comma operator, and only the last call's answer is compared. For
    // OpenXML after Close, the three calls run in order and the 1 is that of OpenXML; the path is
    // empty because Close dropped it. The constructor rows assign from a temporary, so they also
    // rely on assignment carrying over state and path.
    const Row rows[] = {
        {"default constructor", [](CXMLDocment& d, const Files&) { return d = CXMLDocment(), kNotReported; },
         kNotReported, 0, ""},
        {"constructor from an existing file",
         [](CXMLDocment& d, const Files& f) { return d = CXMLDocment(f.good.c_str()), kNotReported; }, kNotReported, 1,
         "good.xml"},
        {"constructor from a malformed file",
         [](CXMLDocment& d, const Files& f) { return d = CXMLDocment(f.bad.c_str()), kNotReported; }, kNotReported, 1,
         "bad.xml"},
        {"constructor from a missing path",
         [](CXMLDocment& d, const Files& f) { return d = CXMLDocment(f.missing.c_str()), kNotReported; }, kNotReported,
         1, "missing.xml"},
        {"Open, file loads", [](CXMLDocment& d, const Files& f) { return d.Open(f.good.c_str()); }, 1, 1, "good.xml"},
        {"Open, load reports failure", [](CXMLDocment& d, const Files& f) { return d.Open(f.bad.c_str()); }, 0, 1,
         "bad.xml"},
        {"Open, file absent", [](CXMLDocment& d, const Files& f) { return d.Open(f.missing.c_str()); }, 1, 1,
         "missing.xml"},
        {"second Open replaces the path",
         [](CXMLDocment& d, const Files& f) { return d.Open(f.good.c_str()), d.Open(f.missing.c_str()); }, 1, 1,
         "missing.xml"},
        {"Open after a failed Open",
         [](CXMLDocment& d, const Files& f) { return d.Open(f.bad.c_str()), d.Open(f.good.c_str()); }, 1, 1,
         "good.xml"},
        {"OpenXML on a fresh object", [](CXMLDocment& d, const Files&) { return d.OpenXML("<a/>"); }, 1, 1, ""},
        {"OpenXML after Open keeps the path",
         [](CXMLDocment& d, const Files& f) { return d.Open(f.good.c_str()), d.OpenXML("<a/>"); }, 1, 1, "good.xml"},
        {"OpenXML reports failure after Open",
         [](CXMLDocment& d, const Files& f) { return d.Open(f.good.c_str()), d.OpenXML("<a>"); }, 0, 1, "good.xml"},
        {"OpenXML reports failure on a fresh object", [](CXMLDocment& d, const Files&) { return d.OpenXML("<a"); }, 0,
         1, ""},
        {"Close after Open empties the path",
         [](CXMLDocment& d, const Files& f) { return d.Open(f.good.c_str()), d.Close(); }, 1, 0, ""},
        {"Close on a fresh object", [](CXMLDocment& d, const Files&) { return d.Close(); }, 1, 0, ""},
        {"OpenXML after Close has no path",
         [](CXMLDocment& d, const Files& f) { return d.Open(f.good.c_str()), d.Close(), d.OpenXML("<a/>"); }, 1, 1, ""},
        {"Clear keeps the path", [](CXMLDocment& d, const Files& f) { return d.Open(f.good.c_str()), d.Clear(); }, 1, 1,
         "good.xml"},
        {"Save keeps the path", [](CXMLDocment& d, const Files& f) { return d.Open(f.good.c_str()), d.Save(); }, 1, 1,
         "good.xml"},
        {"SaveAs keeps the path",
         [](CXMLDocment& d, const Files& f) { return d.Open(f.good.c_str()), d.SaveAs(f.other.c_str()); }, 1, 1,
         "good.xml"},
        {"GetXML keeps the path",
         [](CXMLDocment& d, const Files& f) {
             // GetXML hands its text back through an argument. The row only needs the result, so
             // the string is dropped.
             CString xml;
             return d.Open(f.good.c_str()), d.GetXML(xml);
         },
         1, 1, "good.xml"},
        {"GetLastError keeps the path",
         [](CXMLDocment& d, const Files& f) { return d.Open(f.bad.c_str()), d.GetLastError().IsEmpty() ? 0 : 1; }, 1, 1,
         "bad.xml"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Files files;
        CXMLDocment doc;
        EXPECT_EQ(row.result, row.event(doc, files));
        EXPECT_EQ(row.isOpen, doc.IsOpen());
        // Must be the last question. The probe replaces the content and opens the document, so
        // IsOpen asked after it would answer 1 even for the rows that end closed.
        EXPECT_EQ(row.storedPath, StoredPathName(doc, files.dir));
    }
}

// ---------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------

TEST(DocumentOpen, MissingFileStartsANewDocumentThatSaveBringsIntoBeing) {
    // Follows one path from a file that does not exist, through Save, to a file that can be opened
    // again. Files is not used here because the folder has to be empty at the start.
    TempDir dir;
    const std::string path = dir / "new.xml";
    CXMLDocment doc;
    EXPECT_EQ(1, doc.Open(path.c_str()));
    EXPECT_EQ(1, doc.IsOpen());
    EXPECT_TRUE(ListDir(dir.path()).empty()) << "Open created a file";
    CString xml;
    EXPECT_EQ(1, doc.GetXML(xml));
    EXPECT_EQ(kNewDocumentXml, Text(xml));
    // The new document holds a declaration and no root element. Opening a path that does not exist
    // counts as a success, so no error is recorded either.
    EXPECT_EQ(1, doc.GetRoot().IsNull());
    EXPECT_EQ("", Text(doc.GetLastError()));

    EXPECT_EQ(1, doc.Save());
    EXPECT_EQ(kNewDocumentXml, ReadFile(path));

    // What was saved is a declaration without a root element. The second handle must load it as an
    // ordinary document and not report it as malformed, or a new document saved too early could
    // not be opened again.
    CXMLDocment reopened;
    EXPECT_EQ(1, reopened.Open(path.c_str()));
    EXPECT_EQ(kNewDocumentXml, XmlOf(reopened));
    EXPECT_EQ("", Text(reopened.GetLastError()));
}

// A constructor cannot report a result, so success is read from the content. The text is already
// in the form the engine writes, with its layout blanks and one final line feed, so it can be
// compared exactly.
TEST(DocumentOpen, ConstructorLoadsAnExistingFileAsTheEngineWritesIt) {
    TempDir dir;
    const std::string text = "<?xml version='1.0' encoding='gb2312'?>\n<a>\n  <b x=\"1\">t</b>\n</a>\n";
    WriteFile(dir / "a.xml", text);
    CXMLDocment doc((dir / "a.xml").c_str());
    EXPECT_EQ(1, doc.IsOpen());
    EXPECT_EQ(text, XmlOf(doc));
    EXPECT_EQ("a", NameOf(doc.GetRoot()));
}

// One malformed input and what the error must say about it. The same rows are loaded once from a
// file and once as text, and both ways have to give the same description.
struct MalformedRow {
    const char* name;
    const char* text;
    int code;  // libxml2's error number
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
        Files files;
        // Replaces the malformed text that Files has already put there with the one from the row.
        WriteFile(files.bad, row.text);
        CXMLDocment doc;
        EXPECT_EQ(0, doc.Open(files.bad.c_str()));
        EXPECT_EQ(1, doc.IsOpen());
        ExpectDescribes(row, Text(doc.GetLastError()));
        // Whatever the parser had read before it gave up is not offered: the document is open, but
        // it has no root element.
        EXPECT_EQ(1, doc.GetRoot().IsNull());
        // This has to come before StoredPathName, whose Save writes the probe over bad.xml.
        EXPECT_EQ(row.text, ReadFile(files.bad)) << "a failed load changed the file";
        EXPECT_EQ("bad.xml", StoredPathName(doc, files.dir));
    }
}

// Checks that the error names both the position and the value of a byte that cannot be decoded,
// with line and column counted in the file as it lies on disk.
TEST(DocumentOpen, BytesTheDeclaredEncodingCannotDecodeAreLocated) {
    struct Row {
        const char* name;
        const char* file;
        const char* located;
    };
    const Row rows[] = {
        {"gb2312, fourth line", "<?xml version='1.0' encoding='gb2312'?>\n<a>\nok\n\xFF\xFF</a>", "line 4, column 1"},
        {"gb2312, after a Chinese character", "<?xml version='1.0' encoding='gb2312'?>\n<a>\xD6\xD0\xFF\xFF</a>",
         "line 2, column 5"},
        {"UTF-8", "<a>\n\xFF</a>", "line 2, column 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Files files;
        WriteFile(files.bad, row.file);
        CXMLDocment doc;
        EXPECT_EQ(0, doc.Open(files.bad.c_str()));
        const std::string error = Text(doc.GetLastError());
        EXPECT_NE(std::string::npos, error.find(row.located)) << error;
        EXPECT_NE(std::string::npos, error.find("0xFF")) << error;
    }
}

// The same inputs as text. A document can thus be open with neither a path nor a root, and the
// error text is the only record of what went wrong.
TEST(DocumentOpen, MalformedTextGivesZeroButStaysOpenWithAnError) {
    for (const MalformedRow& row : kMalformed) {
        SCOPED_TRACE(row.name);
        CXMLDocment doc;
        EXPECT_EQ(0, doc.OpenXML(row.text));
        EXPECT_EQ(1, doc.IsOpen());
        ExpectDescribes(row, Text(doc.GetLastError()));
    }
}

// Failed and successful loads alternate on one handle. Each success must empty the error left by
// the failure before it, and starting a new document for a missing file counts as a success.
TEST(DocumentOpen, LastErrorDescribesOnlyTheLastLoad) {
    Files files;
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

// ---------------------------------------------------------------------------
// Node handles outlive the document they came from
// ---------------------------------------------------------------------------

TEST(DocumentLifetime, HandlesKeepTheOldTreeWhenTheDocumentLetsGo) {
    struct Row {
        const char* name;
        // Takes the owning pointer by reference, because one row destroys the document and the
        // others only change it.
        std::function<void(std::unique_ptr<CXMLDocment>&, const Files&)> letGo;
    };
    const Row rows[] = {
        {"second Open", [](std::unique_ptr<CXMLDocment>& d, const Files& f) { d->Open(f.good.c_str()); }},
        {"Open of a missing file", [](std::unique_ptr<CXMLDocment>& d, const Files& f) { d->Open(f.missing.c_str()); }},
        {"OpenXML", [](std::unique_ptr<CXMLDocment>& d, const Files&) { d->OpenXML("<other/>"); }},
        {"Close", [](std::unique_ptr<CXMLDocment>& d, const Files&) { d->Close(); }},
        {"Clear", [](std::unique_ptr<CXMLDocment>& d, const Files&) { d->Clear(); }},
        {"destruction", [](std::unique_ptr<CXMLDocment>& d, const Files&) { d.reset(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Files files;
        // Written over a name that Files leaves unused, so that the rows which open good.xml
        // really move on to a different document.
        WriteFile(files.other, "<old><item>one</item><item>two</item></old>");
        auto doc = std::make_unique<CXMLDocment>();
        ASSERT_EQ(1, doc->Open(files.other.c_str()));
        CXMLNode root = doc->GetRoot();
        // Handles of three kinds are taken while the document still holds the tree: the root, a
        // single node and a list. After letGo they are all that refers to it.
        CXMLNode first = doc->SelectSingleNode("/old/item");
        CXMLNodes items = doc->SelectNodes("/old/item");

        // From here on the tree belongs to the handles alone. If they only pointed into the
        // document, every line below would read freed memory.
        row.letGo(doc, files);

        EXPECT_EQ("old", NameOf(root));
        EXPECT_EQ("one", ValueOf(first));
        EXPECT_EQ("old", NameOf(first.GetParent()));
        EXPECT_EQ(2, items.GetCount());
        // Writing through one handle must be visible through another: the markup taken from the
        // root contains the new text, so both still refer to one tree and not to separate copies.
        EXPECT_EQ(1, first.SetValue("changed"));
        CString markup;
        EXPECT_EQ(1, root.GetXML(markup));
        EXPECT_EQ("<old><item>changed</item><item>two</item></old>", Text(markup));
        // Skipped for the destruction row, where the pointer is null. Elsewhere the edit made in
        // the old tree must not show up in what the document holds now.
        if (doc) {
            EXPECT_EQ(std::string::npos, XmlOf(*doc).find("changed")) << "the old tree is still in the document";
            EXPECT_EQ(1, doc->SelectSingleNode("/old").IsNull());
        }
        // The edit stayed in memory: the file still has its first text because no row saves.
        EXPECT_EQ("<old><item>one</item><item>two</item></old>", ReadFile(files.other));
    }
}

// ---------------------------------------------------------------------------
// Save and SaveAs
// ---------------------------------------------------------------------------

TEST(DocumentSave, SaveAsWritesElsewhereAndSaveStillWritesTheOpenedFile) {
    // The two writing calls are kept apart by changing the content between them: whichever element
    // a file holds tells which call wrote it.
    Files files;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open(files.good.c_str()));
    ASSERT_EQ(1, doc.OpenXML("<first/>"));
    EXPECT_EQ(1, doc.SaveAs(files.other.c_str()));
    EXPECT_EQ("<first/>\n", ReadFile(files.other));
    // Still the bytes Files wrote. OpenXML changes only the document in memory, and SaveAs wrote
    // to the other path.
    EXPECT_EQ("<?xml version='1.0' encoding='gb2312'?>\n<root>good</root>\n", ReadFile(files.good));

    ASSERT_EQ(1, doc.OpenXML("<second/>"));
    // SaveAs did not become the new stored path, so Save goes back to good.xml and other.xml keeps
    // the first content.
    EXPECT_EQ(1, doc.Save());
    EXPECT_EQ("<second/>\n", ReadFile(files.good));
    EXPECT_EQ("<first/>\n", ReadFile(files.other));
}

// The stored path and the content are independent. After Open, text loaded with OpenXML takes over
// the file at the next Save, and nothing of the old content remains, its declaration included.
TEST(DocumentSave, OpenXMLReplacesTheContentOfTheOpenedFile) {
    Files files;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open(files.good.c_str()));
    ASSERT_EQ(1, doc.OpenXML("<replaced>text</replaced>"));
    EXPECT_EQ(1, doc.Save());
    EXPECT_EQ("<replaced>text</replaced>\n", ReadFile(files.good));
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
    // Each row pairs an input with what is left once the root element is gone. Nodes beside the
    // root stay in their order, one to a line, so the comment after the root moves up behind the
    // instruction. The document type stays even though the element it names is gone.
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
        Files files;
        CXMLDocment doc;
        // Tests the first character, so an empty text selects the branch that opens a path without
        // a file. Passing the empty text to OpenXML would be a failed load instead.
        if (*row.text)
            ASSERT_EQ(1, doc.OpenXML(row.text));
        else
            ASSERT_EQ(1, doc.Open(files.missing.c_str()));
        // Has to be fetched before Clear, since afterwards the document no longer leads to the
        // element. It is null for inputs without a root.
        CXMLNode oldRoot = doc.GetRoot();
        EXPECT_EQ(1, doc.Clear());
        EXPECT_EQ(1, doc.IsOpen());
        EXPECT_EQ(row.after, XmlOf(doc));
        EXPECT_EQ(1, doc.GetRoot().IsNull());
        // Clear can be repeated: on an open document without a root it changes nothing and still
        // answers 1.
        EXPECT_EQ(1, doc.Clear()) << "a second Clear";
        EXPECT_EQ(row.after, XmlOf(doc));
        // Every row that has a root names it a, so one name serves for all of them. The handle
        // keeps the detached element alive after the document has dropped it.
        if (!oldRoot.IsNull()) {
            EXPECT_EQ(1, oldRoot.GetParent().IsNull()) << "the removed root is still attached";
            EXPECT_EQ("a", NameOf(oldRoot));
        }
    }
}

TEST(DocumentClear, AfterAFailedLoadSucceedsAndKeepsThePath) {
    Files files;
    CXMLDocment doc;
    // After this failed load the document is open, has no root and keeps its path. Clear then has
    // nothing to remove but must still succeed, and it must not drop the path on the way.
    ASSERT_EQ(0, doc.Open(files.bad.c_str()));
    EXPECT_EQ(1, doc.Clear());
    EXPECT_EQ(1, doc.IsOpen());
    EXPECT_EQ("bad.xml", StoredPathName(doc, files.dir));
}

// ---------------------------------------------------------------------------
// Copies and assignment share one implementation
// ---------------------------------------------------------------------------

TEST(DocumentSharing, CopiesAndAssignmentsSeeOneDocument) {
    // Each row makes a second handle from a given one. It returns an owning pointer so that the
    // two handles have separate lifetimes.
    struct Row {
        const char* name;
        std::function<std::unique_ptr<CXMLDocment>(CXMLDocment&)> share;
    };
    const Row rows[] = {
        {"copy-constructed", [](CXMLDocment& d) { return std::make_unique<CXMLDocment>(d); }},
        {"assigned to a fresh handle",
         [](CXMLDocment& d) {
             auto other = std::make_unique<CXMLDocment>();
             *other = d;
             return other;
         }},
        {"assigned over an open handle",
         [](CXMLDocment& d) {
             auto other = std::make_unique<CXMLDocment>();
             // Gives the target a document of its own to lose. The assignment must replace it and
             // not merge with it or keep it.
             other->OpenXML("<dropped/>");
             *other = d;
             return other;
         }},
        {"copy of a copy",
         [](CXMLDocment& d) {
             // Goes out of scope at the return, so the sharing has to reach past an intermediate
             // handle that no longer exists.
             CXMLDocment middle(d);
             return std::make_unique<CXMLDocment>(middle);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Files files;
        auto first = std::make_unique<CXMLDocment>();
        // The copy is made before anything is loaded. A copy that took a snapshot would stay
        // closed here, so the checks below tell shared state apart from copied state.
        auto second = row.share(*first);

        ASSERT_EQ(1, first->Open(files.good.c_str()));
        EXPECT_EQ(1, second->IsOpen());
        EXPECT_EQ(XmlOf(*first), XmlOf(*second));
        EXPECT_EQ(1, second->OpenXML("<through-second/>"));
        EXPECT_EQ("<through-second/>\n", XmlOf(*first));

        // Destroying one leaves the other fully usable, the stored path included.
        first.reset();
        EXPECT_EQ(1, second->IsOpen());
        EXPECT_EQ("<through-second/>\n", XmlOf(*second));
        // The path was set through the handle that is now destroyed. Save through the survivor
        // still finds it, so the path belongs to what is shared.
        EXPECT_EQ(1, second->Save());
        EXPECT_EQ("<through-second/>\n", ReadFile(files.good));
        EXPECT_EQ(1, second->Close());
        EXPECT_EQ(0, second->IsOpen());
    }
}

TEST(DocumentSharing, CloseThroughOneHandleClosesTheOther) {
    Files files;
    CXMLDocment first;
    ASSERT_EQ(1, first.Open(files.good.c_str()));
    // Copied from an open document, unlike the handles above, which are joined while closed. The
    // Close must still reach the first one.
    CXMLDocment second(first);
    EXPECT_EQ(1, second.Close());
    EXPECT_EQ(0, first.IsOpen());
    EXPECT_EQ(0, first.Save());
}

TEST(DocumentSharing, AssigningAHandleToItselfOrAPartnerChangesNothing) {
    Files files;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open(files.good.c_str()));
    CXMLNode root = doc.GetRoot();
    const std::string before = XmlOf(doc);

    CXMLDocment& alias = doc;
    // A self-assignment written through a reference. Releasing the held document before taking the
    // new one would release the only copy, and the comparisons below would find it closed or
    // empty.
    doc = alias;
    EXPECT_EQ(1, doc.IsOpen());
    EXPECT_EQ(before, XmlOf(doc));

    CXMLDocment partner(doc);
    // The two handles share one document already, and it must survive being replaced by itself in
    // both directions.
    partner = doc;
    doc = partner;
    EXPECT_EQ(before, XmlOf(doc));
    EXPECT_EQ(before, XmlOf(partner));
    EXPECT_EQ("root", NameOf(root));
    // Asked at the very end because the probe overwrites the document and good.xml. The
    // comparisons with the earlier text have to be done by then.
    EXPECT_EQ("good.xml", StoredPathName(doc, files.dir));
}

TEST(DocumentSharing, AssignmentLetsGoOfTheDocumentItHeld) {
    // This one is loaded from text and so has no stored path, which is what the Save below relies
    // on.
    Files files;
    CXMLDocment kept;
    ASSERT_EQ(1, kept.OpenXML("<kept/>"));
    CXMLDocment replaced;
    ASSERT_EQ(1, replaced.Open(files.good.c_str()));
    CXMLNode oldRoot = replaced.GetRoot();
    // The target gives up both its tree and its path. Save then answers 0 where keeping the old
    // path would have written the kept document into good.xml.
    replaced = kept;
    EXPECT_EQ("<kept/>\n", XmlOf(replaced));
    EXPECT_EQ(0, replaced.Save()) << "the assigned handle took the stored path of the one it dropped";
    // The root fetched before the assignment still reads from the dropped tree, so letting go of a
    // document does not free nodes that are held elsewhere.
    EXPECT_EQ("root", NameOf(oldRoot));
    EXPECT_EQ("good", ValueOf(oldRoot));
}

// ---------------------------------------------------------------------------
// What the engine keeps between reading and writing
// ---------------------------------------------------------------------------

TEST(EngineDocument, EveryCharacterOfTextIsKept) {
    // Mixes blanks in every position that a parser might trim: between elements, inside an element
    // with text, and as an element's only content. Just one line feed is added, after the root.
    const char text[] = "<a>\n  <b> x  y </b>\n\t<c/>  \n<d>\t</d></a>";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(text));
    EXPECT_EQ(std::string(text) + "\n", XmlOf(doc));
    // The C++ escape puts a real line feed into the expression, so the predicate compares the
    // first text node with exactly a line feed and two spaces.
    EXPECT_EQ(0, doc.SelectSingleNode("/a/text()[1][.='\n  ']").IsNull()) << "whitespace-only text was dropped";
    EXPECT_EQ(" x  y ", ValueOf(doc.SelectSingleNode("/a/b")));
    EXPECT_EQ("\t", ValueOf(doc.SelectSingleNode("/a/d")));
}

TEST(EngineDocument, UneditedDocumentSavesBackAsItWasRead) {
    // `saved` is null where the file comes back byte for byte. The other rows
    // are what libxml2 normalises, by XML's rules or by its way of writing:
    // line ends, blanks outside the root element, a byte order mark, quoting
    // and spacing inside tags, empty elements, character references, '>' in
    // text, whitespace in attribute values; and internal entities, which the
    // engine expands on reading.
    struct Row {
        const char* name;
        std::string file;
        const char* saved;
    };
    // The inputs that come back unchanged are listed first. The others state what is written
    // instead: in the row on whitespace in attribute values, a tab and a line feed typed directly
    // each turn into a space, while the same characters given as references are kept, as an
    // earlier row shows for the tab.
    const Row rows[] = {
        {"layout and blank text",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b x=\"1\">t</b>\n\t<c/>  \n</a>\n", nullptr},
        {"declaration as written", "<?xml version='1.0' encoding='gb2312'?>\n<a>\n</a>\n", nullptr},
        {"standalone declaration", "<?xml version=\"1.0\" standalone=\"yes\"?>\n<a/>\n", nullptr},
        {"comments, instructions and CDATA",
         "<!-- head -->\n<?pi data?>\n<a><![CDATA[ <x> & ]]><!-- in --><?p q?></a>\n<!-- tail -->\n", nullptr},
        {"document type with internal subset",
         "<!DOCTYPE a [\n<!ELEMENT a (#PCDATA)>\n<!ATTLIST a x CDATA \"d\">\n]>\n<a/>\n", nullptr},
        {"external document type", "<!DOCTYPE a PUBLIC \"-//x//y\" \"a.dtd\">\n<a/>\n", nullptr},
        {"namespaces", "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\"><b xml:lang=\"en\"/></p:a>\n", nullptr},
        {"escapes", "<a x=\"&lt;&amp;&quot;&gt;'\">&lt;&amp;&gt;\"'</a>\n", nullptr},
        {"references for CR and tab in attributes", "<a x=\"&#9;&#13;\">&#13;</a>\n", nullptr},
        {"non-ASCII UTF-8", "<a x=\"\xC3\xA9\">\xE4\xB8\xAD\xF0\x9F\x98\x80</a>\n", nullptr},
        {"CRLF line ends", "<a>\r\n</a>\r\n", "<a>\n</a>\n"},
        {"blank lines between top-level nodes", "<?xml version='1.0'?>\n\n<!-- c -->\n\n<a/>",
         "<?xml version='1.0'?>\n<!-- c -->\n<a/>\n"},
        {"no final line end", "<a/>", "<a/>\n"},
        {"byte order mark", "\xEF\xBB\xBF<a/>\n", "<a/>\n"},
        {"quoting and spacing inside tags", "<a  x = 'q' ></a >\n", "<a x=\"q\"/>\n"},
        {"empty element pair", "<a><b></b></a>\n", "<a><b/></a>\n"},
        {"character references", "<a>&#65;&#x42;&#9;</a>\n", "<a>AB\t</a>\n"},
        {"greater-than in text", "<a>x > y</a>\n", "<a>x &gt; y</a>\n"},
        {"double quote in a single-quoted attribute", "<a x='\"'/>\n", "<a x=\"&quot;\"/>\n"},
        {"whitespace in attribute values", "<a x=\"a\tb\nc\"/>\n", "<a x=\"a b c\"/>\n"},
        {"blanks before the end of the declaration", "<?xml version=\"1.0\" ?>\n<a/>\n",
         "<?xml version=\"1.0\"?>\n<a/>\n"},
        {"internal entity", "<!DOCTYPE a [\n<!ENTITY e \"ent\">\n]>\n<a>&e;</a>\n",
         "<!DOCTYPE a [\n<!ENTITY e \"ent\">\n]>\n<a>ent</a>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        WriteFile(path, row.file);
        CXMLDocment doc;
        ASSERT_EQ(1, doc.Open(path.c_str())) << Text(doc.GetLastError());
        // Taken before Save, so that it can be compared with what a second handle reads from the
        // saved file.
        const std::string loaded = XmlOf(doc);
        ASSERT_EQ(1, doc.Save());
        // A null means the file must come back as it was, so the input itself is the expectation.
        const std::string expected = row.saved ? row.saved : row.file;
        EXPECT_EQ(expected, ReadFile(path));
        // GetXML gives text in the host's character set, whereas Save writes the declared
        // encoding. The two can be compared byte for byte only when no encoding is declared;
        // without one, both are UTF-8 here.
        if (row.file.find("encoding") == std::string::npos) {
            EXPECT_EQ(expected, loaded) << "GetXML and Save differ";
        }
        // The folder must hold just the document: whatever Save may use on the way, nothing else
        // stays behind.
        EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(dir.path()));

        // What was saved reads back to the same document, and saves unchanged.
        CXMLDocment again;
        ASSERT_EQ(1, again.Open(path.c_str()));
        EXPECT_EQ(loaded, XmlOf(again));
        ASSERT_EQ(1, again.Save());
        EXPECT_EQ(expected, ReadFile(path));
    }
}

TEST(EngineDocument, NodesOtherThanElementsHaveTheDomNames) {
    struct Row {
        const char* name;
        const char* expression;
        const char* expected;
    };
    // Positions refer to the document loaded below. The children of a are text, comment, a single
    // blank, the CDATA section, the instruction and a line feed, so the blank is the second text
    // node and the CDATA section is child 4. The declaration is reached as the first child of the
    // document, although the XPath data model has no node for it.
    const Row rows[] = {
        {"text", "/a/text()[1]", "#text"},
        {"whitespace-only text", "/a/text()[2]", "#text"},
        {"comment", "/comment()", "#comment"},
        {"comment inside an element", "/a/comment()", "#comment"},
        {"CDATA section", "/a/node()[4]", "#cdata-section"},
        {"document", "/", "#document"},
        {"processing instruction", "/a/processing-instruction()", "pi"},
        {"declaration", "/node()[1]", "xml"},
        {"element", "/a", "a"},
        {"attribute", "/a/@x", "x"},
    };
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<?xml version='1.0'?><!--top--><a x='1'>text<!--in--> <![CDATA[raw]]><?pi data?>\n</a>"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, NameOf(doc.SelectSingleNode(row.expression)));
    }
}

// The declaration can be reached as a node, and its markup keeps the quotes and the fields as they
// were written, with nothing added or reordered.
TEST(EngineDocument, DeclarationIsTheFirstChildAnInstructionNamedXml) {
    struct Row {
        const char* name;
        const char* text;  // "" for a document started for a missing file
        const char* declaration;
    };
    const Row rows[] = {
        {"new document", "", "<?xml version='1.0' encoding='gb2312'?>"},
        {"loaded, single quotes", "<?xml version='1.0' encoding='UTF-8'?><a/>",
         "<?xml version='1.0' encoding='UTF-8'?>"},
        {"loaded, double quotes and standalone", "<?xml version=\"1.0\" standalone=\"no\"?>\n<!--c--><a/>",
         "<?xml version=\"1.0\" standalone=\"no\"?>"},
        {"loaded, before a document type", "<?xml version='1.0'?><!DOCTYPE a><a/>", "<?xml version='1.0'?>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Files files;
        CXMLDocment doc;
        if (*row.text)
            ASSERT_EQ(1, doc.OpenXML(row.text));
        else
            ASSERT_EQ(1, doc.Open(files.missing.c_str()));
        // For a document that has a declaration, this position belongs to it, even before a
        // comment or a document type.
        CXMLNode first = doc.SelectSingleNode("/node()[1]");
        EXPECT_EQ("xml", NameOf(first));
        CString markup;
        EXPECT_EQ(1, first.GetXML(markup));
        EXPECT_EQ(row.declaration, Text(markup));
        // Searching backwards from position 0 can only match at the start, so the result is 0
        // exactly when the text begins with the declaration.
        EXPECT_EQ(0, XmlOf(doc).rfind(row.declaration, 0)) << "GetXML does not start with the declaration";
    }

    CXMLDocment withoutDeclaration;
    ASSERT_EQ(1, withoutDeclaration.OpenXML("<a/>"));
    // No declaration is invented for text that has none: the first child is then the root element
    // itself.
    EXPECT_EQ("a", NameOf(withoutDeclaration.SelectSingleNode("/node()[1]")));
}

TEST(EngineDocument, SaveWritesTheDeclaredEncoding) {
    // e-acute (in GB2312 and Latin-1), a Chinese character (GB2312 only) and
    // a-umlaut (Latin-1 only); what an encoding lacks becomes a reference.
    const std::string body = "<a x=\"\xC3\xA9\">\xC3\xA9\xE4\xB8\xAD\xC3\xA4</a>\n";
    // Builds the expected UTF-16 file: a byte order mark, then each code unit with its low byte
    // first. The opening angle bracket, 0x003C, becomes 3C 00, and 0x4E2D becomes 2D 4E.
    auto utf16le = [](const std::u16string& s) {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : s) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return bytes;
    };
    struct Row {
        const char* name;
        std::string declaration;
        std::string file;
    };
    // The same body is saved under each declaration, and only the bytes differ. In ISO-8859-1 the
    // accented letters are single bytes, while the Chinese character, U+4E2D, turns into its
    // decimal reference 20013. The spelling of the encoding name is kept as declared, capitals
    // included.
    const Row rows[] = {
        {"gb2312", "<?xml version='1.0' encoding='gb2312'?>\n",
         "<?xml version='1.0' encoding='gb2312'?>\n<a x=\"\xA8\xA6\">\xA8\xA6\xD6\xD0&#228;</a>\n"},
        {"GB2312 in capitals", "<?xml version='1.0' encoding='GB2312'?>\n",
         "<?xml version='1.0' encoding='GB2312'?>\n<a x=\"\xA8\xA6\">\xA8\xA6\xD6\xD0&#228;</a>\n"},
        {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?>\n",
         "<?xml version='1.0' encoding='ISO-8859-1'?>\n<a x=\"\xE9\">\xE9&#20013;\xE4</a>\n"},
        {"US-ASCII", "<?xml version='1.0' encoding='US-ASCII'?>\n",
         "<?xml version='1.0' encoding='US-ASCII'?>\n<a x=\"&#233;\">&#233;&#20013;&#228;</a>\n"},
        {"UTF-8", "<?xml version='1.0' encoding='UTF-8'?>\n", "<?xml version='1.0' encoding='UTF-8'?>\n" + body},
        {"declaration without an encoding", "<?xml version='1.0'?>\n", "<?xml version='1.0'?>\n" + body},
        {"no declaration", "", body},
        {"UTF-16", "<?xml version='1.0' encoding='UTF-16'?>\n",
         utf16le(u"<?xml version='1.0' encoding='UTF-16'?>\n<a x=\"\u00E9\">\u00E9\u4E2D\u00E4</a>\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        CXMLDocment doc;
        // The body is passed as UTF-8 whatever the declaration says. The declared encoding takes
        // effect only when SaveAs writes the file.
        ASSERT_EQ(1, doc.OpenXML((row.declaration + body).c_str()));
        ASSERT_EQ(1, doc.SaveAs(path.c_str()));
        EXPECT_EQ(row.file, ReadFile(path));
        CXMLDocment back;
        ASSERT_EQ(1, back.Open(path.c_str())) << Text(back.GetLastError());
        // References and encoded characters come back as the same characters, so the two documents
        // give equal text although the file on disk looks different.
        EXPECT_EQ(XmlOf(doc), XmlOf(back));
    }
}

// The declaration does not decide how the text passed in is decoded. UTF-16 and even an unknown
// name therefore load without trouble, and the UTF-8 characters arrive unchanged.
TEST(EngineDocument, TextGivenToOpenXMLIsAlreadyDecoded) {
    const char* encodings[] = {"gb2312", "ISO-8859-1", "UTF-16", "Shift_JIS", "no-such-encoding"};
    for (const char* encoding : encodings) {
        SCOPED_TRACE(encoding);
        const std::string text =
            std::string("<?xml version='1.0' encoding='") + encoding + "'?>\n<a>\xC3\xA9\xE4\xB8\xAD</a>\n";
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(text.c_str())) << Text(doc.GetLastError());
        EXPECT_EQ("\xC3\xA9\xE4\xB8\xAD", ValueOf(doc.GetRoot()));
        // The declaration is kept word for word and not adjusted to the character set of the
        // returned text, so that text can be fed to OpenXML again with the same outcome.
        EXPECT_EQ(text, XmlOf(doc));
        CXMLDocment again;
        ASSERT_EQ(1, again.OpenXML(XmlOf(doc).c_str()));
        EXPECT_EQ(text, XmlOf(again));
    }
}

// XML itself requires a root element. Here a document with only a declaration, comment,
// instruction or document type counts as well-formed, so that what Clear leaves behind, or a new
// document, can be saved and read back.
TEST(EngineDocument, DocumentWithoutARootElementLoadsSavesAndReloads) {
    struct Row {
        const char* name;
        const char* text;
    };
    const Row rows[] = {
        {"declaration only", "<?xml version='1.0' encoding='gb2312'?>\n"},
        {"declaration and comment", "<?xml version='1.0'?>\n<!-- nothing yet -->\n"},
        {"comment only", "<!-- c -->\n"},
        {"instruction only", "<?app setting?>\n"},
        {"document type only", "<!DOCTYPE a>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        CXMLDocment fromText;
        ASSERT_EQ(1, fromText.OpenXML(row.text)) << Text(fromText.GetLastError());
        // The parser's complaint about the absent root must not show up as the last error when the
        // load counts as a success.
        EXPECT_EQ("", Text(fromText.GetLastError()));
        EXPECT_EQ(1, fromText.GetRoot().IsNull());
        EXPECT_EQ(row.text, XmlOf(fromText));
        ASSERT_EQ(1, fromText.SaveAs(path.c_str()));
        EXPECT_EQ(row.text, ReadFile(path));
        CXMLDocment fromFile;
        EXPECT_EQ(1, fromFile.Open(path.c_str())) << Text(fromFile.GetLastError());
        EXPECT_EQ(row.text, XmlOf(fromFile));
    }
}

// The lower limit of what loads. A lone comment is enough to be a document, but no input at all,
// or blanks only, is refused.
TEST(EngineDocument, InputWithNoNodeAtAllIsNotADocument) {
    const char* texts[] = {"", " ", "\n\t \n"};
    for (const char* text : texts) {
        // Prints the text with its escapes, so that the rows made only of blanks can be told apart
        // in a failure message.
        SCOPED_TRACE(testing::PrintToString(text));
        CXMLDocment doc;
        EXPECT_EQ(0, doc.OpenXML(text));
        // The blank after the number keeps a longer one that starts with the same digit, such as
        // 42, from matching.
        EXPECT_NE(std::string::npos, Text(doc.GetLastError()).find("error 4 ")) << Text(doc.GetLastError());
        TempDir dir;
        WriteFile(dir / "doc.xml", text);
        // The handle is used again, and this time the failed load gives it a stored path. The 0
        // from Save below is therefore not due to an empty path, and the file must keep its
        // content.
        EXPECT_EQ(0, doc.Open((dir / "doc.xml").c_str()));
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
        // Loading alone is not enough: the text the engine produces for such a name must be
        // accepted again.
        ASSERT_EQ(1, doc.GetXML(xml));
        CXMLDocment again;
        EXPECT_EQ(1, again.OpenXML(xml));
    }
    // A name libxml2 would write unescaped, or one whose line break would
    // read back as a blank, still fails: saving it could not round-trip.
    // libxml2 writes a namespace name unescaped, so an '&' is refused too.
    const char* refused[] = {"<p:a xmlns:p='a&lt;b'/>", "<p:a xmlns:p='a b&lt;'/>", "<p:a xmlns:p='a&#10;b'/>",
                             "<p:a xmlns:p='a&amp;b c'/>"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        CXMLDocment doc;
        // The refusal comes at loading, so the caller learns of it before working on a document
        // that could not be saved faithfully.
        EXPECT_EQ(0, doc.OpenXML(text));
    }
}

// ---------------------------------------------------------------------------
// Non-ASCII text and the gb2312 declaration
// ---------------------------------------------------------------------------

const char kGbDeclaration[] = "<?xml version='1.0' encoding='gb2312'?>\n";

TEST(NonAsciiDocument, RoundTripsThroughFilesAndText) {
    struct Row {
        const char* name;
        std::string text;
    };
    // The rows are already in the form the engine writes, with double quotes around attributes and
    // a final line feed, so text in and text out can be compared directly. The second row holds
    // characters that GB2312 lacks, which must still appear as characters in the text and not as
    // references.
    const Row rows[] = {
        {"gb2312, Chinese names and text",
         std::string(kGbDeclaration) +
             "<\xE4\xB9\xA6 \xE5\x90\x8D=\"\xE4\xB8\xAD\xE6\x96\x87\">\n  <\xE7\xAB\xA0>\xE7\xAC\xAC\xE4\xB8\x80 "
             "\xC3\xA9</\xE7\xAB\xA0>\n</\xE4\xB9\xA6>\n"},
        {"gb2312, characters it lacks in text and attributes",
         std::string(kGbDeclaration) +
             "<a x=\"\xC3\xA4\xF0\x9F\x98\x80\">\xC3\xA4 \xF0\x9F\x98\x80 \xE4\xB8\xAD</a>\n"},
        {"UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA4 \xF0\x9F\x98\x80</a>\n"},
        {"no declaration",
         "<\xC3\xA9l\xC3\xA8ve nom=\"\xC3\x89mile\">\xE4\xB8\xAD\xF0\x9F\x98\x80</\xC3\xA9l\xC3\xA8ve>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(row.text.c_str())) << Text(doc.GetLastError());
        const std::string xml = XmlOf(doc);
        EXPECT_EQ(row.text, xml);

        // First round trip, through text alone: no file and no declared encoding take part in it.
        CXMLDocment fromText;
        ASSERT_EQ(1, fromText.OpenXML(xml.c_str()));
        EXPECT_EQ(xml, XmlOf(fromText));

        // Second round trip, through a file in the declared encoding. Characters the encoding
        // lacks pass through references on disk and must be characters again after loading.
        ASSERT_EQ(1, doc.SaveAs(path.c_str()));
        const std::string saved = ReadFile(path);
        CXMLDocment fromFile;
        ASSERT_EQ(1, fromFile.Open(path.c_str())) << Text(fromFile.GetLastError());
        EXPECT_EQ(xml, XmlOf(fromFile));
        // Saving what was just read must give the same bytes, so repeated loading and saving does
        // not let a document drift.
        ASSERT_EQ(1, fromFile.Save());
        EXPECT_EQ(saved, ReadFile(path)) << "a second save wrote different bytes";
    }
}

TEST(NonAsciiDocument, Gb2312DocumentIsWrittenAsGb2312Bytes) {
    TempDir dir;
    const std::string path = dir / "zh.xml";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML((std::string(kGbDeclaration) + "<\xE6\x96\x87 \xE5\x90\x8D=\"\xE4\xB8\xAD\">\xE4\xB8\xAD"
                                                            "\xE6\x96\x87</\xE6\x96\x87>")
                                 .c_str()));
    ASSERT_EQ(1, doc.SaveAs(path.c_str()));
    // Element and attribute names are converted just like text. The input had no final line feed,
    // and the saved file has one.
    EXPECT_EQ(std::string(kGbDeclaration) + "<\xCE\xC4 \xC3\xFB=\"\xD6\xD0\">\xD6\xD0\xCE\xC4</\xCE\xC4>\n",
              ReadFile(path));

    CXMLDocment back;
    ASSERT_EQ(1, back.Open(path.c_str()));
    // The handle gives names and values in the host's character set again, here UTF-8, whatever
    // the file was written in.
    EXPECT_EQ("\xE6\x96\x87", NameOf(back.GetRoot()));
    EXPECT_EQ("\xE4\xB8\xAD\xE6\x96\x87", ValueOf(back.GetRoot()));
    EXPECT_EQ(XmlOf(doc), XmlOf(back));
}

TEST(NonAsciiDocument, CharacterGb2312LacksIsWrittenAsAReference) {
    struct Row {
        const char* name;
        const char* utf8;
        const char* onDisk;
    };
    // The reference is the decimal code point. For the emoji, the four UTF-8 bytes stand for
    // U+1F600, which is 128512 and goes out as one reference, not one per byte or per UTF-16 half.
    const Row rows[] = {
        {"a-umlaut", "\xC3\xA4", "&#228;"},
        {"emoji", "\xF0\x9F\x98\x80", "&#128512;"},
        {"euro sign", "\xE2\x82\xAC", "&#8364;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        // The character stands in an attribute value and in element text, the two places where XML
        // allows a reference.
        const std::string text = std::string(kGbDeclaration) + "<a x=\"" + row.utf8 + "\">" + row.utf8 + "</a>\n";
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(text.c_str()));
        ASSERT_EQ(1, doc.SaveAs(path.c_str()));
        EXPECT_EQ(std::string(kGbDeclaration) + "<a x=\"" + row.onDisk + "\">" + row.onDisk + "</a>\n", ReadFile(path));
        CXMLDocment back;
        ASSERT_EQ(1, back.Open(path.c_str()));
        EXPECT_EQ(row.utf8, ValueOf(back.GetRoot()));
        // Once loaded, the reference is an ordinary character, so the text equals the original and
        // shows no trace of how it was stored.
        EXPECT_EQ(text, XmlOf(back));
    }
}

TEST(NonAsciiDocument, SaveFailsWhereGb2312CannotHoldACharacterAndNoReferenceExists) {
    // a-umlaut, which GB2312 lacks, where XML has no character reference.
    struct Row {
        const char* name;
        const char* body;
        bool mustFail;  // otherwise the file must read back to the same document
    };
    // Names, comments, instructions and the parts of a document type cannot hold a reference, so
    // writing one there would change the meaning or break the markup. A CDATA section is the open
    // case: it could be split around a reference, so the row accepts either outcome.
    const Row rows[] = {
        {"element name", "<a\xC3\xA4/>", true},
        {"attribute name", "<a b\xC3\xA4=\"1\"/>", true},
        {"namespace prefix", "<p\xC3\xA4:a xmlns:p\xC3\xA4=\"urn:x\"/>", true},
        {"comment", "<a><!--\xC3\xA4--></a>", true},
        {"top-level comment", "<!--\xC3\xA4-->\n<a/>", true},
        {"instruction data", "<a><?p \xC3\xA4?></a>", true},
        {"instruction target", "<a><?p\xC3\xA4 x?></a>", true},
        {"document type name", "<!DOCTYPE a\xC3\xA4><a/>", true},
        {"document type system literal", "<!DOCTYPE a SYSTEM \"f\xC3\xA4.dtd\"><a/>", true},
        {"element declaration", "<!DOCTYPE a [<!ELEMENT a (b\xC3\xA4)*>]><a/>", true},
        {"attribute declaration", "<!DOCTYPE a [<!ATTLIST a x\xC3\xA4 CDATA #IMPLIED>]><a/>", true},
        {"attribute enumeration", "<!DOCTYPE a [<!ATTLIST a x (p|q\xC3\xA4) 'p'>]><a/>", true},
        {"entity name", "<!DOCTYPE a [<!ENTITY e\xC3\xA4 'x'>]><a/>", true},
        {"notation", "<!DOCTYPE a [<!NOTATION n\xC3\xA4 SYSTEM 'x'>]><a/>", true},
        {"CDATA section", "<a><![CDATA[\xC3\xA4]]></a>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        // The target exists beforehand, so that a failed SaveAs can be seen to leave it alone and
        // not to truncate or half-write it.
        const char old[] = "old content, which must survive";
        WriteFile(path, old);
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML((std::string(kGbDeclaration) + row.body).c_str())) << Text(doc.GetLastError());
        int saved = doc.SaveAs(path.c_str());
        // Checked for both outcomes: after a success as well as after a refusal, the folder holds
        // only the document.
        EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(dir.path())) << "a temporary file was left";
        // A refusal must leave the old bytes, whether the row demands it or merely allows it. Only
        // a reported success goes on to the check that the file reads back to the same document.
        if (row.mustFail || saved == 0) {
            EXPECT_EQ(0, saved);
            EXPECT_EQ(old, ReadFile(path));
        } else {
            CXMLDocment back;
            ASSERT_EQ(1, back.Open(path.c_str()));
            EXPECT_EQ(XmlOf(doc), XmlOf(back));
        }
        // The same document saves in UTF-8 once its declaration says so.
        CXMLDocment utf8;
        // Same body with another declaration. It saves, so the refusals above come from the
        // encoding and not from the content.
        ASSERT_EQ(1, utf8.OpenXML((std::string("<?xml version='1.0' encoding='UTF-8'?>") + row.body).c_str()));
        EXPECT_EQ(1, utf8.SaveAs(path.c_str()));
    }
}

TEST(NonAsciiDocument, ExpressionsSelectByNonAsciiNames) {
    // Root element and attribute named in Chinese, one child in Latin-1 letters.
    CXMLDocment doc;
    // The root's text is a slash followed by the root's own name. It therefore looks just like an
    // absolute path, which two of the rows below make use of.
    ASSERT_EQ(1, doc.OpenXML("<\xE6\x96\x87 \xE5\x90\x8D=\"\xE4\xB8\xAD\"><\xC3\xA9l/>/\xE6\x96\x87</\xE6\x96\x87>"));
    struct Row {
        const char* name;
        const char* expression;
        const char* selected;  // the name of the node found, or "<null>"
    };
    // The names appear at the start, after a blank, in parentheses and in predicates, since each
    // spot is read differently in an expression. The two literal rows belong together: quoted text
    // must be compared as it stands. If a step name inside the quotes were expanded, the first
    // would find nothing, or the second would find the root.
    const Row rows[] = {
        {"absolute path", "/\xE6\x96\x87", "\xE6\x96\x87"},
        {"absolute path with a predicate", "/\xE6\x96\x87[1]", "\xE6\x96\x87"},
        {"attribute predicate", "/\xE6\x96\x87[@\xE5\x90\x8D='\xE4\xB8\xAD']", "\xE6\x96\x87"},
        {"blank after the slash", "/ \xE6\x96\x87[1]", "\xE6\x96\x87"},
        {"inside parentheses", "(/\xE6\x96\x87)[1]", "\xE6\x96\x87"},
        {"inside a predicate", "/*[/\xE6\x96\x87]", "\xE6\x96\x87"},
        {"second step", "/\xE6\x96\x87/\xC3\xA9l[1]", "\xC3\xA9l"},
        {"descendant", "//\xC3\xA9l[1]", "\xC3\xA9l"},
        {"literal that looks like a path", "/*[text()='/\xE6\x96\x87']", "\xE6\x96\x87"},
        {"literal that differs", "/*[text()='/child::\xE6\x96\x87']", "<null>"},
        {"no such element", "/\xE4\xB8\xAD[1]", "<null>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.selected, NameOf(doc.SelectSingleNode(row.expression)));
        // Tells an expression that matched nothing from one that was not understood. The rows that
        // expect no node must still give a list, only an empty one.
        EXPECT_EQ(0, doc.SelectNodes(row.expression).IsNull()) << "the expression was refused";
    }
}

// ---------------------------------------------------------------------------
// Documents on different threads
// ---------------------------------------------------------------------------

TEST(DocumentThreads, EachThreadWorksOnItsOwnDocument) {
    // Parse failures, error collection, conversion and saving all keep
    // per-thread state; running them side by side must not mix it up.
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    // Sized before the threads start and not resized afterwards, and each thread touches only its
    // own element, so no lock is needed. The test's own thread reads it after the joins.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number is captured by value because the loop goes on changing its variable. The
        // folder and the messages are captured by reference, and they outlive the threads because
        // of the join below.
        threads.emplace_back([t, &dir, &failures] {
            const std::string path = dir / ("doc" + std::to_string(t) + ".xml");
            // Carries the thread's number, so content that strayed over from another thread is
            // recognisable. The second character is one GB2312 lacks, so each save also has to
            // write a reference.
            const std::string text =
                std::string(kGbDeclaration) + "<t n=\"" + std::to_string(t) + "\">\xE4\xB8\xAD\xC3\xA4</t>\n";
            // A thread stops after the first round that went wrong. Within a round the later
            // checks still run, so the message kept is that of the last check that failed.
            for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
                CXMLDocment doc;
                // Each round starts with a failing load, so an error is on record in this thread
                // while others load good text, and the next load here must succeed in spite of it.
                if (doc.OpenXML("<broken>") != 0 || doc.GetLastError().IsEmpty()) failures[t] = "bad text accepted";
                if (doc.OpenXML(text.c_str()) != 1) failures[t] = "text refused";
                if (XmlOf(doc) != text) failures[t] = "GetXML: " + XmlOf(doc);
                if (doc.SelectSingleNode(("/t[@n='" + std::to_string(t) + "']").c_str()).IsNull())
                    failures[t] = "selection failed";
                if (doc.SaveAs(path.c_str()) != 1) failures[t] = "save failed";
                CXMLDocment back;
                if (back.Open(path.c_str()) != 1 || XmlOf(back) != text) failures[t] = "read back: " + XmlOf(back);
            }
        });
    }
    // A std::thread destroyed while still joinable ends the program, and the messages must not be
    // read before their writers are done.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", failures[t]) << "thread " << t;
}

// ---------------------------------------------------------------------------
// _com_error reaches a host as a type it can catch
// ---------------------------------------------------------------------------

TEST(EngineErrors, ComErrorIsCaughtByTypeAcrossTheLibraryBoundary) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<a><b/></a>"));
    CXMLDocment other;
    // A second document supplies a node that surely is not a child of the root, which is what
    // makes RemoveChild raise.
    ASSERT_EQ(1, other.OpenXML("<stranger/>"));
    CXMLNode root = doc.GetRoot();
    CXMLNode stranger = other.GetRoot();
    // Without this flag a call that raised nothing would skip the handler, and the test would pass
    // without having checked anything.
    bool caught = false;
    try {
        root.RemoveChild(stranger);
    } catch (const _com_error& e) {
        caught = true;
        // Error gives an HRESULT, where a negative value means failure.
        EXPECT_LT(e.Error(), 0);
        EXPECT_STRNE("", e.what());
        EXPECT_NE(nullptr, std::strstr(e.what(), "engine error 0x")) << e.what();
    }
    EXPECT_TRUE(caught) << "RemoveChild of a node that is not a child did not raise _com_error";

    // Also as the standard exception it derives from.
    EXPECT_THROW(root.RemoveChild(stranger), std::exception);
    // Two refused removals later the document is still what was loaded, so the failing call
    // changed nothing before it raised.
    EXPECT_EQ("<a><b/></a>\n", XmlOf(doc));
}

// ---------------------------------------------------------------------------
// Text at the boundary is in the locale's character set
// ---------------------------------------------------------------------------

// Switches this thread to a locale for the lifetime of the object.
class ThreadLocale {
public:
    // uselocale installs the new locale and returns the old one in a single call, so the member
    // initialiser does both. It affects the calling thread only, not the process.
    explicit ThreadLocale(locale_t locale) : m_previous(uselocale(locale)) {}
    ~ThreadLocale() { uselocale(m_previous); }
    // A copy would restore the saved locale a second time, possibly after another object had
    // already switched to a different one.
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t m_previous;
};

// Builds a GB2312 locale once for the whole suite in a folder of its own, so the tests do not
// depend on which locales the machine has installed. Tests switch to it with ThreadLocale and are
// skipped where it could not be built.
class Gb2312LocaleText : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        const std::string command = "localedef -f GB2312 -i zh_CN '" + (*s_dir / "zh_CN.GB2312") + "' >/dev/null 2>&1";
        // Leaves the locale empty, which SetUp turns into a skip. The folder exists already and is
        // removed by TearDownTestSuite.
        if (std::system(command.c_str()) != 0) return;
        const char* previous = std::getenv("LOCPATH");
        // The value is copied because the setenv that follows may invalidate the pointer from
        // getenv.
        std::string saved = previous ? previous : "";
        setenv("LOCPATH", s_dir->path().c_str(), 1);
        // Loaded through setlocale and copied, because glibc's newlocale
        // leaks its copy of LOCPATH, which LeakSanitizer reports.
        const std::string ctype = setlocale(LC_CTYPE, nullptr);
        // On failure setlocale returns null and leaves the locale as it was, so there is nothing
        // to undo in that case.
        if (setlocale(LC_CTYPE, "zh_CN.GB2312") != nullptr) {
            // Copies the global locale while it is switched, which gives the tests an object of
            // their own. The line after it puts the process back to its former character set.
            s_locale = duplocale(LC_GLOBAL_LOCALE);
            setlocale(LC_CTYPE, ctype.c_str());
        }
        // A variable that was not set has to be removed again, since an empty value is not the
        // same as none.
        if (previous)
            setenv("LOCPATH", saved.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    static void TearDownTestSuite() {
        // Runs even if the locale could not be built, hence the check. Both statics are reset so
        // that a repeated run of the suite in the same process starts from nothing.
        if (s_locale) freelocale(s_locale);
        s_locale = static_cast<locale_t>(0);
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        // Runs before every test of the suite. Skipping keeps a machine without the locale sources
        // from reporting failures that say nothing about the library.
        if (!s_locale) GTEST_SKIP() << "no zh_CN.GB2312 locale could be built with localedef (locale sources missing?)";
    }
    static TempDir* s_dir;
    static locale_t s_locale;
};
TempDir* Gb2312LocaleText::s_dir = nullptr;
locale_t Gb2312LocaleText::s_locale = static_cast<locale_t>(0);

TEST_F(Gb2312LocaleText, TextIsTakenAndGivenInTheLocaleCharacterSet) {
    const std::string gbText =
        std::string(kGbDeclaration) + "<\xCE\xC4 \xC3\xFB=\"\xD6\xD0\">\xD6\xD0\xCE\xC4</\xCE\xC4>\n";
    const std::string utf8Text =
        std::string(kGbDeclaration) +
        "<\xE6\x96\x87 \xE5\x90\x8D=\"\xE4\xB8\xAD\">\xE4\xB8\xAD\xE6\x96\x87</\xE6\x96\x87>\n";
    CXMLDocment doc;
    {
        // Everything in this block passes GB2312 bytes in and expects them back: the text, names,
        // values and expressions. The block ends before the last comparison, so that one sees the
        // same document under the former locale.
        ThreadLocale gb(s_locale);
        ASSERT_EQ(1, doc.OpenXML(gbText.c_str())) << Text(doc.GetLastError());
        EXPECT_EQ(gbText, XmlOf(doc));
        EXPECT_EQ("\xCE\xC4", NameOf(doc.GetRoot()));
        EXPECT_EQ("\xD6\xD0\xCE\xC4", ValueOf(doc.GetRoot()));
        EXPECT_EQ(0, doc.SelectSingleNode("/\xCE\xC4[@\xC3\xFB='\xD6\xD0']").IsNull()) << "XPath text not converted";
    }
    // The engine holds the characters, not the bytes: a UTF-8 host reads them as UTF-8.
    EXPECT_EQ(utf8Text, XmlOf(doc));
}

// ASCII and Chinese names side by side: every name of the list crosses the
// boundary for the comparison, plain ASCII as it is.
TEST_F(Gb2312LocaleText, LookupByNameComparesInTheLocaleCharacterSet) {
    CXMLDocment doc;
    // Stays in force to the end of the test, so every name below is given and compared in GB2312.
    ThreadLocale gb(s_locale);
    ASSERT_EQ(1, doc.OpenXML("<r><a>1</a><\xCE\xC4>2</\xCE\xC4>x<b id=\"i\">3</b></r>"));
    // The list has four entries: two elements, the text between them and the last one, and that
    // last element. The text node is found under its DOM name like any other entry.
    CXMLNodes children = doc.GetRoot().GetChilds();
    EXPECT_EQ("2", ValueOf(children.GetItem(CString("\xCE\xC4"))));
    EXPECT_EQ("3", ValueOf(children.GetItem(CString("b"))));
    EXPECT_EQ("#text", NameOf(children.GetItem(CString("#text"))));
    // A name that converts properly but belongs to no child gives a null node.
    EXPECT_EQ(1, children.GetItem(CString("\xD6\xD0")).IsNull());
    CString id;
    EXPECT_EQ(1, children.GetItem(CString("b")).GetAttribute("id", id));
    EXPECT_STREQ("i", id.GetString());
    EXPECT_EQ("a", NameOf(doc.GetRoot().GetChild("a")));
}

TEST_F(Gb2312LocaleText, WhatTheCharacterSetCannotHoldBecomesAQuestionMark) {
    CXMLDocment doc;
    // Loaded before the switch, while the host's text is still UTF-8. Only the reading below
    // happens in GB2312.
    ASSERT_EQ(1, doc.OpenXML("<a>\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA4</a>"));
    ThreadLocale gb(s_locale);
    // One question mark for each character that is lost, not for each byte: the emoji takes four
    // bytes in UTF-8 and the umlaut two, yet two marks come out. The literal is split because two
    // question marks followed by an angle bracket form a trigraph in older C++ standards.
    EXPECT_EQ(
        "<a>\xD6\xD0?"
        "?</a>\n",
        XmlOf(doc));
}

TEST_F(Gb2312LocaleText, InvalidInputBecomesTheReplacementCharacter) {
    CXMLDocment doc;
    {
        ThreadLocale gb(s_locale);
        // One byte that is not valid GB2312 between two letters, followed by a valid character.
        // The damage must stay with that byte and not swallow its neighbours.
        ASSERT_EQ(1, doc.OpenXML("<a>x\xFFy\xD6\xD0</a>"));
    }
    // Read in UTF-8, where the three expected bytes after the x are U+FFFD, the replacement
    // character, and the Chinese character is intact.
    EXPECT_EQ("x\xEF\xBF\xBDy\xE4\xB8\xAD", ValueOf(doc.GetRoot()));
}

TEST(Utf8LocaleText, HostTextEndsAtItsFirstZeroByte) {
    // Puts a zero byte and more text behind the given string. SetString is called with the full
    // length, because without it the tail would already be cut off there and the library would not
    // see it.
    auto withTail = [](const char* text) {
        CString s;
        std::string bytes = std::string(text) + '\0' + "<tail that is not XML";
        s.SetString(bytes.data(), static_cast<int>(bytes.size()));
        return s;
    };
    CXMLDocment doc;
    // If the tail were read, the text after the root would make this load fail. The expression
    // below likewise would not be valid with it.
    EXPECT_EQ(1, doc.OpenXML(withTail("<a>x</a>")));
    EXPECT_EQ("<a>x</a>\n", XmlOf(doc));
    EXPECT_EQ("a", NameOf(doc.SelectSingleNode(withTail("/a"))));
}

TEST(Utf8LocaleText, InvalidUtf8BecomesTheReplacementCharacter) {
    struct Row {
        const char* name;
        const char* bytes;
    };
    // Each row breaks UTF-8 in a different way: a byte with no meaning, a sequence that starts or
    // ends in the wrong place, and forms that look complete but encode something not allowed.
    const Row rows[] = {
        {"byte never used in UTF-8", "\xFF"}, {"lone continuation byte", "\x80"},
        {"overlong form", "\xC0\xAF"},        {"encoded surrogate", "\xED\xA0\x80"},
        {"truncated sequence", "\xE4\xB8"},   {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML((std::string("<a>x") + row.bytes + "y\xE4\xB8\xAD</a>").c_str()));
        const std::string value = ValueOf(doc.GetRoot());
        // The least that can come back is 8 bytes: the x and the y, one replacement character of
        // three bytes and the Chinese character of three. Stopping here also keeps the subtraction
        // below from wrapping round.
        ASSERT_GE(value.size(), 2u + 3u + 3u);
        EXPECT_EQ('x', value.front());
        EXPECT_EQ("y\xE4\xB8\xAD", value.substr(value.size() - 4));
        // Cuts off the x in front and the four bytes checked above, 5 in all, and leaves what the
        // invalid bytes turned into.
        std::string middle = value.substr(1, value.size() - 5);
        // How many replacement characters a sequence gives is left open, since one for the whole
        // sequence and one for each byte are both in use. With a whole number of three-byte
        // groups, the loop below can check each of them.
        ASSERT_EQ(0u, middle.size() % 3) << middle;
        for (size_t i = 0; i < middle.size(); i += 3) EXPECT_EQ("\xEF\xBF\xBD", middle.substr(i, 3));
    }
}

}  // namespace
