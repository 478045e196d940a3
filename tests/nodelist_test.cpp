// The node-list handle: counting, indexed access and the cursor see element
// nodes only, lookup by name sees every node; the element-position cache goes
// stale until the next GetCount; copies share the engine list's cursor but
// each has its own cache.
#include <gtest/gtest.h>

#include <string>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::AttributeOf;
using korvan_test::ItemNames;
using korvan_test::NameOf;
using korvan_test::NothingPrinted;
using korvan_test::TreeTest;
using korvan_test::XmlOf;

// The names Next hands out from where the cursor stands to the end.
std::string WalkNames(CXMLNodes& list) {
    std::string names;
    // The walk starts wherever the cursor stands and runs until Next reports the end, without a
    // Reset first. A second call in a row therefore gives an empty string unless Reset is called
    // in between.
    for (CXMLNode n = list.Next(); !n.IsNull(); n = list.Next()) names += (names.empty() ? "" : ",") + NameOf(n);
    return names;
}

TEST(NullList, AnswersEveryOperationWithoutRaising) {
    NothingPrinted quiet;
    // A default-constructed list is bound to no engine list. The later tests rely on telling this
    // apart from a list that is bound but holds no elements.
    CXMLNodes null;
    EXPECT_EQ(1, null.IsNull());
    // The count is -1 for an unbound list and 0 for a bound one without elements, so callers can
    // tell the two apart by the count alone.
    EXPECT_EQ(-1, null.GetCount());
    EXPECT_EQ(1, null.GetItem(0).IsNull());
    EXPECT_EQ(1, null.GetItem(-1).IsNull());
    EXPECT_EQ(1, null.GetItem("a").IsNull());
    EXPECT_EQ(1, null[0].IsNull());
    EXPECT_EQ(1, null["a"].IsNull());
    EXPECT_EQ(1, null.Next().IsNull());
    // Reset returns 0 here because there is no cursor to rewind; a bound list returns 1 even when
    // it is empty.
    EXPECT_EQ(0, null.Reset());
}

// The same rules hold for a live child list and a static XPath result.
struct ListSource {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    CXMLNodes (*make)(CXMLDocment& doc);
};
// The text node comes first so that node positions and element indexes differ: among t, a and b,
// the element a is node 1 but element 0. Code that mixed up the two would return the text for
// index 0.
const ListSource kTextThenAB[] = {
    {"child list", [](CXMLDocment& doc) { return doc.GetRoot().GetChilds(); }},
    {"selection", [](CXMLDocment& doc) { return doc.SelectNodes("/r/node()"); }},
};

class TextThenTwoElements : public TreeTest, public ::testing::WithParamInterface<ListSource> {
protected:
    void SetUp() override {
        Load("<r>t<a/><b/></r>");
        // The list has to be taken after Load, since both sources read it from the loaded
        // document.
        list = GetParam().make(doc);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the list
        // without checking it again.
        ASSERT_EQ(0, list.IsNull());
    }
    CXMLNodes list;
};

