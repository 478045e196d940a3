// The header's inline conveniences for C++17 hosts: handles in `if`, const
// handles that read, the range-for over a list, std::string in and out of
// CString, and the CXMLDocument spelling. None of them is a library symbol;
// exports_test and abi_compatible show the export surface is unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

// A file name of this process's own in gtest's scratch folder, removed with
// the object.
class ScratchFile {
public:
    // The path is built here but no file is created. The process id separates test processes
    // running at once, while two objects given the same name in one process would share a path.
    explicit ScratchFile(const std::string& name)
        : m_path(::testing::TempDir() + "korvan-conveniences-" + std::to_string(::getpid()) + "-" + name) {}
    // The result of the removal is ignored, so an object whose file was not written, or is already
    // gone, is destroyed quietly.
    ~ScratchFile() { std::remove(m_path.c_str()); }
    // Copying is deleted because two objects holding one path would both remove it, and the first
    // to die would take the file from the other.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    // The reference points into this object, so it must not be kept longer than the object lives.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

using korvan_test::AttributeOf;
using korvan_test::NameOf;
using korvan_test::TreeTest;

// ---------------------------------------------------------------------------
// The five things a C++17 host writes first, as it writes them. That this
// file compiles is the first half of the test; the tests below run them.
// ---------------------------------------------------------------------------

int HasNodeAndNoEmptyList(CXMLNode node, CXMLNodes list) {
    // The list is tested before the node, so a null list gives 0 even with a live node. A
    // selection without matches is not null and goes on to the node test.
    if (!list) return 0;
    if (node) return 1;
    return 0;
}

std::string show(const CXMLNode& n) {
    CString name;
    // The status is dropped: if the call fails, the string is expected to stay empty and the
    // result is "".
    n.GetName(name);
    return name.str();
}

std::string Items(CXMLDocment& doc) {
    std::string values;
    // The list returned here is a temporary. The range-for binds it to a hidden reference, which
    // keeps it alive until the loop ends.
    for (CXMLNode n : doc.SelectNodes("//item")) {
        CString text;
        n.GetValue(text);
        // The separator follows each value instead of standing between them, so items 1 and 2 give
        // "1;2;".
        values += text.str() + ";";
    }
    return values;
}

std::string OpenAndRead(const std::string& path) {
    CXMLDocment doc;
    // The marker text lets a caller tell a document that did not open from one whose root has no
    // text, which gives "".
    if (!doc.Open(path)) return "<not opened>";
    std::string value;
    CString text;
    // The text is taken over only after a nonzero status, so a failed read returns an empty
    // string.
    if (doc.GetRoot().GetValue(text)) value = text.str();
    return value;
}

int32_t NewDocument() {
    CXMLDocument doc;
    doc.OpenXML("<list><item>1</item><item>2</item></list>");
    // The count is computed before the local document is destroyed, so the returned number depends
    // on nothing that dies with it. The parse status is not looked at; a failed parse would show
    // as a count other than 2.
    return doc.SelectNodes("//item").GetCount();
}

static_assert(std::is_same_v<CXMLDocument, CXMLDocment>, "one class under two names");
// is_convertible tests implicit conversion, which an explicit operator bool does not offer. The
// operator still works in `if`, in `!` and in static_cast, so the functions above compile while
// `int i = node;` does not.
static_assert(!std::is_convertible_v<CXMLNode, bool> && !std::is_convertible_v<CXMLNodes, bool>,
              "only explicit: a handle must not turn into an int or compare as one");
// is_constructible tests direct initialisation, the form that may use an explicit operator. Asking
// from a const reference means the operator must itself be const.
static_assert(std::is_constructible_v<bool, const CXMLNode&> && std::is_constructible_v<bool, const CXMLNodes&>,
              "a const handle tests too");
static_assert(std::is_convertible_v<std::string, CString> && std::is_convertible_v<std::string_view, CString>,
              "standard strings pass where a CString is taken");
// iterator_traits yields value_type only when the iterator supplies the full set of member types,
// so this fails to compile if one of them is dropped.
static_assert(std::is_same_v<std::iterator_traits<CXMLNodes::iterator>::value_type, CXMLNode>,
              "the standard algorithms see an iterator of nodes");

TEST(FirstSnippets, BuildAndRun) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<list><item>1</item><item>2</item></list>"));
    EXPECT_EQ(1, HasNodeAndNoEmptyList(doc.GetRoot(), doc.SelectNodes("//item")));
    // A null node beside a list with matches: the list test passes and the node test decides,
    // giving 0.
    EXPECT_EQ(0, HasNodeAndNoEmptyList(doc.SelectSingleNode("/none"), doc.SelectNodes("//item")));
    EXPECT_EQ("list", show(doc.GetRoot()));
    EXPECT_EQ("1;2;", Items(doc));
    EXPECT_EQ(2, NewDocument());

