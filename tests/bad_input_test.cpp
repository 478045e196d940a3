// Bad input across the whole interface: handles on detached nodes and on
// nodes of closed documents, names the engine refuses, broken XPath, broken
// UTF-8, characters XML forbids, huge strings and indexes out of any range
// (null handles and closed documents have tables beside the rest of their
// handle's tests). Each row says what the call gives (a value, a null handle, an
// out-argument's state, or _com_error), and every row runs with file
// descriptors 1 and 2 sent to files that must stay empty: a library embedded
// in a host never prints.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Korvan.h"
#include "support/TestFiles.h"

using korvan_test::Exists;
using korvan_test::OutputCapture;
using korvan_test::ReadFile;
using korvan_test::Str;
using korvan_test::TempDir;

namespace {

// 10 * 1048576 = 10485760 bytes, which is 485760 more than kLongestName, so a name of this length
// has to be refused.
constexpr size_t kHugeName = 10u << 20;
// The longest name the engine takes: the longest the parser reads back even
// with its size limits lifted.
constexpr size_t kLongestName = 10000000;

// Made on first use and shared by all the tests below, so files left by one row are still there
// for the next unless something removes them.
TempDir& Dir() {
    static TempDir dir;
    return dir;
}

// Short, comparable renderings of what a call gave.
std::string Q(const CString& s) {
    // A long string shows only its size, which keeps a 10 MB name out of the failure messages. The
    // expected text in LongestNamesSaveAndReadBack depends on this form, "<10000000 bytes>".
    if (s.GetLength() > 60) return "<" + std::to_string(s.GetLength()) + " bytes>";
    return "'" + Str(s) + "'";
}
// A node is shown by its name only, so the two item elements look the same. A row that has to tell
// them apart needs more than this.
std::string H(CXMLNode node) {
    if (node.IsNull()) return "null";
    CString name;
    node.GetName(name);
    return "node " + Q(name);
}
// A null list is told apart from an empty one, which reads "list of 0"; GetCount is asked only of
// a list that is there, as it gives -1 without one.
std::string L(CXMLNodes list) { return list.IsNull() ? "null list" : "list of " + std::to_string(list.GetCount()); }
std::string N(long n) { return std::to_string(n); }
// The parts of one observation, joined by spaces. The parts of a braced list
// are evaluated in order, so a call and a read of what it wrote can sit side
// by side (the operands of + may be evaluated in any order).
std::string J(std::initializer_list<std::string> parts) {
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : " ") + part;
    return joined;
}

// A document and handles into it, fresh for every row.
struct Env {
    CXMLDocment doc;
    CXMLNode root, item, other;  // other: the second <item>
    CXMLNodes items;
    CXMLNode nullNode;
    // The starting text shows whether a call left its out-argument alone, emptied it or wrote to
    // it.
    CString out = "keep", out2 = "keep";
    std::string file = Dir() / "bad-input.xml";

    Env() {
        // The folder outlives the row, so a file saved by an earlier one could still be here. Rows
        // that ask whether the file exists need it to be missing at the start.
        std::remove(file.c_str());
        doc.OpenXML("<root a=\"1\" b=\"2\"><item id=\"7\">x<sub/></item><item>y</item></root>");
        root = doc.GetRoot();
        item = root.GetChild("item");
        // XPath counts from 1 and the lists count from 0: this same node is items.GetItem(1).
        other = root.GetChild("item[2]");
        items = doc.SelectNodes("//item");
    }
    // Read through the root handle and not through doc, so after a reopen it still shows the first
    // tree.
    std::string Xml() {
        CString xml;
        root.GetXML(xml);
        return Str(xml);
    }
    // Counts the root's element children, 2 in a fresh Env.
    int Items() { return root.GetChilds().GetCount(); }
};

struct Row {
    const char* name;
    // May change the Env in any way it likes, as no other row sees it. It returns text instead of
    // using EXPECT, because gtest prints its messages to standard output, which is captured while
    // this runs.
    std::function<std::string(Env&)> run;
    std::string expected;
};