TEST_P(TextThenTwoElements, CountAndIndexSeeOnlyElements) {
    EXPECT_EQ(2, list.GetCount());
    // Index 2 is the first one past the end. The two extreme values would expose index arithmetic
    // that wraps round, or a check of one bound alone.
    struct Row {
        int32_t index;
        const char* expected;
    } rows[] = {{0, "a"}, {1, "b"}, {2, "<null>"}, {-1, "<null>"}, {INT32_MAX, "<null>"}, {INT32_MIN, "<null>"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(row.expected, NameOf(list.GetItem(row.index)));
        EXPECT_EQ(row.expected, NameOf(list[row.index]));
    }
}

TEST_P(TextThenTwoElements, IndexedAccessFillsAnEmptyCacheItself) {
    EXPECT_EQ("b", NameOf(list.GetItem(1)));  // no GetCount first
}

TEST_P(TextThenTwoElements, CursorSkipsNonElementsAndStaysAtTheEnd) {
    EXPECT_EQ("a", NameOf(list.Next()));
    EXPECT_EQ("b", NameOf(list.Next()));
    EXPECT_EQ(1, list.Next().IsNull());
    // The second call at the end must give null again; the cursor neither wraps round to a nor
    // raises.
    EXPECT_EQ(1, list.Next().IsNull());
    EXPECT_EQ(1, list.Reset());
    EXPECT_EQ("a,b", WalkNames(list));
}

TEST_P(TextThenTwoElements, LookupByNameSeesEveryNodeAndLeavesTheCursor) {
    // This puts the cursor between a and b, so a lookup that moved or rewound it would show in the
    // later Next, which has to give b.
    EXPECT_EQ("a", NameOf(list.Next()));
    CXMLNode text = list.GetItem("#text");
    EXPECT_EQ("#text", NameOf(text));
    EXPECT_EQ("<null>", NameOf(list.GetItem("A")));  // case-sensitive
    EXPECT_EQ("<null>", NameOf(list.GetItem("")));
    EXPECT_EQ("b", NameOf(list["b"]));
    EXPECT_EQ("b", NameOf(list.Next()));  // the lookups did not move the cursor
    EXPECT_EQ(2, list.GetCount());
}

TEST_P(TextThenTwoElements, CopySharesTheCursorButNotTheCache) {
    EXPECT_EQ("a", NameOf(list.Next()));
    CXMLNodes copy(list);
    // The cursor belongs to the engine list both handles refer to. The copy goes on with b after
    // the original took a, the original then finds the end, and a Reset through the copy rewinds
    // the original too.
    EXPECT_EQ("b", NameOf(copy.Next()));
    EXPECT_EQ(1, list.Next().IsNull());
    EXPECT_EQ(1, copy.Reset());
    EXPECT_EQ("a", NameOf(list.Next()));
}

INSTANTIATE_TEST_SUITE_P(Lists, TextThenTwoElements, ::testing::ValuesIn(kTextThenAB),
                         [](const ::testing::TestParamInfo<ListSource>& tested) {
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name, so "child list" with its space cannot be used as it stands.
                             return std::string(tested.param.name) == "child list" ? "ChildList" : "Selection";
                         });

class NodeLists : public TreeTest {};

TEST_F(NodeLists, FirstNodeOfANameWinsTheLookup) {
    // The two x elements carry different ids because their names alone could not tell which one
    // the lookup returned.
    Load("<r><x id='1'/><y/><x id='2'/></r>");
    EXPECT_EQ("1", AttributeOf(Root().GetChilds().GetItem("x"), "id"));
    EXPECT_EQ("1", AttributeOf(doc.SelectNodes("//x").GetItem("x"), "id"));
    EXPECT_EQ("<null>", NameOf(Root().GetChilds().GetItem("X")));
}

TEST_F(NodeLists, ListOfOnlyAttributesHasNoElementsButLookupFindsThem) {
    Load("<r a='1' b='2'/>");
    // The XPath result holds two attribute nodes. The count, the index and the cursor pass over
    // them because they are not elements, while lookup by name finds b among them.
    CXMLNodes attributes = doc.SelectNodes("/r/@*");
    EXPECT_EQ(0, attributes.IsNull());
    EXPECT_EQ(0, attributes.GetCount());
    EXPECT_EQ(1, attributes.GetItem(0).IsNull());
    EXPECT_EQ(1, attributes.Next().IsNull());
    CXMLNode b = attributes.GetItem("b");
    EXPECT_EQ("b", NameOf(b));
    EXPECT_EQ("b=\"2\"", XmlOf(b));
}

TEST_F(NodeLists, EmptyListIsBoundWithNoElements) {
    Load("<r><e/>t</r>");
    struct Row {
        const char* name;
        CXMLNodes list;
    } rows[] = {
        {"children of an empty element", Root().GetChild("e").GetChilds()},
        {"selection of nothing", doc.SelectNodes("//missing")},
        {"children of a text node", doc.SelectSingleNode("/r/text()").GetChilds()},
    };
    // Each row is used by reference, so the same handle goes through the whole sequence. An index,
    // a Next and a Reset must work on an empty list just after it was counted as 0.
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.list.IsNull());
        EXPECT_EQ(0, row.list.GetCount());
        EXPECT_EQ(1, row.list.GetItem(0).IsNull());
        EXPECT_EQ(1, row.list.Next().IsNull());
        EXPECT_EQ(1, row.list.Reset());
    }
}

TEST_F(NodeLists, CacheGoesStaleWhenTheListGrowsUntilTheNextCount) {
    Load("<r><a/>t</r>");
    CXMLNodes children = Root().GetChilds();
    ASSERT_EQ(1, children.GetCount());
    // The count above stored one position, 0. After these two calls the children are a, t, b, c,
    // but index 1 still has no stored position to look up.
    Root().AddChild("b", "");
    Root().AddChild("c", "");
    EXPECT_EQ(1, children.GetItem(1).IsNull());  // answered from the last rebuild
    EXPECT_EQ("a", NameOf(children.GetItem(0)));
    EXPECT_EQ("c", NameOf(children.GetItem("c")));  // lookup reads the live list
    // The recount finds elements at positions 0, 2 and 3, so index 2 now leads to c.
    EXPECT_EQ(3, children.GetCount());
    EXPECT_EQ("a,b,c", ItemNames(children));
    EXPECT_EQ("c", NameOf(children.GetItem(2)));
}

