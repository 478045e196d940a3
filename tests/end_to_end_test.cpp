// A document built only through the library: a new document for a missing
// file, a root, nested children, attributes and non-ASCII text, saved, then
// read into a fresh document object and found again, node by node, through
// the same handles a host uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::NameOf;
using korvan_test::Str;
using korvan_test::XmlOf;

// One element of the tree, as built and as expected back.
struct Element {
    std::string name;
    std::string text;  // "" builds an element without text
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Element> children;
};

// Names hold only characters that the gb2312 declaration of a new document
// can write; text and values hold some it cannot (the euro sign, an emoji),
// which must come back through character references.
const Element kInventory = {
    "\xE5\xBA\x93\xE5\xAD\x98",  // 库存
    "\xE6\xA0\xB9",              // 根
    {{"\xE7\x89\x88\xE6\x9C\xAC", "1.0"}, {"note", "a < b & c > \"d\" 'e'"}, {"xml:lang", "zh"}},
    {
        {"item",
         "\xE8\x8B\xB9\xE6\x9E\x9C \xC3\xA9 \xE2\x82\xAC",  // 苹果 é €
         {{"id", "1"}, {"\xE7\xB1\xBB\xE5\x9E\x8B", "\xE6\xB0\xB4\xE6\x9E\x9C"}},
         {
             {"price", "3.50", {{"currency", "\xE2\x82\xAC"}}, {}},
             {"sold-out", "", {}, {}},
         }},
        {"item", "\xE6\xA2\xA8 \xF0\x9F\x98\x80", {{"id", "2"}, {"empty", ""}}, {}},  // 梨 😀
        {"\xE5\x90\x8D\xE5\xAD\x97", "two\nlines\tand a tab", {}, {}},                // 名字
        {"a", "", {}, {{"b", "", {}, {{"c", "deep &amp; literal", {}, {}}}}}},
    }};

void Build(CXMLNode parent, const Element& e) {
    CXMLNode node = parent.AddChild(e.name.c_str(), e.text.c_str());
    ASSERT_FALSE(node.IsNull()) << e.name;
    for (const auto& [name, value] : e.attributes) ASSERT_EQ(1, node.SetAttribute(name.c_str(), value.c_str())) << name;
    for (const Element& child : e.children) {
        Build(node, child);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Reads `node` back through the API and compares it with `e`.
void Expect(CXMLNode node, const Element& e) {
    SCOPED_TRACE(e.name);
    ASSERT_FALSE(node.IsNull());
    EXPECT_EQ(e.name, NameOf(node));
    CString text("previous");
    EXPECT_EQ(e.text.empty() ? 0 : 1, node.GetValue(text));
    EXPECT_EQ(e.text, Str(text));
    ASSERT_EQ(static_cast<int32_t>(e.attributes.size()), node.GetAttributeCount());
    for (size_t i = 0; i < e.attributes.size(); ++i) {
        CString name, value;
        ASSERT_EQ(1, node.GetAttribute(static_cast<int32_t>(i), name, value));
        EXPECT_EQ(e.attributes[i].first, Str(name));
        EXPECT_EQ(e.attributes[i].second, Str(value));
        CString byName("previous");
        EXPECT_EQ(1, node.GetAttribute(e.attributes[i].first.c_str(), byName));
        EXPECT_EQ(e.attributes[i].second, Str(byName));
    }
    EXPECT_EQ(e.children.empty() ? 0 : 1, node.HasChilds());
    CXMLNodes children = node.GetChilds();
    ASSERT_EQ(static_cast<int32_t>(e.children.size()), children.GetCount());
    for (size_t i = 0; i < e.children.size(); ++i) {
        Expect(children.GetItem(static_cast<int32_t>(i)), e.children[i]);
        // The first child of each name is also what a lookup by name finds.
        size_t first = 0;
        while (e.children[first].name != e.children[i].name) ++first;
        EXPECT_EQ(XmlOf(children.GetItem(static_cast<int32_t>(first))),
                  XmlOf(node.GetChild(e.children[i].name.c_str())));
    }
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvan-end-to-end-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

TEST_F(EndToEnd, BuiltSavedAndReadBackIntoAFreshDocument) {
    const std::string path = dir + "/inventory.xml";
    std::string written;
    {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.Open(path.c_str()));  // no file yet: a new document
        CXMLNode root = doc.CreateRoot(kInventory.name.c_str(), kInventory.text.c_str());
        ASSERT_FALSE(root.IsNull());
        for (const auto& [name, value] : kInventory.attributes)
            ASSERT_EQ(1, root.AddAttribute(name.c_str(), value.c_str()));
        for (const Element& child : kInventory.children) {
            Build(root, child);
            if (HasFatalFailure()) return;
        }
        Expect(doc.GetRoot(), kInventory);  // the tree as built
        ASSERT_EQ(1, doc.Save());
        written = XmlOf(doc);
    }
    ASSERT_TRUE(std::filesystem::exists(path));

    CXMLDocment reread;
    ASSERT_EQ(1, reread.Open(path.c_str())) << Str(reread.GetLastError());
    Expect(reread.GetRoot(), kInventory);
    EXPECT_EQ(written, XmlOf(reread));
    EXPECT_EQ("xml", NameOf(reread.SelectSingleNode("/processing-instruction()")));
    EXPECT_EQ("3.50", korvan_test::ValueOf(reread.GetRoot().GetChild("item/price")));
    EXPECT_EQ("c", NameOf(reread.SelectSingleNode("//c")));

    // An edit of the reread document saves and reads back as well.
    CXMLNode c = reread.SelectSingleNode("//c");
    ASSERT_EQ(1, c.SetValue("changed \xE2\x82\xAC"));
    ASSERT_EQ(1, reread.SaveAs((dir + "/copy.xml").c_str()));
    CXMLDocment copy((dir + "/copy.xml").c_str());
    EXPECT_EQ("changed \xE2\x82\xAC", korvan_test::ValueOf(copy.SelectSingleNode("//c")));
}

}  // namespace