// Runs `call` with the standard streams captured; gives what it returned or
// raised, and what reached the streams.
struct Captured {
    std::string result, out, err;
};
Captured Capture(const std::function<std::string()>& call) {
    Captured c;
    // Stands outside the try block so that it is still there, and can be restored and read, after
    // the call has raised.
    OutputCapture capture(Dir());
    try {
        c.result = call();
    } catch (const _com_error& e) {
        char code[16];
        // Eight upper-case hexadecimal digits, so E_INVALIDARG reads "raises 80070057", the form
        // kInvalidArg has.
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(e.Error()));
        c.result = std::string("raises ") + code;
    } catch (const std::exception& e) {
        // No row expects this text, so a stray exception fails its own row and the rest of the
        // table still runs.
        c.result = std::string("throws ") + e.what();
    }
    // The streams go back before their files are read, and before the caller's checks run, whose
    // messages need the real standard output.
    capture.Restore();
    c.out = capture.Stdout();
    c.err = capture.Stderr();
    return c;
}

void RunTable(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built before the capture begins, so only what the row itself does is measured.
        Env env;
        Captured c = Capture([&] { return row.run(env); });
        EXPECT_EQ(c.result, row.expected);
        EXPECT_EQ(c.out, "") << "printed to standard output";
        EXPECT_EQ(c.err, "") << "printed to standard error";
    }
}

const char kInvalidArg[] = "raises 80070057";  // E_INVALIDARG: not a child of this node