    ScratchFile file("one.xml");
    // A second document writes the file and OpenAndRead opens a third, so the text compared below
    // can only have come through the file.
    CXMLDocment written;
    ASSERT_EQ(1, written.OpenXML("<r>text</r>"));
    ASSERT_EQ(1, written.SaveAs(file.path()));
    EXPECT_EQ("text", OpenAndRead(file.path()));
}

// ---------------------------------------------------------------------------
// Handles in a boolean context
// ---------------------------------------------------------------------------

TEST(HandlesAsBool, TrueExactlyWhenNotNull) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><leaf/></r>"));
    // This handle is kept while its node is taken out of the tree. The tables below use it twice:
    // as a detached node that still counts as not null, and as a childless element to ask for its
    // children.
    CXMLNode removed = doc.SelectSingleNode("/r/leaf");
    ASSERT_EQ(1, removed.Remove());
    // The rows hold handles by value, so the temporaries that made them are gone by the time the
    // loop reads them.
    const struct {
        const char* name;
        CXMLNode node;
        bool expected;
    } nodes[] = {
        {"default-constructed", CXMLNode(), false},
        {"root", doc.GetRoot(), true},
        {"no match", doc.SelectSingleNode("/none"), false},
        {"removed from its tree", removed, true},
        {"no such child", doc.GetRoot().GetChild("none"), false},
    };
    for (const auto& row : nodes) {
        SCOPED_TRACE(row.name);
        CXMLNode node = row.node;
        // The row itself is const, so this reference goes through the const operator, while the
        // copy above is tested as a plain handle.
        const CXMLNode& constNode = row.node;
        EXPECT_EQ(row.expected, static_cast<bool>(node));
        EXPECT_EQ(row.expected, static_cast<bool>(constNode));
        EXPECT_EQ(!row.expected, !node);
        // IsNull answers with an int, 1 for null, and so is the exact opposite of the bool
        // conversion.
        EXPECT_EQ(row.expected ? 0 : 1, node.IsNull());
    }

    // Being null and being empty are different for a list: of these rows only the
    // default-constructed list is null. Code that wants to know whether something matched must ask
    // for the count.
    const struct {
        const char* name;
        CXMLNodes list;
        bool expected;
    } lists[] = {
        {"default-constructed", CXMLNodes(), false},
        {"selection with matches", doc.SelectNodes("/r"), true},
        {"selection without matches (empty, not null)", doc.SelectNodes("/none"), true},
        {"children of a childless element", removed.GetChilds(), true},
    };
    for (const auto& row : lists) {
        SCOPED_TRACE(row.name);
        CXMLNodes list = row.list;
        const CXMLNodes& constList = row.list;
        EXPECT_EQ(row.expected, static_cast<bool>(list));
        EXPECT_EQ(row.expected, static_cast<bool>(constList));
        EXPECT_EQ(!row.expected, !list);
        EXPECT_EQ(row.expected ? 0 : 1, list.IsNull());
    }
}

TEST(HandlesAsBool, ANodeOutlivingItsDocumentStaysTrue) {
    // Declared outside the inner block so that the handle is still there after the document's
    // destructor has run.
    CXMLNode root;
    {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML("<r/>"));
        root = doc.GetRoot();
    }
    EXPECT_TRUE(root);
}

// ---------------------------------------------------------------------------
// Const handles
// ---------------------------------------------------------------------------

