// Copies and assignments of a document handle share one document; node and
// list handles keep the tree they came from when the document lets go of it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Korvan.h"
#include "support/DocumentFiles.h"
#include "support/TreeHelpers.h"

using korvan_test::DocumentFiles;
using korvan_test::ItemNames;
using korvan_test::NameOf;
using korvan_test::ReadFile;
using korvan_test::StoredPathName;
using korvan_test::Text;
using korvan_test::ValueOf;
using korvan_test::WriteFile;
using korvan_test::XmlOf;

namespace {

// ---------------------------------------------------------------------------
// Copies and assignment share one implementation
// ---------------------------------------------------------------------------

TEST(DocumentSharing, CopiesAndAssignmentsSeeOneDocument) {
    // The second handle comes back on the heap so that the test can destroy either handle on its
    // own, first before second, and see whether the survivor still works.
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
             // This document has to be gone after the assignment below. If it survived, the Open
             // made through the first handle would not show up through this one.
             other->OpenXML("<dropped/>");
             *other = d;
             return other;
         }},
        {"copy of a copy",
         [](CXMLDocment& d) {
             // The middle handle is destroyed when the lambda returns, so the handle given back
             // must hold the shared document by itself and not through the one it was copied from.
             CXMLDocment middle(d);
             return std::make_unique<CXMLDocment>(middle);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DocumentFiles files;
        auto first = std::make_unique<CXMLDocment>();
        // Sharing starts while the first handle is still closed. What is shared is therefore the
        // state itself and not a loaded tree: the Open through first and the OpenXML through
        // second must each show up on the other side.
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
        // Save takes no path. Writing good.xml here proves that the path given to first lives in
        // the shared state and outlasts that handle.
        EXPECT_EQ(1, second->Save());
        EXPECT_EQ("<through-second/>\n", ReadFile(files.good));
        EXPECT_EQ(1, second->Close());
        EXPECT_EQ(0, second->IsOpen());
    }
}

// Closing is a change of the shared state, so the first handle reports closed and refuses to save
// although Close was called only on the second.
TEST(DocumentSharing, CloseThroughOneHandleClosesTheOther) {
    DocumentFiles files;
    CXMLDocment first;
    ASSERT_EQ(1, first.Open(files.good.c_str()));
    CXMLDocment second(first);
    EXPECT_EQ(1, second.Close());
    EXPECT_EQ(0, first.IsOpen());
    EXPECT_EQ(0, first.Save());
}

TEST(DocumentSharing, AssigningAHandleToItselfOrAPartnerChangesNothing) {
    DocumentFiles files;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open(files.good.c_str()));
    CXMLNode root = doc.GetRoot();
    const std::string before = XmlOf(doc);

    CXMLDocment& alias = doc;
    // Going through a reference makes source and target the same object. An assignment that let go
    // of its own document before taking the source's would lose the tree here.
    doc = alias;
    EXPECT_EQ(1, doc.IsOpen());
    EXPECT_EQ(before, XmlOf(doc));

    CXMLDocment partner(doc);
    // Both handles already share one document, so each of these assignments replaces a document by
    // itself, once in each direction. Content, stored path and the root handle taken earlier must
    // all come through.
    partner = doc;
    doc = partner;
    EXPECT_EQ(before, XmlOf(doc));
    EXPECT_EQ(before, XmlOf(partner));
    EXPECT_EQ("root", NameOf(root));
    EXPECT_EQ("good.xml", StoredPathName(doc, files.dir));
}

TEST(DocumentSharing, AssignmentLetsGoOfTheDocumentItHeld) {
    DocumentFiles files;
    CXMLDocment kept;
    ASSERT_EQ(1, kept.OpenXML("<kept/>"));
    CXMLDocment replaced;
    ASSERT_EQ(1, replaced.Open(files.good.c_str()));
    // Taken before the assignment, this handle is then the test's only way back to the tree that
    // the assignment drops.
    CXMLNode oldRoot = replaced.GetRoot();
    replaced = kept;
    EXPECT_EQ("<kept/>\n", XmlOf(replaced));
    // The kept document came from text and has no path. Result 0 shows that the path moves with
    // the document, and that good.xml is not overwritten with the other content.
    EXPECT_EQ(0, replaced.Save()) << "the assigned handle took the stored path of the one it dropped";
    EXPECT_EQ("root", NameOf(oldRoot));
    EXPECT_EQ("good", ValueOf(oldRoot));
}