TEST(BadInput, HandlesOnNothingDetachedOrClosed) {
    RunTable({
        // ---- a document that holds nothing ----
        {"Save after Close has no path",
         [](Env& e) {
             // The file is missing at this point. If its path outlived Close and OpenXML, Save
             // could write there; the two zeros say that the save failed and that no file
             // appeared.
             e.doc.Open(e.file.c_str());
             e.doc.Close();
             e.doc.OpenXML("<a/>");
             return J({N(e.doc.Save()), N(Exists(e.file))});
         },
         "0 0"},
        // ---- a node removed from its document ----
        {"detached node keeps its name, text and markup",
         [](Env& e) {
             e.item.Remove();
             CString name, value, xml;
             return J({N(e.item.GetName(name)), Q(name), N(e.item.GetValue(value)), Q(value), N(e.item.GetXML(xml)),
                       Q(xml)});
         },
         "1 'item' 1 'x' 1 '<item id=\"7\">x<sub/></item>'"},
        {"detached node has no parent",
         [](Env& e) {
             e.item.Remove();
             // The item has no parent to be taken from any more, so a second Remove gives 0
             // instead of raising.
             return J({H(e.item.GetParent()), N(e.item.Remove())});
         },
         "null 0"},
        {"detached node can still be edited",
         [](Env& e) {
             e.item.Remove();
             // The last part counts the root's children: only the other item is left, so the edits
             // stayed on the detached one.
             return J({H(e.item.AddChild("more", "t")), N(e.item.SetAttribute("n", "v")), N(e.item.SetValue("z")),
                       N(e.Items())});
         },
         "node 'more' 1 1 1"},
        {"detached node: relative XPath stays in its subtree",
         [](Env& e) {
             e.item.Remove();
             // Both GetChild calls start from the detached item. Its sub is found, but "../item"
             // needs the parent it has lost, and the document holds no sub now, since the only one
             // left with the item.
             return H(e.item.GetChild("sub")) + " " + H(e.item.GetChild("../item")) + " " +
                    L(e.doc.SelectNodes("//sub"));
         },
         "node 'sub' null list of 0"},
        // ---- nodes whose document is closed, reopened or gone ----
        {"node of a closed document still reads and edits",
         [](Env& e) {
             e.doc.Close();
             CString name;
             // Close ends the document object's hold on the tree, not the tree: the root still has
             // its document node as parent, while doc itself has no root to give.
             return J({N(e.root.GetName(name)), Q(name), H(e.root.AddChild("late", "t")),
                       N(e.root.SetAttribute("c", "3")), H(e.root.GetParent()), H(e.doc.GetRoot())});
         },
         "1 'root' node 'late' 1 node '#document' null"},
        {"list of a closed document still counts",
         [](Env& e) {
             e.doc.Close();
             // Both items print alike, so this shows that access by index and by cursor still
             // works, not which item each of them gives.
             return J({N(e.items.GetCount()), H(e.items.GetItem(1)), H(e.items.Next())});
         },
         "2 node 'item' node 'item'"},
        {"node of a reopened document is no longer in it",
         [](Env& e) {
             // The new root has the same name as the old one, so the added child is looked for in
             // both trees: it must be missing from the new one and present in the old.
             e.doc.OpenXML("<root/>");
             e.root.AddChild("old", "t");
             return J({H(e.doc.GetRoot().GetChild("old")), H(e.root.GetChild("old"))});
         },
         "null node 'old'"},
        {"RemoveChild across a reopen raises",
         [](Env& e) {
             e.doc.OpenXML("<root><item/></root>");
             // The new root has an item child too, but the handle belongs to the old tree. A child
             // is matched by identity and not by name, and a wrong one raises instead of giving 0.
             return N(e.doc.GetRoot().RemoveChild(e.item));
         },
         kInvalidArg},
        {"node outlives its document object",
         [](Env&) {
             CXMLNode kept;
             CXMLNodes list;
             {
                 // The inner scope destroys this object, after which only the two handles are left
                 // to keep the tree alive.
                 CXMLDocment d;
                 d.OpenXML("<r><a>1</a><a>2</a></r>");
                 kept = d.GetRoot();
                 list = d.SelectNodes("//a");
             }
             CString xml;
             kept.AddChild("a", "3");
             kept.GetXML(xml);
             // The root has three a elements by now, but the list still counts 2: it holds what
             // the query found when it ran and does not follow later edits.
             return J({Str(xml), N(list.GetCount())});
         },
         "<r><a>1</a><a>2</a><a>3</a></r> 2"},
        {"non-element handles refuse element operations",
         [](Env& e) {
             // The CString picks the lookup by name, which sees every kind of node. The lookup by
             // index counts elements only and could not reach the text.
             CXMLNode text = e.item.GetChilds().GetItem(CString("#text"));
             CXMLNode attribute = e.doc.SelectSingleNode("//@id");
             return J({N(text.SetAttribute("a", "1")), N(text.AddAttribute("a", "1")), N(text.DelAttribute("a")),
                       N(text.DelAttributes()), N(attribute.SetAttribute("a", "1")), H(text.AddChild("c", "")),
                       N(text.GetAttributeCount()), N(attribute.HasChilds())});
         },
         "0 0 0 0 0 null 0 0"},
        {"document node refuses AddChild",
         [](Env& e) {
             // The root's parent is the document node, which may have just one element. GetRoot
             // then confirms that the first one is still in place.
             return J({H(e.root.GetParent().AddChild("second", "t")), H(e.doc.GetRoot())});
         },
         "null node 'root'"},
    });
}

// ---- names the engine refuses, or takes although they are odd ----

struct NameCase {
    const char* label;
    std::string name;
    // What each name-taking operation gives for it.
    const char* createRoot;
    const char* addChild;
    const char* addAttribute;
    const char* setAttribute;
    const char* getAttribute;  // by name, value starting as 'keep'
    // Every case expects 1, since on an element removing a name that is not there counts as done.
    const char* delAttribute;
    const char* getItem;  // lookup by name in a list
    const char* getChild;
};