// Everything the const readers tell about a node, through a const reference.
std::string Describe(const CXMLNode& n) {
    // The strings start empty, so a reader that fails and writes nothing appears below as its
    // status and a bare colon, as in "name=0:".
    CString name, value, xml, attributeName, attributeValue, byName;
    const int gotName = n.GetName(name);
    const int gotValue = n.GetValue(value);
    const int gotXml = n.GetXML(xml);
    const int gotFirst = n.GetAttribute(0, attributeName, attributeValue);
    const int gotId = n.GetAttribute("id", byName);
    std::string out;
    // The bool is promoted to int by to_string, so it prints as 1 or 0 and can be compared by eye
    // with the null flag before it.
    out += "null=" + std::to_string(n.IsNull()) + " bool=" + std::to_string(static_cast<bool>(n));
    out += " name=" + std::to_string(gotName) + ":" + name.str();
    out += " value=" + std::to_string(gotValue) + ":" + value.str();
    out += " xml=" + std::to_string(gotXml) + ":" + xml.str();
    out += " attributes=" + std::to_string(n.GetAttributeCount());
    out += " first=" + std::to_string(gotFirst) + ":" + attributeName.str() + "=" + attributeValue.str();
    out += " id=" + std::to_string(gotId) + ":" + byName.str();
    out += " hasChilds=" + std::to_string(n.HasChilds());
    out += " parent=" + NameOf(n.GetParent());
    // The child is looked up under the fixed name "c", so a node without such a child prints
    // "<null>" here.
    out += " child=" + NameOf(n.GetChild("c"));
    out += " childs=" + std::to_string(n.GetChilds().GetCount());
    return out;
}

TEST(ConstHandles, ReadLikeTheExportedMembers) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><e id='7' k='v'>t<c/></e></r>"));
    const CXMLNode e = doc.SelectSingleNode("/r/e");
    // The source uses single quotes, but GetXML writes double ones. The value is the element's
    // text "t" without its markup, and the child count is 1 because that text is not counted as a
    // child.
    EXPECT_EQ(
        "null=0 bool=1 name=1:e value=1:t xml=1:<e id=\"7\" k=\"v\">t<c/></e> attributes=2 first=1:id=7 id=1:7 "
        "hasChilds=1 parent=r child=c childs=1",
        Describe(e));
    // Reading through the const handle left it on its node.
    EXPECT_EQ("e", NameOf(e));

    // A null handle answers instead of failing: the readers return 0 and leave their strings
    // empty, and the two counts are -1. That keeps a null node apart from an element with no
    // attributes, whose count would be 0.
    const CXMLNode null;
    EXPECT_EQ(
        "null=1 bool=0 name=0: value=0: xml=0: attributes=-1 first=0:= id=0: hasChilds=0 parent=<null> "
        "child=<null> childs=-1",
        Describe(null));
}

TEST(ConstHandles, AListCountsTestsAndWalks) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><a/>t<b/></r>"));
    // The list is const, so counting, testing and the range-for below must work without moving a
    // cursor inside this handle. The text between the elements is neither counted nor visited.
    const CXMLNodes list = doc.GetRoot().GetChilds();
    EXPECT_EQ(0, list.IsNull());
    EXPECT_EQ(2, list.GetCount());
    std::string names;
    for (CXMLNode n : list) names += NameOf(n);
    EXPECT_EQ("ab", names);

    const CXMLNodes null;
    EXPECT_EQ(1, null.IsNull());
    EXPECT_EQ(-1, null.GetCount());
}

// ---------------------------------------------------------------------------
// The range-for over a list
// ---------------------------------------------------------------------------

// What one step of a walk saw: the element's n attribute, or "<null>".
void Saw(std::string& seen, CXMLNode node) {
    // The comma goes in before an entry and not before the first, so steps that see 1 and then a
    // null node give "1,<null>".
    if (!seen.empty()) seen += ',';
    seen += node ? AttributeOf(node, "n") : "<null>";
}

// An edit made at every step of a walk, right after the step's node is read.
struct EditDuringWalk {
    const char* name;
    const char* xml;
    // Makes the list to walk from a freshly opened document. Both this and the edit are plain
    // function pointers, so the lambdas in the table must not capture.
    CXMLNodes (*list)(CXMLDocment& doc);
    // The current node may be null, since a list that shrinks during the walk can have nothing at
    // a later index. An edit that uses the node has to allow for that.
    void (*edit)(CXMLDocment& doc, CXMLNode current);
    // One string serves both kinds of walk, because they are required to see the same nodes.
    const char* expected;
};