// Lists over the same children may share the positions their counts found;
// a list counted before an edit keeps its own until its next count, whatever
// other lists count meanwhile.
TEST_F(NodeLists, ListsCountedAtDifferentTimesKeepTheirOwnPositions) {
    Load("<r><a/>t<b/></r>");
    CXMLNodes before = Root().GetChilds();
    CXMLNodes same = Root().GetChilds();
    ASSERT_EQ(2, before.GetCount());
    ASSERT_EQ(2, same.GetCount());  // the same children, unchanged
    // The children a, t, b become t, b, c, d once a is gone and c and d are appended. A fresh
    // count finds elements at positions 1, 2 and 3.
    Root().GetChild("a").Remove();
    Root().AddChild("c", "");
    Root().AddChild("d", "");
    CXMLNodes after = Root().GetChilds();
    EXPECT_EQ(3, after.GetCount());
    EXPECT_EQ("b,c,d", ItemNames(after));
    // Positions 0 and 2 from the first count: now the text and c; 2 stays the limit.
    EXPECT_EQ("#text", NameOf(before.GetItem(0)));
    // Index 1 leads to the stored position 2, which was b at the first count and is c now.
    EXPECT_EQ("c", NameOf(before.GetItem(1)));
    EXPECT_EQ(1, before.GetItem(2).IsNull());
    EXPECT_EQ("#text", NameOf(same.GetItem(0)));
    EXPECT_EQ(3, same.GetCount());
    EXPECT_EQ("b,c,d", ItemNames(same));
    EXPECT_EQ(1, before.GetItem(2).IsNull());  // untouched by the others' counts
    EXPECT_EQ(3, before.GetCount());
    EXPECT_EQ("d", NameOf(before.GetItem(2)));
}

TEST_F(NodeLists, StalePositionsNamePositionsNotNodes) {
    Load("<r><a/><b/>t<c/></r>");
    CXMLNodes children = Root().GetChilds();
    ASSERT_EQ(3, children.GetCount());  // element positions 0, 1, 3
    // The node is fetched through the filled cache, so removing it leaves the three stored
    // positions as they were.
    CXMLNode a = children.GetItem(0);
    ASSERT_EQ(1, a.Remove());
    // Positions 0 and 1 now hold b and the text; position 3 is past the end.
    EXPECT_EQ("b", NameOf(children.GetItem(0)));
    // A stale position can hand out a node that is not an element, so callers that edit the
    // children need a GetCount before they index again.
    EXPECT_EQ("#text", NameOf(children.GetItem(1)));
    EXPECT_EQ(1, children.GetItem(2).IsNull());
    EXPECT_EQ(2, children.GetCount());
    EXPECT_EQ("b,c", ItemNames(children));
}

TEST_F(NodeLists, EachCopyAndEachAssignmentStartsWithAnEmptyCache) {
    Load("<r><a/></r>");
    CXMLNodes filled = Root().GetChilds();
    ASSERT_EQ(1, filled.GetCount());
    // The filled cache knows one position, so index 1 shows which handles answer from it: null
    // means the old cache, b means a cache filled after this edit.
    Root().AddChild("b", "");
    CXMLNodes copy(filled);
    CXMLNodes assigned;
    assigned = filled;
    CXMLNodes reassigned = filled;
    ASSERT_EQ(2, reassigned.GetCount());
    // The handle has two stored positions at this point, while the new selection holds one node.
    // Index 1 must be null, which it is once the old positions are dropped.
    reassigned = doc.SelectNodes("//a");  // its old cache must not answer for the new list
    EXPECT_EQ(1, filled.GetItem(1).IsNull());
    EXPECT_EQ("b", NameOf(copy.GetItem(1)));
    EXPECT_EQ("b", NameOf(assigned.GetItem(1)));
    EXPECT_EQ("a", NameOf(reassigned.GetItem(0)));
    EXPECT_EQ(1, reassigned.GetItem(1).IsNull());
}

TEST_F(NodeLists, AssignmentTakesTheSourcesListAndSelfAssignmentKeepsTheCache) {
    Load("<r><a/><b/></r>");
    CXMLNodes target = doc.SelectNodes("//b");
    ASSERT_EQ(1, target.GetCount());
    CXMLNodes source = Root().GetChilds();
    target = source;
    EXPECT_EQ("a", NameOf(target.GetItem(0)));
    // Going through a reference makes this a self-assignment without writing the same name twice,
    // which some compilers warn about. The list must stay bound and still give a and b.
    CXMLNodes& alias = target;
    target = alias;
    EXPECT_EQ("a,b", ItemNames(target));
    // Assigning a null list unbinds the target. The source shares nothing that this could release,
    // and it still counts 2 below.
    target = CXMLNodes();
    EXPECT_EQ(1, target.IsNull());
    EXPECT_EQ(-1, target.GetCount());
    EXPECT_EQ(2, source.GetCount());
}

