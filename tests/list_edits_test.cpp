// Child lists under edits, against a model of what indexed access answers:
// GetCount records the positions of the list's element nodes; GetItem(i)
// is the node now at the position recorded i-th (none past the end), with
// an empty record filled first. The engine carries its caches over edits
// that cannot change a list, over appends to it and over the removal of the
// node it stood at, and must answer exactly as the model does after every
// mix of edits: in and around the list, many at once, in a range-for.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::NameOf;

// The children of /top/r as the test made them: element names, unique, or
// "#text".
struct Model {
    std::vector<std::string> children;
    std::vector<int32_t> ElementPositions() const {
        std::vector<int32_t> out;
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i] != "#text") out.push_back(static_cast<int32_t>(i));
        return out;
    }
};

// One list handle and the positions its last count recorded.
struct Tracked {
    CXMLNodes list;
    std::vector<int32_t> positions;
};

class ListEdits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, doc.OpenXML("<top><r>t<e0/><e1/>u<e2/></r><s><x/></s></top>"));
        model.children = {"#text", "e0", "e1", "#text", "e2"};
        next = 3;
    }
    CXMLNode R() { return doc.SelectSingleNode("/top/r"); }
    CXMLNode S() { return doc.SelectSingleNode("/top/s"); }
    // The node at `position` of r's children, found by XPath, not by a list.
    CXMLNode At(size_t position) {
        return doc.SelectSingleNode(("/top/r/node()[" + std::to_string(position + 1) + "]").c_str());
    }
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    // A random element child of r, or a null handle when it has none.
    CXMLNode AnElement() {
        std::vector<int32_t> elements = model.ElementPositions();
        if (elements.empty()) return CXMLNode();
        return At(static_cast<size_t>(elements[Pick(elements.size())]));
    }

    // One edit, chosen at random, made to the document and to the model;
    // appends come twice as often as removals, so that the list grows.
    void Edit() {
        switch (Pick(10)) {
            case 0:
            case 9: {  // append an element to r
                std::string name = "e" + std::to_string(next++);
                ASSERT_FALSE(R().AddChild(name.c_str(), "").IsNull());
                model.children.push_back(name);
                break;
            }
            case 1: {  // remove any child of r
                if (model.children.empty()) break;
                size_t p = Pick(model.children.size());
                ASSERT_EQ(1, At(p).Remove());
                model.children.erase(model.children.begin() + static_cast<std::ptrdiff_t>(p));
                break;
            }
            case 2: {  // r's text: written where it has some, appended where not
                bool hasText = false;
                for (const std::string& c : model.children) hasText = hasText || c == "#text";
                ASSERT_EQ(1, R().SetValue("v"));
                if (!hasText) model.children.push_back("#text");
                break;
            }
            case 3:  // an attribute of a child
                if (CXMLNode e = AnElement()) {
                    ASSERT_EQ(1, e.SetAttribute("a", std::to_string(Pick(3)).c_str()));
                }
                break;
            case 4:  // a child below a child
                if (CXMLNode e = AnElement()) {
                    ASSERT_FALSE(e.AddChild("g", "w").IsNull());
                }
                break;
            case 5:  // the children of a child removed
                if (CXMLNode e = AnElement()) {
                    ASSERT_EQ(1, e.RemoveChilds());
                }
                break;
            case 6:  // the other list
                ASSERT_FALSE(S().AddChild("y", "").IsNull());
                break;
            case 7: {  // more edits elsewhere than the engine keeps a note of
                CXMLNode s = S();
                for (int i = 0; i < 100; ++i) ASSERT_FALSE(s.AddChild("z", "").IsNull());
                ASSERT_EQ(1, s.RemoveChilds());
                break;
            }
            case 8:  // a text of a child rewritten
                if (CXMLNode e = AnElement()) {
                    ASSERT_EQ(1, e.SetValue("q"));
                }
                break;
        }
    }

    void Count(Tracked& t) {
        t.positions = model.ElementPositions();
        EXPECT_EQ(static_cast<int32_t>(t.positions.size()), t.list.GetCount());
    }
    // GetItem(i) against the model, the record filled first when empty;
    // the position of the node handed out, or -1 for none.
    int32_t Item(Tracked& t, int32_t i, CXMLNode* got = nullptr) {
        if (t.positions.empty()) t.positions = model.ElementPositions();
        std::string expected = "<null>";
        int32_t at = -1;
        if (i >= 0 && static_cast<size_t>(i) < t.positions.size()) {
            size_t p = static_cast<size_t>(t.positions[static_cast<size_t>(i)]);
            if (p < model.children.size()) {
                expected = model.children[p];
                at = static_cast<int32_t>(p);
            }
        }
        CXMLNode item = t.list.GetItem(i);
        EXPECT_EQ(expected, NameOf(item)) << "item " << i;
        if (got) *got = item;
        return at;
    }

    CXMLDocment doc;
    Model model;
    std::mt19937 rng{20270104};
    int next = 0;
};

TEST_F(ListEdits, IndexedAccessAnswersAsTheRecordedPositionsSayAfterEveryMixOfEdits) {
    std::vector<Tracked> lists(4);
    for (Tracked& t : lists) t.list = R().GetChilds();
    Count(lists[0]);
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        Tracked& t = lists[Pick(lists.size())];
        switch (Pick(7)) {
            case 0:
                Count(t);
                break;
            case 6: {  // the node just handed out removed, then its neighbours asked for
                int32_t i = static_cast<int32_t>(Pick(t.positions.size() + 1));
                CXMLNode item;
                int32_t at = Item(t, i, &item);
                if (at < 0) break;
                ASSERT_EQ(1, item.Remove());
                model.children.erase(model.children.begin() + at);
                for (int32_t j : {i, i - 1, i + 1, i}) Item(t, j);
                break;
            }
            case 1:
                t.list = R().GetChilds();
                t.positions.clear();
                break;
            case 2: {  // a walk forward from some item, as loops take them
                int32_t from = static_cast<int32_t>(Pick(t.positions.size() + 2)) - 1;
                for (int32_t i = from; i < from + 4; ++i) Item(t, i);
                break;
            }
            default:
                Edit();
                Item(t, static_cast<int32_t>(Pick(t.positions.size() + 2)) - 1);
                break;
        }
        if (HasFatalFailure() || HasFailure()) return;
    }
}

// The range-for with an edit at every step, each kind of edit in turn: each
// item is the node at its recorded position as the list is then.
TEST_F(ListEdits, RangeForWithAnEditAtEveryStepSeesTheListAsTheLoopWouldAcrossTheEdits) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<int32_t> positions = model.ElementPositions();
        size_t i = 0;
        for (CXMLNode item : R().GetChilds()) {
            ASSERT_LT(i, positions.size());
            size_t p = static_cast<size_t>(positions[i++]);
            EXPECT_EQ(p < model.children.size() ? model.children[p] : "<null>", NameOf(item));
            // Now and then the item itself goes, as in a loop that removes
            // what it does not keep.
            if (!item.IsNull() && Pick(4) == 0) {
                ASSERT_EQ(1, item.Remove());
                model.children.erase(model.children.begin() + static_cast<std::ptrdiff_t>(p));
            } else {
                Edit();
            }
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(positions.size(), i);
        // The loop takes the list as it starts: enough elements for the next.
        while (model.ElementPositions().size() < 6) {
            std::string name = "e" + std::to_string(next++);
            ASSERT_FALSE(R().AddChild(name.c_str(), "").IsNull());
            model.children.push_back(name);
        }
    }
}

}  // namespace