// The rows below show this list to be live: removing a child shifts the later ones down. A
// selection, in contrast, keeps the nodes it found even when they leave the tree.
CXMLNodes Children(CXMLDocment& doc) { return doc.GetRoot().GetChilds(); }
CXMLNodes Selection(CXMLDocment& doc) { return doc.SelectNodes("//i"); }
const char* const kThree = "<r><i n='1'/><i n='2'/><i n='3'/></r>";

const EditDuringWalk kEdits[] = {
    {"nothing changes", kThree, Children, [](CXMLDocment&, CXMLNode) {}, "1,2,3"},
    {"an element appended at each step", kThree, Children,
     [](CXMLDocment& doc, CXMLNode) { doc.GetRoot().AddChild("i", "").SetAttribute("n", "new"); }, "1,2,3"},
    {"each element removed from the child list", kThree, Children,
     [](CXMLDocment&, CXMLNode current) {
         // Step 0 reads 1 and removes it, leaving 2,3. Step 1 reads index 1, which is now 3, and
         // removes it, leaving 2. Step 2 finds nothing at index 2, so the node is null and must
         // not be removed.
         if (current) current.Remove();
     },
     "1,3,<null>"},
    {"every child element removed at the first step, text left", "<r>a<i n='1'/>b<i n='2'/></r>", Children,
     [](CXMLDocment& doc, CXMLNode) { doc.GetRoot().RemoveChilds(); }, "1,<null>"},
    {"each element removed from the tree of a selection", kThree, Selection,
     [](CXMLDocment&, CXMLNode current) {
         // The selection still holds its three nodes after a removal, so index 1 remains node 2
         // and nothing is skipped.
         if (current) current.Remove();
     },
     "1,2,3"},
    {"the document reopened at each step", kThree, Selection,
     [](CXMLDocment& doc, CXMLNode) { doc.OpenXML("<r><i n='other'/></r>"); }, "1,2,3"},
    {"each element's text changed", "<r>x<i n='1'/>y<i n='2'/></r>", Children,
     [](CXMLDocment&, CXMLNode current) { current.SetValue("changed"); }, "1,2"},
};

// The loop a host writes by hand: a count taken once, then GetItem.
std::string IndexWalk(const EditDuringWalk& row) {
    // Each walk opens its own document, because the edits change the tree and a second walk over
    // it would start from other data.
    CXMLDocment doc;
    EXPECT_EQ(1, doc.OpenXML(row.xml));
    CXMLNodes list = row.list(doc);
    std::string seen;
    // The count is read once, before the first edit. Elements appended during the walk are
    // therefore not reached, and removed ones leave steps that return null nodes.
    for (int32_t i = 0, count = list.GetCount(); i < count; ++i) {
        CXMLNode item = list.GetItem(i);
        // The node is recorded before the edit runs; the other way round, the attribute read could
        // already reflect the edit.
        Saw(seen, item);
        row.edit(doc, item);
    }
    return seen;
}

// The range-for, over the temporary the producer returns.
std::string RangeWalk(const EditDuringWalk& row) {
    CXMLDocment doc;
    EXPECT_EQ(1, doc.OpenXML(row.xml));
    std::string seen;
    for (CXMLNode item : row.list(doc)) {
        Saw(seen, item);
        row.edit(doc, item);
    }
    return seen;
}

TEST(RangeFor, SeesWhatAGetItemWalkOverTheStartingCountSees) {
    for (const EditDuringWalk& row : kEdits) {
        SCOPED_TRACE(row.name);
        const std::string byIndex = IndexWalk(row);
        // The hand-written loop is checked against the table first, then the range-for against
        // that loop. A failure of the first line alone points to GetItem or the list, one of the
        // second to the iterator.
        EXPECT_EQ(row.expected, byIndex);
        EXPECT_EQ(byIndex, RangeWalk(row));
    }
}

// An empty subclass, so these tests run under their own suite name while the document, Load and
// Root come from the fixture.
class ListWalk : public TreeTest {};

