// Fresh child lists over an element whose children were counted before see
// every later change: the engine remembers the last count it took only for
// as long as nothing in the document has changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Korvan.h"

namespace {

// Each call asks the node for a new list and lets it go at the end of the expression, so no count
// can come from a list object kept since an earlier edit. Reusing one CXMLNodes here would make
// the tests miss what they are after.
int Count(CXMLNode node) { return node.GetChilds().GetCount(); }

// EXPECT_EQ is used because the ASSERT macros return without a value and do not compile in a
// function that returns a document. A failed load is therefore reported, but the test goes on.
CXMLDocment Loaded(const char* xml) {
    CXMLDocment doc;
    EXPECT_EQ(1, doc.OpenXML(xml));
    return doc;
}

TEST(FreshChildLists, SeeEveryEditAfterACount) {
    CXMLDocment doc = Loaded("<r><a/><b/>t<c/></r>");
    CXMLNode root = doc.GetRoot();
    // The text t is not counted, so four child nodes give 3.
    ASSERT_EQ(3, Count(root));
    ASSERT_EQ(3, Count(root));  // the same again, with nothing changed

    CXMLNode d = root.AddChild("d", "x");
    EXPECT_EQ(4, Count(root));
    CXMLNode b = root.GetChild("b");
    ASSERT_EQ(1, root.RemoveChild(b));
    EXPECT_EQ(3, Count(root));
    ASSERT_EQ(1, d.Remove());
    EXPECT_EQ(2, Count(root));
    ASSERT_EQ(1, root.SetValue("u"));  // rewrites the text child, not the elements
    EXPECT_EQ(2, Count(root));
    ASSERT_EQ(1, root.RemoveChilds());
    EXPECT_EQ(0, Count(root));
    root.AddChild("e", "");
    EXPECT_EQ(1, Count(root));
}

TEST(FreshChildLists, OfDifferentParentsInTurnCountTheirOwnChildren) {
    CXMLDocment doc = Loaded("<r><a><x/><x/></a><b><y/></b><c/></r>");
    CXMLNode a = doc.SelectSingleNode("/r/a");
    CXMLNode b = doc.SelectSingleNode("/r/b");
    CXMLNode c = doc.SelectSingleNode("/r/c");
    // The parents take turns, so a count remembered for one and handed to the next shows up at
    // once: 2, 1, 0 and 3 all differ.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(2, Count(a));
        EXPECT_EQ(1, Count(b));
        EXPECT_EQ(0, Count(c));
        EXPECT_EQ(3, Count(doc.GetRoot()));
    }
}

TEST(FreshChildLists, OfANewElementWhereAFreedOneStoodCountItsOwnChildren) {
    CXMLDocment doc = Loaded("<r/>");
    CXMLNode root = doc.GetRoot();
    for (int round = 0; round < 50; ++round) {
        {
            CXMLNode first = root.AddChild("p", "");
            // Adds 1 to 5 children: round 0 gives one, round 4 gives five, round 5 gives one
            // again.
            for (int i = 0; i <= round % 5; ++i) first.AddChild("q", "");
            ASSERT_EQ(round % 5 + 1, Count(first));
            ASSERT_EQ(1, first.Remove());
        }  // the last handle goes: the detached element is freed
        CXMLNode second = root.AddChild("p", "");
        // The new element may get the memory of the freed one. A count remembered by address alone
        // would then answer 1 to 5 here.
        EXPECT_EQ(0, Count(second));
        second.AddChild("q", "");
        EXPECT_EQ(1, Count(second));
        // Leaves the root empty again, so each round starts from the same tree.
        ASSERT_EQ(1, second.Remove());
    }
}

// An attribute gains its text with no edit to any child list: a count taken
// of a freed attribute's children must not pass for those of one made later
// in its place.
TEST(FreshChildLists, OfANewAttributeWhereAFreedOneStoodSeeItsOwnText) {
    CXMLDocment doc = Loaded("<r/>");
    CXMLNode root = doc.GetRoot();
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(1, root.SetAttribute("a", ""));
        EXPECT_EQ(1, doc.SelectSingleNode("/r/@a").GetChilds().GetItem("#text").IsNull());  // no text
        ASSERT_EQ(1, root.DelAttribute("a"));  // freed with the last handle on it
        ASSERT_EQ(1, root.SetAttribute("a", "v"));
        EXPECT_EQ(0, doc.SelectSingleNode("/r/@a").GetChilds().GetItem("#text").IsNull());
        ASSERT_EQ(1, root.DelAttribute("a"));
    }
}

TEST(FreshChildLists, OfDetachedElementsFollowTheirEdits) {
    CXMLDocment doc = Loaded("<r><a><x/><x/></a></r>");
    CXMLNode a = doc.SelectSingleNode("/r/a");
    ASSERT_EQ(2, Count(a));
    ASSERT_EQ(1, a.Remove());
    EXPECT_EQ(2, Count(a));
    a.AddChild("x", "");
    EXPECT_EQ(3, Count(a));
    EXPECT_EQ(0, Count(doc.GetRoot()));
}

TEST(FreshChildLists, InDifferentDocumentsAreCountedApart) {
    CXMLDocment one = Loaded("<r><a/></r>");
    CXMLDocment two = Loaded("<r><a/><b/></r>");
    for (int round = 0; round < 3; ++round) {
        // Both roots are named r and sit at the same place in their trees; only the document tells
        // them apart.
        EXPECT_EQ(1, Count(one.GetRoot()));
        EXPECT_EQ(2, Count(two.GetRoot()));
    }
    two.GetRoot().AddChild("c", "");
    EXPECT_EQ(1, Count(one.GetRoot()));
    EXPECT_EQ(3, Count(two.GetRoot()));
}

TEST(FreshChildLists, AfterReopeningCountTheNewTree) {
    CXMLDocment doc = Loaded("<r><a/></r>");
    EXPECT_EQ(1, Count(doc.GetRoot()));
    ASSERT_EQ(1, doc.OpenXML("<r><a/><b/><c/></r>"));
    EXPECT_EQ(3, Count(doc.GetRoot()));
}

TEST(FreshChildLists, AgreeWithIndexedAccessAndTheCursor) {
    CXMLDocment doc = Loaded("<r><a/>t<b/><!--c--><c/></r>");
    CXMLNode root = doc.GetRoot();
    ASSERT_EQ(3, Count(root));
    CXMLNodes list = root.GetChilds();
    std::vector<std::string> names;
    for (int i = 0; i < list.GetCount(); ++i) {
        CString name;
        list.GetItem(i).GetName(name);
        names.emplace_back(name.GetString());
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names);
    int walked = 0;
    CXMLNodes cursor = root.GetChilds();
    // A null node marks the end of the walk. The cursor is a list of its own, so the indexed reads
    // above have no influence on where it starts.
    for (CXMLNode n = cursor.Next(); !n.IsNull(); n = cursor.Next()) ++walked;
    EXPECT_EQ(3, walked);
}

}  // namespace