TEST(BadInput, Names) {
    // "xmlns" is the odd one out: it is taken as an element's name but refused as an attribute's,
    // where it would declare a namespace.
    const NameCase cases[] = {
        // label            name   CreateRoot AddChild AddAttr SetAttr GetAttr DelAttr GetItem GetChild
        {"empty", "", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"space", " ", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"space inside", "a b", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"leading digit", "1a", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"leading hyphen", "-a", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"prefixed", "a:b", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"xmlns", "xmlns", "node 'xmlns'", "node 'xmlns'", "0", "0", "0 'keep'", "1", "null", "null"},
        {"xmlns prefix", "xmlns:p", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"markup", "<a>", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"control character", "a\x01", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"U+FFFE", "a\xEF\xBF\xBE", "null", "null", "0", "0", "0 'keep'", "1", "null", "null"},
        {"10 MB, longer than any the parser reads", std::string(kHugeName, 'n'), "null", "null", "0", "0", "0 'keep'",
         "1", "null", "null"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        const CString name(c.name.c_str());
        struct Column {
            const char* operation;
            std::function<std::string(Env&)> run;
            const char* expected;
        } columns[] = {
            {"CreateRoot", [&](Env& e) { return H(e.doc.CreateRoot(name, "t")); }, c.createRoot},
            {"AddChild", [&](Env& e) { return H(e.root.AddChild(name, "t")); }, c.addChild},
            {"AddAttribute", [&](Env& e) { return N(e.root.AddAttribute(name, "v")); }, c.addAttribute},
            {"SetAttribute", [&](Env& e) { return N(e.root.SetAttribute(name, "v")); }, c.setAttribute},
            {"GetAttribute",
             [&](Env& e) {
                 return J({N(e.root.GetAttribute(name, e.out)), Q(e.out)});
             },
             c.getAttribute},
            {"DelAttribute", [&](Env& e) { return N(e.root.DelAttribute(name)); }, c.delAttribute},
            {"GetItem", [&](Env& e) { return H(e.items.GetItem(name)); }, c.getItem},
            {"GetChild", [&](Env& e) { return H(e.root.GetChild(name)); }, c.getChild},
        };
        for (const Column& column : columns) {
            SCOPED_TRACE(column.operation);
            // Each operation gets a tree of its own. With a shared one, the child that AddChild
            // makes for "xmlns" would be found by GetChild, which has to give null.
            Env env;
            const std::string before = env.Xml();
            Captured got = Capture([&] { return column.run(env); });
            EXPECT_EQ(got.result, column.expected);
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(got.err, "");
            // A refused name leaves the tree as it was.
            if (got.result == "null" || got.result == "0") {
                EXPECT_EQ(env.Xml(), before);
            }
        }
    }
}

// The longest name the engine takes saves and reads back, also in a document
// that came from a parse.
TEST(BadInput, LongestNamesSaveAndReadBack) {
    // Exactly as long as is allowed. The name with "2" added below is one byte over and must be
    // refused.
    const std::string name(kLongestName, 'n');
    Env env;
    Captured got = Capture([&] {
        CXMLDocment back;
        CString readName, value;
        return J({H(env.doc.CreateRoot(name.c_str(), "t")), N(env.doc.GetRoot().SetAttribute(name.c_str(), "v")),
                  N(env.doc.GetRoot().AddAttribute((name + "2").c_str(), "w")), N(env.doc.SaveAs(env.file.c_str())),
                  N(back.Open(env.file.c_str())), N(back.GetRoot().GetName(readName)), N(Str(readName) == name),
                  N(back.GetRoot().GetAttribute(name.c_str(), value)), Q(value),
                  N(back.GetRoot().GetAttributeCount())});
    });
    // In order: the new root, SetAttribute 1, AddAttribute 0 for the name that is too long, save
    // 1, open 1, GetName 1, names equal 1, then the attribute found with 'v' and a count of 1. The
    // names are compared in full, because the rendering shows only their size.
    EXPECT_EQ(got.result, "node <10000000 bytes> 1 0 1 1 1 1 1 'v' 1");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
}

// ---- expressions the engine rejects ----

TEST(BadInput, XPath) {
    const struct {
        const char* label;
        const char* expression;
        const char* selectSingleNode;
        // "null list" means the expression was rejected. "list of 0" means it was valid and
        // matched nothing, as for the parent of the document.
        const char* selectNodes;
        const char* getChild;  // relative to the root
    } cases[] = {
        {"empty", "", "null", "null list", "null"},
        {"syntax error", "//item[", "null", "null list", "null"},
        {"dangling operator", "//item[1 +]", "null", "null list", "null"},
        {"unknown function", "//item[foo()]", "null", "null list", "null"},
        {"unbound prefix", "//p:item", "null", "null list", "null"},
        {"unbound variable", "$x", "null", "null list", "null"},
        {"number, not nodes", "count(//item)", "null", "null list", "null"},
        {"string, not nodes", "string(/)", "null", "null list", "null"},
        {"boolean, not nodes", "true()", "null", "null list", "null"},
        {"invalid UTF-8", "//\xFF", "null", "null list", "null"},
        {"control character", "//item\x01", "null", "null list", "null"},
        {"deep nesting of brackets", "//item[((((((((((((((((((((1))))))))))))))))))))]", "node 'item'", "list of 1",
         "node 'item'"},
        {"parent of the document", "/..", "null", "list of 0", "null"},
        // A plain name is looked up without compiling it; as an expression to
        // compile it is beyond the length limit.
        {"10 MB name", nullptr, "null", "null list", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A null expression marks the row whose 10 MB name is built here, as the table itself
        // holds only pointers to literals.
        const CString expression = c.expression ? CString(c.expression) : CString(std::string(kHugeName, 'q').c_str());
        Env env;
        Captured got = Capture([&] {
            // The semicolons keep the three answers apart, since texts such as "null list" hold
            // spaces themselves.
            return J({H(env.doc.SelectSingleNode(expression)) + ";", L(env.doc.SelectNodes(expression)) + ";",
                      H(env.root.GetChild(expression))});
        });
        EXPECT_EQ(got.result, std::string(c.selectSingleNode) + "; " + c.selectNodes + "; " + c.getChild);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "");
    }
}

// ---- text: broken UTF-8, forbidden characters, huge values ----

TEST(BadInput, TextAndValues) {
    RunTable({
        {"invalid bytes read as U+FFFD",
         [](Env& e) {
             // Each bad byte gives one U+FFFD: \xFF can start no character, and \xC3 needs a
             // continuation byte but is followed by z, which is kept.
             e.item.SetValue("a\xFF\xC3z");
             e.item.GetValue(e.out);
             return Q(e.out);
         },
         "'a\xEF\xBF\xBD\xEF\xBF\xBDz'"},
        {"an overlong '/' is not a '/'",
         [](Env& e) {
             e.item.SetValue("\xC0\xAF");
             e.item.GetValue(e.out);
             // How the two bytes are replaced is left open. What counts is that some text comes
             // back and that it holds no slash, which a lenient decoder would make of them.
             return N(e.out.GetLength() > 0 && std::string(e.out).find('/') == std::string::npos);
         },
         "1"},
        {"an encoded surrogate is not taken",
         [](Env& e) {
             e.item.SetAttribute("s", "\xED\xA0\x80");
             e.item.GetAttribute("s", e.out);
             // Passes whether the value was refused, which leaves the string as it was, or stored
             // in a changed form; only the raw bytes must not come back.
             return N(std::string(e.out).find("\xED\xA0\x80") == std::string::npos);
         },
         "1"},
        {"invalid bytes in a name become U+FFFD, which names may hold",
         [](Env& e) { return H(e.root.AddChild("a\xFF", "t")); }, "node 'a\xEF\xBF\xBD'"},
        {"invalid bytes in OpenXML text",
         [](Env& e) {
             return J({N(e.doc.OpenXML("<a>\xFF</a>")), H(e.doc.GetRoot())});
         },
         "1 node 'a'"},
        {"invalid bytes in the markup itself",
         [](Env& e) {
             // The bad byte becomes a character that a name may hold, so even this tag parses.
             return J({N(e.doc.OpenXML("<\xFF/>")), N(e.doc.IsOpen())});
         },
         "1 1"},
        {"SetValue refuses U+0001 and keeps the text",
         [](Env& e) {
             // The markup is read after the refusal, so it would show text that had been cut short
             // or cleared.
             return J({N(e.item.SetValue("a\x01")), e.Xml()});
         },
         "0 <root a=\"1\" b=\"2\"><item id=\"7\">x<sub/></item><item>y</item></root>"},
        {"SetValue refuses U+FFFE", [](Env& e) { return N(e.item.SetValue("\xEF\xBF\xBE")); }, "0"},
        {"SetValue refuses U+FFFF", [](Env& e) { return N(e.other.SetValue("\xEF\xBF\xBF")); }, "0"},
        {"SetValue on a node without text refuses U+0001 and adds nothing",
         [](Env& e) {
             CXMLNode sub = e.item.GetChild("sub");
             // The second 0 says that the refused write left no text behind in an element that had
             // none.
             return J({N(sub.SetValue("\x01")), N(sub.GetValue(e.out))});
         },
         "0 0"},
        {"AddChild refuses U+0001 and adds nothing",
         [](Env& e) {
             // The count stays at 2, so no element was left in the tree without its text.
             return J({H(e.root.AddChild("c", "\x01")), N(e.Items())});
         },
         "null 2"},
        {"AddAttribute refuses U+0001",
         [](Env& e) {
             return J({N(e.root.AddAttribute("c", "\x01")), N(e.root.GetAttributeCount())});
         },
         "0 2"},
        {"SetAttribute refuses U+0001 and keeps the old value",
         [](Env& e) {
             return J({N(e.root.SetAttribute("a", "\x01")), N(e.root.GetAttribute("a", e.out)), Q(e.out)});
         },
         "0 1 '1'"},
        {"SetAttribute refuses U+FFFE", [](Env& e) { return N(e.root.SetAttribute("c", "\xEF\xBF\xBE")); }, "0"},
        {"CreateRoot with forbidden text makes the root without it",
         [](Env& e) {
             // This differs from AddChild, where refused text means no element. Here the root is
             // made all the same, and GetValue gives 0 because it has no text.
             CXMLNode made = e.doc.CreateRoot("r", "\x01");
             return J({H(made), N(made.GetValue(e.out)), H(e.doc.GetRoot())});
         },
         "node 'r' 0 node 'r'"},
        {"OpenXML refuses a forbidden character", [](Env& e) { return N(e.doc.OpenXML("<a>\x01</a>")); }, "0"},
        {"OpenXML refuses a reference to one", [](Env& e) { return N(e.doc.OpenXML("<a>&#1;</a>")); }, "0"},
        {"OpenXML of empty text",
         [](Env& e) {
             // The failed parse gives 0 and yet the document counts as open, so a caller must go
             // by the result of OpenXML and not by IsOpen.
             return J({N(e.doc.OpenXML("")), N(e.doc.IsOpen())});
         },
         "0 1"},
        {"tab, newline and carriage return save and read back",
         [](Env& e) {
             // Written as it is, the carriage return would be read back as a line feed, since XML
             // parsers normalise line ends. Only a character reference brings it back unchanged.
             e.item.SetValue("a\tb\nc\rd");
             e.root.SetAttribute("w", " \t\n\r ");
             e.doc.SaveAs(e.file.c_str());
             CXMLDocment back(e.file.c_str());
             CXMLNode root = back.GetRoot();
             root.GetChild("item").GetValue(e.out);
             root.GetAttribute("w", e.out2);
             return J({N(e.out == "a\tb\nc\rd"), N(e.out2 == " \t\n\r ")});
         },
         "1 1"},
        {"markup characters in text are text",
         [](Env& e) {
             // The text holds an end tag, a start tag, a written-out reference and "]]>", which
             // XML does not allow bare in text. All of it must come back as characters and add no
             // element.
             e.item.SetValue("</item><x>&amp;]]>");
             e.doc.SaveAs(e.file.c_str());
             CXMLDocment back(e.file.c_str());
             back.GetRoot().GetChild("item").GetValue(e.out);
             return Q(e.out);
         },
         "'</item><x>&amp;]]>'"},
        // ---- paths ----
        {"Open of an empty path starts a new document",
         [](Env& e) {
             // Open gives 1 although nothing was read, so its result does not prove that a file
             // was loaded. Save gives 0, as there is no path to write to.
             return J({N(e.doc.Open("")), N(e.doc.Save())});
         },
         "1 0"},
        {"Open of '-' does not read standard input",
         [](Env& e) {
             // libxml2's own file input takes this name for standard input. A null root shows that
             // nothing came from there.
             return J({N(e.doc.Open("-")), H(e.doc.GetRoot())});
         },
         "1 null"},
        {"Open of a folder starts a new document",
         [](Env& e) {
             return J({N(e.doc.Open((Dir() / "").c_str())), N(e.doc.Save())});
         },
         "1 0"},
        {"Open and Save with a 10 MB path",
         [](Env& e) {
             return J({N(e.doc.Open(std::string(kHugeName, 'p').c_str())), N(e.doc.Save())});
         },
         "1 0"},
        {"SaveAs into a missing folder", [](Env& e) { return N(e.doc.SaveAs((e.file + ".d/x.xml").c_str())); }, "0"},
        // ---- conversions ----
        {"10 MB of digits saturate",
         [](Env&) {
             int64_t v = 0;
             int32_t w = 0;
             std::string digits(kHugeName, '9');
             // Too large a number still counts as converted: the result is 1 and the value stops
             // at the type's maximum, so the result alone does not show that digits were lost.
             return J({N(CvtStringToInt64(digits.c_str(), v)), N(v == INT64_MAX), N(CvtStringToLong(digits.c_str(), w)),
                       N(w == INT32_MAX)});
         },
         "1 1 1 1"},
        {"10 MB of digits as a double",
         [](Env&) {
             double d = 0;
             // The largest double is about 1.8e308, far below a number of 10485760 digits. The
             // check accepts infinity as well as the largest finite value.
             return J({N(CvtStringToDouble(std::string(kHugeName, '9').c_str(), d)), N(d > 1e308)});
         },
         "1 1"},
        {"a GUID with invalid bytes is refused and the value kept",
         [](Env&) {
             // Every field starts different from zero while the valid digits of the text are all
             // zeros, so a partial write would show. The first field and the last byte are the
             // ones looked at.
             GUID g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
             int r = CvtStringToGuid("0000000\xFF-0000-0000-0000-000000000000", g);
             return J({N(r), N(g.Data1), N(g.Data4[7])});
         },
         "0 1 11"},
        {"a 10 MB GUID text is refused",
         [](Env&) {
             GUID g{};
             return N(CvtStringToGuid(std::string(kHugeName, '0').c_str(), g));
         },
         "0"},
    });
}

// ---- indexes out of any range ----

TEST(BadInput, Indexes) {
    const struct {
        const char* label;
        // The list has two items and the root has two attributes, so 2 is the first index past the
        // end for both.
        int32_t index;
    } cases[] = {{"-1", -1}, {"count", 2}, {"INT32_MAX", INT32_MAX}, {"INT32_MIN", INT32_MIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Env env;
        Captured got = Capture([&] {
            // All four strings start as 'keep' and must come back empty, since a lookup by
            // position empties its out-arguments when it fails, also on a null node.
            CString name = "keep", value = "keep", nullName = "keep", nullValue = "keep";
            // The last part: the cache filled by the failed lookups still answers in range.
            return J({H(env.items.GetItem(c.index)), H(env.items[c.index]),
                      N(env.root.GetAttribute(c.index, name, value)), Q(name), Q(value),
                      N(env.nullNode.GetAttribute(c.index, nullName, nullValue)), Q(nullName), Q(nullValue),
                      H(env.items.GetItem(1))});
        });
        EXPECT_EQ(got.result, "null null 0 '' '' 0 '' '' node 'item'");
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "");
    }
}

}  // namespace