TEST_F(ListWalk, LeavesTheSharedCursorWhereItWas) {
    Load("<r><a/>t<b/><c/></r>");
    CXMLNodes list = Root().GetChilds();
    CXMLNodes copy = list;  // shares the cursor
    // Moves the cursor shared by both handles past "a". The two walks that follow must neither
    // start from there nor move it.
    EXPECT_EQ("a", NameOf(list.Next()));
    std::string names;
    for (CXMLNode n : copy) names += NameOf(n);
    for (CXMLNode n : list) names += NameOf(n);
    EXPECT_EQ("abcabc", names);
    // Still "b" after two full walks. The copy then yields "c" because both handles advance one
    // cursor, and the next call finds the end.
    EXPECT_EQ("b", NameOf(list.Next()));
    EXPECT_EQ("c", NameOf(copy.Next()));
    EXPECT_EQ(1, list.Next().IsNull());
    names.clear();
    for (CXMLNode n : list) names += NameOf(n);  // also with the cursor at the end
    EXPECT_EQ("abc", names);
}

TEST_F(ListWalk, ListsWithoutElementsTakeNoStep) {
    Load("<r a='1' b='2'>text<!--c--></r>");
    // Four ways to have nothing to visit. The attribute selection matches two nodes in the
    // document, yet the walk visits none of them since they are not elements.
    const struct {
        const char* name;
        CXMLNodes list;
    } rows[] = {
        {"null list", CXMLNodes()},
        {"no match", doc.SelectNodes("/none")},
        {"attributes only", doc.SelectNodes("/r/@*")},
        {"text and a comment", Root().GetChilds()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int steps = 0;
        for (CXMLNode n : row.list) {
            (void)n;
            ++steps;
        }
        EXPECT_EQ(0, steps);
        // The list is const in this row, so begin and end must be callable on a const handle and
        // compare equal from the start.
        EXPECT_TRUE(row.list.begin() == row.list.end());
    }
}

TEST_F(ListWalk, IteratorKeepsItsListAfterTheHandleIsGone) {
    Load("<r><a/><b/></r>");
    CXMLNodes::iterator it = doc.SelectNodes("/r/*").begin();  // the temporary list dies here
    // Closing the document as well leaves the iterator as the last owner in this test, and it must
    // still reach both nodes.
    doc.Close();
    EXPECT_EQ("a", NameOf(*it));
    ++it;
    EXPECT_EQ("b", NameOf(*it));
    // A default-constructed iterator serves as the end of a walk, so stepping past the second of
    // two nodes makes them equal.
    EXPECT_TRUE(++it == CXMLNodesIterator());
}

TEST_F(ListWalk, CopiesOfAnIteratorShareOneWalk) {
    Load("<r><a/><b/><c/></r>");
    CXMLNodes list = Root().GetChilds();
    CXMLNodesIterator first = list.begin();
    CXMLNodesIterator second = first;
    // Postfix increment hands back the old position, so this reads "a" and leaves `second` on "b".
    // `first` is a separate position and stays on "a".
    EXPECT_EQ("a", NameOf(*second++));
    EXPECT_EQ("b", NameOf(*second));
    EXPECT_EQ("a", NameOf(*first));
    EXPECT_TRUE(first != second);
    ++first;
    // Equality follows the position in the walk: both copies now stand on the second element.
    EXPECT_TRUE(first == second);
    // A copy made before an append still stops at the count its walk began with.
    Root().AddChild("d", "");
    std::string rest;
    // The walk began with three elements, and "d" makes four. Starting from `first` on "b", the
    // loop passes "c" and stops there, giving "bc".
    for (CXMLNodesIterator it = first; it != list.end(); ++it) rest += NameOf(*it);
    EXPECT_EQ("bc", rest);
}

TEST_F(ListWalk, WorksWithTheStandardAlgorithms) {
    Load("<r><a/>t<b/><c/></r>");
    CXMLNodes list = Root().GetChilds();
    // The two calls to begin start separate walks, so measuring the distance does not use up the
    // one that fills the vector below.
    EXPECT_EQ(3, std::distance(list.begin(), list.end()));
    std::vector<CXMLNode> nodes(list.begin(), list.end());
    ASSERT_EQ(3u, nodes.size());
    EXPECT_EQ("c", NameOf(nodes[2]));
}

// ---------------------------------------------------------------------------
// std::string and CString
// ---------------------------------------------------------------------------

TEST(StringInterop, TakesAndGivesEveryByte) {
    // The length is passed explicitly, because building the string from the literal alone would
    // stop at the embedded NUL and hold just "a".
    const std::string withNul("a\0b", 3);
    CString fromString = withNul;
    EXPECT_EQ(3, fromString.GetLength());
    EXPECT_EQ(withNul, fromString.str());

    const char buffer[] = "abcdef";
    CString fromView = std::string_view(buffer + 1, 3);  // not NUL-terminated where it ends
    EXPECT_EQ("bcd", fromView.str());

    CString assigned;
    assigned = std::string("xyz");
    // Both operand orders are compared, since each may need its own overload or conversion.
    EXPECT_TRUE(assigned == std::string("xyz"));
    EXPECT_TRUE(std::string("xyz") == assigned);
    EXPECT_EQ("", CString().str());
}

// Text in and out in a UTF-8 locale, as a host that called
// setlocale(LC_ALL, "") in such a locale has it.
class Utf8Locale : public ::testing::Test {
protected:
    void SetUp() override {
        // The name is copied into a string at once: the next setlocale call may overwrite the
        // storage that the returned pointer refers to.
        m_saved = std::setlocale(LC_ALL, nullptr);
        // A fatal failure here keeps the test body from running, but TearDown still runs and puts
        // back the locale saved above.
        ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.UTF-8")) << "the C.UTF-8 locale is not installed";
    }
    void TearDown() override { std::setlocale(LC_ALL, m_saved.c_str()); }

private:
    std::string m_saved;
};

// Mixes UTF-8 sequences of one to four bytes: ASCII letters, ü with two, 日 with three and the
// emoji with four.
const std::string kMixed = "Grüße, naïve café — 日本語 — 🙂";

TEST_F(Utf8Locale, NonAsciiTextRoundTripsThroughStdString) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(std::string("<r>") + kMixed + "</r>"));
    CXMLNode root = doc.GetRoot();
    CString text;
    ASSERT_EQ(1, root.GetValue(text));
    EXPECT_EQ(kMixed, text.str());

    const std::string name = "größe";
    CXMLNode child = root.AddChild(name, kMixed + "!");
    CString childName, childText;
    ASSERT_EQ(1, child.GetName(childName));
    ASSERT_EQ(1, child.GetValue(childText));
    EXPECT_EQ(name, childName.str());
    EXPECT_EQ(kMixed + "!", childText.str());

    ASSERT_EQ(1, child.SetAttribute(std::string_view("légende"), kMixed));
    CString value;
    ASSERT_EQ(1, child.GetAttribute(std::string("légende"), value));
    EXPECT_EQ(kMixed, value.str());
    // The name also has to work inside a path expression, not just as an argument that is stored.
    EXPECT_EQ(name, NameOf(doc.SelectSingleNode(std::string("/r/") + name)));
}

TEST_F(Utf8Locale, PathsAndTextRoundTripThroughAGb2312File) {
    ScratchFile file("données 目录.xml");
    const std::string& path = file.path();
    {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.Open(path));  // a new document, declared gb2312
        // The emoji has no code in gb2312, so the text cannot be written as plain characters of
        // that encoding, yet it is expected back unchanged.
        ASSERT_FALSE(doc.CreateRoot(std::string("目录"), kMixed).IsNull());
        ASSERT_EQ(1, doc.Save());
    }
    // Asks the system directly with the original bytes. If the library had converted the name
    // before creating the file, reopening through the same conversion would still succeed and hide
    // it.
    ASSERT_EQ(0, ::access(path.c_str(), R_OK));  // under exactly these bytes
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open(path));
    CString rootName, text;
    ASSERT_EQ(1, doc.GetRoot().GetName(rootName));
    ASSERT_EQ(1, doc.GetRoot().GetValue(text));
    EXPECT_EQ("目录", rootName.str());
    EXPECT_EQ(kMixed, text.str());
}

}  // namespace