// ---------------------------------------------------------------------------
// Node handles outlive the document they came from
// ---------------------------------------------------------------------------

TEST(DocumentLifetime, HandlesKeepTheOldTreeWhenTheDocumentLetsGo) {
    struct Row {
        const char* name;
        // The pointer is passed by reference so that the destruction row can reset it; the other
        // rows act on the document behind it.
        std::function<void(std::unique_ptr<CXMLDocment>&, const DocumentFiles&)> letGo;
    };
    const Row rows[] = {
        {"second Open", [](std::unique_ptr<CXMLDocment>& d, const DocumentFiles& f) { d->Open(f.good.c_str()); }},
        {"Open of a missing file",
         [](std::unique_ptr<CXMLDocment>& d, const DocumentFiles& f) { d->Open(f.missing.c_str()); }},
        {"OpenXML", [](std::unique_ptr<CXMLDocment>& d, const DocumentFiles&) { d->OpenXML("<other/>"); }},
        {"Close", [](std::unique_ptr<CXMLDocment>& d, const DocumentFiles&) { d->Close(); }},
        {"OpenXML, then Close",
         [](std::unique_ptr<CXMLDocment>& d, const DocumentFiles&) {
             // The old tree is already let go here. Close then drops a different document, which
             // must not affect handles into the first one.
             d->OpenXML("<other/>");
             d->Close();
         }},
        {"Clear", [](std::unique_ptr<CXMLDocment>& d, const DocumentFiles&) { d->Clear(); }},
        {"destruction", [](std::unique_ptr<CXMLDocment>& d, const DocumentFiles&) { d.reset(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DocumentFiles files;
        // Only the first item has an id, so the attribute expression below has exactly one match.
        WriteFile(files.other, "<old><item id=\"1\">one</item><item>two</item></old>");
        auto doc = std::make_unique<CXMLDocment>();
        ASSERT_EQ(1, doc->Open(files.other.c_str()));
        CXMLNode root = doc->GetRoot();
        CXMLNode first = doc->SelectSingleNode("/old/item");
        // The list counts from zero: GetItem(1) below is the second item, the one with the text
        // two.
        CXMLNodes items = doc->SelectNodes("/old/item");
        CXMLNode attribute = doc->SelectSingleNode("/old/item/@id");

        row.letGo(doc, files);

        EXPECT_EQ("old", NameOf(root));
        EXPECT_EQ("one", ValueOf(first));
        EXPECT_EQ("old", NameOf(first.GetParent()));
        EXPECT_EQ(2, items.GetCount());
        EXPECT_EQ("two", ValueOf(items.GetItem(1)));
        EXPECT_EQ("item,item", ItemNames(items));
        EXPECT_EQ("id", NameOf(attribute));
        // The tree must stay editable and not merely readable. The new text has to appear in the
        // markup of the old root, while the file keeps the text one because nothing was saved.
        EXPECT_EQ(1, first.SetValue("changed"));
        CString markup;
        EXPECT_EQ(1, root.GetXML(markup));
        EXPECT_EQ("<old><item id=\"1\">changed</item><item>two</item></old>", Text(markup));
        // The pointer is null after the destruction row, which leaves no document to ask.
        if (doc) {
            EXPECT_EQ(std::string::npos, XmlOf(*doc).find("changed")) << "the old tree is still in the document";
            // A null node fits every remaining row: the document is closed, has lost its root, or
            // has a root with another name.
            EXPECT_EQ(1, doc->SelectSingleNode("/old").IsNull());
        }
        EXPECT_EQ("<old><item id=\"1\">one</item><item>two</item></old>", ReadFile(files.other));
    }
}

}  // namespace