TEST_F(NodeLists, CursorAtTheEndStaysThereUntilReset) {
    Load("<r><a/></r>");
    CXMLNodes children = Root().GetChilds();
    EXPECT_EQ("a", WalkNames(children));
    // The walk above has already been told the end, so the appended b stays out of reach until
    // Reset.
    Root().AddChild("b", "");
    EXPECT_EQ(1, children.Next().IsNull());
    children.Reset();
    EXPECT_EQ("a,b", WalkNames(children));
}

TEST_F(NodeLists, CursorOfAChildListSurvivesRemovingTheNodeItHandedOut) {
    Load("<r><a/><b/><c/></r>");
    CXMLNodes children = Root().GetChilds();
    CXMLNode a = children.Next();
    // The cursor must not depend on the node it gave out last: with a gone from the tree, the walk
    // still has to continue at b.
    ASSERT_EQ(1, a.Remove());
    EXPECT_EQ("b,c", WalkNames(children));
}

TEST_F(NodeLists, CursorOfAChildListSeesTheListAsItIsNow) {
    struct Row {
        const char* name;
        void (*edit)(CXMLNode root);  // made after Next has handed out "a"
        const char* rest;             // what the walk hands out afterwards
    } rows[] = {
        {"the node after the cursor removed", [](CXMLNode root) { root.GetChild("b").Remove(); }, "c"},
        {"the node handed out removed", [](CXMLNode root) { root.GetChild("a").Remove(); }, "b,c"},
        {"a node appended", [](CXMLNode root) { root.AddChild("d", ""); }, "b,c,d"},
        {"the last node removed and one appended",
         [](CXMLNode root) { root.GetChild("c").Remove(), root.AddChild("d", ""); }, "b,d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row loads the document again, so the edits of one row do not carry over into the
        // next.
        Load("<r><a/><b/><c/></r>");
        CXMLNodes children = Root().GetChilds();
        ASSERT_EQ("a", NameOf(children.Next()));
        row.edit(Root());
        EXPECT_EQ(row.rest, WalkNames(children));
    }
}

TEST_F(NodeLists, CursorReachingTheLastNodeSeesAnAppendedOneUntilItReportsTheEnd) {
    Load("<r><a/></r>");
    CXMLNodes children = Root().GetChilds();
    // Next has given out the last node but has not yet returned null. That difference decides
    // whether a node appended now is still reached.
    ASSERT_EQ("a", NameOf(children.Next()));
    Root().AddChild("b", "");
    EXPECT_EQ("b", NameOf(children.Next()));  // the end was not reported yet
    EXPECT_EQ(1, children.Next().IsNull());
    Root().AddChild("c", "");
    EXPECT_EQ(1, children.Next().IsNull());  // once reported, the end stays until Reset
}

TEST_F(NodeLists, SelectionIsAFixedSetWhileChildListsAreLive) {
    Load("<r><a/></r>");
    CXMLNodes selected = doc.SelectNodes("/r/*");
    CXMLNodes children = Root().GetChilds();
    Root().AddChild("b", "");
    // Removing a and adding b separates the two kinds of list: the selection keeps the a it found,
    // and the child list shows b alone.
    ASSERT_EQ(1, Root().GetChild("a").Remove());
    EXPECT_EQ("a", ItemNames(selected));  // still holds the removed node
    EXPECT_EQ("b", ItemNames(children));
}

TEST_F(NodeLists, ListOfTheDocumentNodeShowsTheTopLevel) {
    Load("<?xml version='1.0'?><!--c--><r/><?pi d?>");
    // The path "/" selects the document node itself, whose children are the top-level nodes. The
    // count is 1 because r is the one element; the declaration, the comment and the processing
    // instruction are reached by name.
    CXMLNodes top = doc.SelectSingleNode("/").GetChilds();
    EXPECT_EQ(1, top.GetCount());
    EXPECT_EQ("r", NameOf(top.GetItem(0)));
    EXPECT_EQ("xml", NameOf(top.GetItem("xml")));
    EXPECT_EQ("pi", NameOf(top.GetItem("pi")));
    EXPECT_EQ("#comment", NameOf(top.GetItem("#comment")));
}

}  // namespace
