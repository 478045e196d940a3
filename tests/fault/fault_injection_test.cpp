// Every engine call of every exported operation, made to fail one at a time.
//
// For each row the operation first runs on a fresh fixture without a fault,
// which counts its engine calls and gives the unfaulted outcome. Then, for
// N = 1 .. that count, a fresh fixture is built, the N-th engine call of the
// operation is made to fail, and the outcome (raised or returned, the result,
// and the state a probe reads afterwards) is compared with the row's rule.
//
// A rule names the operation's policy and what happens by default, and notes
// the calls that behave differently: a call whose result is tested but not
// raised, or one whose result is not looked at and which therefore has a
// fallback (a failed node-type read counts as another type, a failed read of
// an attribute map counts as none, ...). A note names the engine call and,
// where one call is made several times, which one (1 is the first).
//
// Leaks after a failure are the sanitizer build's to find: this test runs
// there too.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "Korvan.h"
#include "engine/FaultInjection.h"
#include "support/OperationFixture.h"
#include "support/TestFiles.h"

namespace fault = korvan::engine::fault;
using korvan_test::Exists;
using korvan_test::ReadFile;
using korvan_test::Str;
using korvan_test::WriteFile;

namespace {

const char kFixtureXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<root a=\"1\" b=\"2\">first<item id=\"7\">x</item><!--note--><item>y</item><empty/>last</root>\n";

// The shared fixture, with a small document: each engine call it makes is a
// run of the table.
struct Fixture : korvan_test::OperationFixture {
    Fixture() : OperationFixture(kFixtureXml, "<other/>\n") {}
};

// "null", the node's name, or name=text when it has a first text child.
std::string Describe(CXMLNode node) {
    if (node.IsNull()) return "null";
    CString name, value;
    node.GetName(name);
    if (node.GetValue(value)) return Str(name) + "=" + Str(value);
    return Str(name);
}

// --- probes: what survives, read after the operation with no fault armed ---

std::string Out(Fixture& fx) { return "out=" + Str(fx.out); }
std::string Result(Fixture& fx) { return "result=" + Describe(fx.node); }
std::string NameValue(Fixture& fx) { return "name=" + Str(fx.out) + " value=" + Str(fx.out2); }
std::string ListCount(Fixture& fx) { return "count=" + std::to_string(fx.list.GetCount()); }
std::string Elements(Fixture& fx) { return "elements=" + std::to_string(fx.root.GetChilds().GetCount()); }
std::string RootState(Fixture& fx) {
    return "open=" + std::to_string(fx.doc.IsOpen()) + " root=" + Describe(fx.doc.GetRoot());
}
std::string ItemInTree(Fixture& fx) { return "in-tree=" + std::to_string(fx.item.GetParent().IsNull() ? 0 : 1); }
std::string Attributes(Fixture&, CXMLNode& node) { return "attributes=" + std::to_string(node.GetAttributeCount()); }

// Whether the document is open, and which file a Save now writes to: the
// stored path, seen from outside.
std::string OpenAndPath(Fixture& fx) {
    std::string state = "open=" + std::to_string(fx.doc.IsOpen());
    fx.doc.OpenXML("<probe/>");
    fx.doc.Save();
    std::string target = "none";
    if (ReadFile(fx.file).find("probe") != std::string::npos) target = "file";
    if (ReadFile(fx.other).find("probe") != std::string::npos) target = "other";
    if (ReadFile(fx.missing).find("probe") != std::string::npos) target = "missing";
    return state + " saves-to=" + target;
}

// The root's text children, in order, seen through XPath.
std::string RootTexts(Fixture& fx) {
    std::string texts;
    for (int k = 1; k <= 3; ++k) {
        CString markup;
        fx.doc.SelectSingleNode(("/root/text()[" + std::to_string(k) + "]").c_str()).GetXML(markup);
        texts += (k > 1 ? "|" : "") + Str(markup);
    }
    return "texts=" + texts;
}

// --- the rules ---

struct Expect {
    enum Kind { kReturns, kRaises, kAsUnfaulted } kind;
    long result;
    const char* state;  // nullptr: as on a fixture the operation never touched
};
Expect Returns(long result, const char* state = nullptr) { return {Expect::kReturns, result, state}; }
Expect Raises(const char* state = nullptr) { return {Expect::kRaises, 0, state}; }
// The failure changes nothing that can be seen: result and state are those of a run without one.
Expect AsUnfaulted() { return {Expect::kAsUnfaulted, 0, nullptr}; }

struct Note {
    const char* call;  // the engine call, as the engine names it
    int nth;           // which of the operation's calls of that name; 0 for every one
    Expect expect;
    const char* why;
};

enum class Policy {
    kCaught,  // a handler, or a tested result, turns every failure into the failure result
    kRaises,  // failures reach the caller, but for the calls noted (results tested or not looked at)
    kMixed,   // some failures are caught and some reach the caller
};

struct Rule {
    Policy policy;
    Expect otherwise;
    std::vector<Note> notes;
};
Rule Caught(Expect failure, std::vector<Note> notes = {}) { return {Policy::kCaught, failure, std::move(notes)}; }
Rule Propagates(const char* state = nullptr, std::vector<Note> notes = {}) {
    return {Policy::kRaises, Raises(state), std::move(notes)};
}
Rule Mixed(Expect otherwise, std::vector<Note> notes) { return {Policy::kMixed, otherwise, std::move(notes)}; }

struct Row {
    const char* name;
    const char* unfaulted;             // what a run without a fault gives: the operation works on the fixture
    std::function<long(Fixture&)> op;  // the operation; its result as a number (a handle: 1 bound, 0 null)
    Rule rule;
    std::function<std::string(Fixture&)> probe = nullptr;  // state afterwards
    std::function<void(Fixture&)> setup = nullptr;         // before counting starts
};

// Lists of the same rules, used by more than one row.
// Indexed access on the root's child list rebuilds the position cache: one
// length, item and node type per child, then one item. A failed type read
// drops that child from the elements, which shifts the positions after it.
const std::vector<Note> kIndexNotes = {
    {"get_nodeType", 0, AsUnfaulted(), "a failed type read on a text or comment changes nothing"},
    {"get_nodeType", 2, Returns(1, "result=empty"), "the first <item> is not counted, so index 1 is <empty/>"},
    {"get_nodeType", 4, Returns(1, "result=empty"), "the second <item> is not counted"},
};
// Lookup by name reads each node's name; a failed read is an empty name.
const std::vector<Note> kNameNotes = {
    {"get_nodeName", 1, AsUnfaulted(), "the text node did not match anyway"},
    {"get_nodeName", 2, Returns(1, "result=item=y"), "the first <item> reads as unnamed, so the second one matches"},
};

std::vector<Row> Rows() {
    return {
        // ---- CXMLDocment ----
        {"DocumentFromExistingFile", "returned 1 []",
         [](Fixture& fx) {
             CXMLDocment d(fx.other.c_str());
             return static_cast<long>(d.IsOpen());
         },
         Caught(Returns(0))},
        {"DocumentFromMissingFile", "returned 1 [file-created=0]",
         [](Fixture& fx) {
             CXMLDocment d(fx.missing.c_str());
             return static_cast<long>(d.IsOpen());
         },
         Mixed(Raises(), {{"Create", 0, Returns(0), "no engine document: the object is closed, nothing raised"}}),
         [](Fixture& fx) { return "file-created=" + std::to_string(Exists(fx.missing)); }},
        {"OpenExistingFile", "returned 1 [open=1 saves-to=other]",
         [](Fixture& fx) { return static_cast<long>(fx.doc.Open(fx.other.c_str())); },
         Caught(Returns(0, "open=0 saves-to=other"),
                {{"Create", 0, Returns(0, "open=0 saves-to=file"), "no new document: closed, old path kept"}}),
         OpenAndPath},
        {"OpenMissingFile", "returned 1 [open=1 saves-to=missing]",
         [](Fixture& fx) { return static_cast<long>(fx.doc.Open(fx.missing.c_str())); },
         Mixed(Raises("open=1 saves-to=missing"),
               {{"Create", 0, Returns(0, "open=0 saves-to=file"), "no new document: closed, old path kept"}}),
         OpenAndPath},
        {"OpenXML", "returned 1 [open=1 saves-to=file]",
         [](Fixture& fx) { return static_cast<long>(fx.doc.OpenXML("<fresh/>")); },
         Caught(Returns(0, "open=0 saves-to=file")), OpenAndPath},
        {"DocumentGetXML",
         "returned 1 [out=<?xml version=\"1.0\"?>\n<root a=\"1\" b=\"2\">first<item "
         "id=\"7\">x</item><!--note--><item>y</item><empty/>last</root>\n]",
         [](Fixture& fx) { return static_cast<long>(fx.doc.GetXML(fx.out)); }, Caught(Returns(0, "out=")), Out},
        {"Save", "returned 1 [saved=1 open=1 saves-to=file]",
         [](Fixture& fx) { return static_cast<long>(fx.doc.Save()); }, Caught(Returns(0)),
         [](Fixture& fx) {
             std::string saved = "saved=" + std::to_string(ReadFile(fx.file).find("saved") != std::string::npos);
             return saved + " " + OpenAndPath(fx);  // which replaces the file
         },
         [](Fixture& fx) { fx.root.SetAttribute("saved", "1"); }},
        {"SaveAs", "returned 1 [copy=1 open=1 saves-to=file]",
         [](Fixture& fx) { return static_cast<long>(fx.doc.SaveAs(fx.copy.c_str())); }, Caught(Returns(0)),
         [](Fixture& fx) {
             std::string copy = "copy=" + std::to_string(Exists(fx.copy));
             return copy + " " + OpenAndPath(fx);
         }},
        {"Clear", "returned 1 [open=1 root=null open=1 saves-to=file]",
         [](Fixture& fx) { return static_cast<long>(fx.doc.Clear()); }, Caught(Returns(0)),
         [](Fixture& fx) {
             std::string root = RootState(fx);
             return root + " " + OpenAndPath(fx);  // which replaces the document
         }},
        {"GetLastErrorAfterFailedParse",
         "returned 1 [out=XML error 77 at line 1, column 4: Premature end of data in tag a line 1]",
         [](Fixture& fx) {
             fx.out = fx.doc.GetLastError();
             return static_cast<long>(!fx.out.IsEmpty());
         },
         // Not one of these reads is tested: each failure leaves its value
         // unread and the text is formed without it, so nothing raises.
         Caught(Returns(0, "out="),
                {{"get_parseError", 0, Returns(0, "out="), "no parse error object: empty text"},
                 {"get_errorCode", 0,
                  Returns(1, "out=XML error 0 at line 1, column 4: Premature end of data in tag a line 1"),
                  "the code reads as 0, the reason still describes the failure"},
                 {"get_reason", 0, Returns(1, "out=XML error 77 at line 1, column 4: "), "no reason"},
                 {"get_line", 0, Returns(1, "out=XML error 77: Premature end of data in tag a line 1"),
                  "no line: the text without a position"},
                 {"get_linepos", 0,
                  Returns(1, "out=XML error 77 at line 1, column 0: Premature end of data in tag a line 1"),
                  "no column"}}),
         Out, [](Fixture& fx) { fx.doc.OpenXML("<a>"); }},
        {"GetLastErrorAfterSuccessfulLoad", "returned 0 [out=]",
         [](Fixture& fx) {
             fx.out = fx.doc.GetLastError();
             return static_cast<long>(!fx.out.IsEmpty());
         },
         Caught(AsUnfaulted(), {{"get_parseError", 0, AsUnfaulted(), "empty text, as after any successful load"},
                                {"get_errorCode", 0, AsUnfaulted(), ""},
                                {"get_reason", 0, AsUnfaulted(), ""},
                                {"get_line", 0, AsUnfaulted(), ""},
                                {"get_linepos", 0, AsUnfaulted(), ""}}),
         Out},
        {"GetRoot", "returned 1 [open=1 root=root=first]",
         [](Fixture& fx) { return static_cast<long>(!fx.doc.GetRoot().IsNull()); }, Propagates(), RootState},
        {"CreateRoot", "returned 1 [result=top=t open=1 root=top=t]",
         [](Fixture& fx) {
             fx.node = fx.doc.CreateRoot("top", "t");
             return static_cast<long>(!fx.node.IsNull());
         },
         Caught(Returns(0, "result=null open=1 root=root=first"),
                {{"putref_documentElement", 0, Returns(1, "result=top=t open=1 root=root=first"),
                  "not tested: a handle on the new element, which never joined the tree"},
                 {"QueryNode", 0, Returns(0, "result=null open=1 root=top"),
                  "the new root stays in place, without its text, and the result is null"},
                 {"get_childNodes", 0, AsUnfaulted(), "no child list counts as no text child: the text is appended"},
                 {"get_length", 0, Returns(1, "result=top open=1 root=top"), "the text setting fails on its own"},
                 {"get_ownerDocument", 0, Returns(1, "result=top open=1 root=top"), "no owner document: no text"},
                 {"createTextNode", 0, Returns(1, "result=top open=1 root=top"), ""},
                 {"appendChild", 0, Returns(1, "result=top open=1 root=top"), ""}}),
         [](Fixture& fx) { return Result(fx) + " " + RootState(fx); }},
        {"SelectSingleNode", "returned 1 [result=item=y]",
         [](Fixture& fx) {
             fx.node = fx.doc.SelectSingleNode("//item[2]");
             return static_cast<long>(!fx.node.IsNull());
         },
         Caught(Returns(0, "result=null")), Result},
        {"SelectNodes", "returned 1 [count=2]",
         [](Fixture& fx) {
             fx.list = fx.doc.SelectNodes("//item");
             return static_cast<long>(!fx.list.IsNull());
         },
         Caught(Returns(0, "count=-1")), ListCount},

        // ---- CXMLNode: the node itself ----
        {"GetName", "returned 1 [out=item]", [](Fixture& fx) { return static_cast<long>(fx.item.GetName(fx.out)); },
         Caught(Returns(0, "out=")), Out},  // the one read is tested: 0, the name emptied
        {"GetValue", "returned 1 [out=first]", [](Fixture& fx) { return static_cast<long>(fx.root.GetValue(fx.out)); },
         Propagates("out=", {{"get_childNodes", 0, Returns(0, "out="), "no child list: no text child"},
                             {"get_nodeType", 0, Returns(1, "out=last"),
                              "the first text counts as another type: the next text child is taken"},
                             {"get_text", 0, Returns(0, "out="), "tested"}}),
         Out},
        {"SetValueOnText", "returned 1 [texts=new|last|]",
         [](Fixture& fx) { return static_cast<long>(fx.root.SetValue("new")); },
         Caught(
             Returns(0),
             {{"get_childNodes", 0, Returns(1, "texts=first|last|new"), "no child list: a text child is appended"},
              {"get_nodeType", 0, Returns(1, "texts=first|new|"), "the first text is skipped, the next one written"}}),
         RootTexts},
        {"SetValueWithoutText", "returned 1 [empty=v]",
         [](Fixture& fx) { return static_cast<long>(fx.empty.SetValue("v")); },
         Caught(Returns(0), {{"get_childNodes", 0, AsUnfaulted(), "no child list: no text child, as it is"}}),
         [](Fixture& fx) { return Describe(fx.empty); }},
        {"NodeGetXML", "returned 1 [out=<item id=\"7\">x</item>]",
         [](Fixture& fx) { return static_cast<long>(fx.item.GetXML(fx.out)); }, Caught(Returns(0, "out=")), Out},
        {"Remove", "returned 1 [in-tree=0]", [](Fixture& fx) { return static_cast<long>(fx.item.Remove()); },
         Propagates(nullptr, {{"get_parentNode", 0, Returns(0), "a failed read counts as no parent"}}), ItemInTree},
        {"GetParent", "returned 1 [result=root=first]",
         [](Fixture& fx) {
             fx.node = fx.item.GetParent();
             return static_cast<long>(!fx.node.IsNull());
         },
         Caught(Returns(0, "result=null")), Result},

        // ---- CXMLNode: children ----
        {"HasChilds", "returned 1 []", [](Fixture& fx) { return static_cast<long>(fx.root.HasChilds()); },
         Propagates(nullptr, {{"get_childNodes", 0, Returns(0), "no child list: no child element"},
                              {"get_nodeType", 0, AsUnfaulted(), "counts as another type; a later element is found"}})},
        {"GetChildByName", "returned 1 [result=item=x]",
         [](Fixture& fx) {
             fx.node = fx.root.GetChild("item");
             return static_cast<long>(!fx.node.IsNull());
         },
         Caught(Returns(0, "result=null")), Result},
        {"GetChildByExpression", "returned 1 [result=item=y]",
         [](Fixture& fx) {
             fx.node = fx.root.GetChild("item[2]");
             return static_cast<long>(!fx.node.IsNull());
         },
         Caught(Returns(0, "result=null")), Result},
        {"GetChilds", "returned 1 [count=3]",
         [](Fixture& fx) {
             fx.list = fx.root.GetChilds();
             return static_cast<long>(!fx.list.IsNull());
         },
         Caught(Returns(0, "count=-1")), ListCount},
        // A text the engine refuses fails the whole AddChild, so the element
        // is never attached; the injected failure of the text write shows it.
        {"AddChild", "returned 1 [elements=4]",
         [](Fixture& fx) { return static_cast<long>(!fx.root.AddChild("added", "t").IsNull()); }, Caught(Returns(0)),
         Elements},
        {"RemoveChild", "returned 1 [in-tree=0]",
         [](Fixture& fx) { return static_cast<long>(fx.root.RemoveChild(fx.item)); }, Propagates(), ItemInTree},
        // The root's children: text, item, comment, item, empty, text. The
        // child-element test reads two types; the walk one per child and
        // removes each element as it passes. Removals before a failure stay.
        {"RemoveChilds", "returned 1 [elements=0]",
         [](Fixture& fx) { return static_cast<long>(fx.root.RemoveChilds()); },
         Propagates(nullptr,
                    {{"get_childNodes", 1, Returns(1), "no child list: no child element, nothing to remove"},
                     {"get_childNodes", 2, Returns(0), "tested: the child list for the walk cannot be read"},
                     {"get_nodeType", 0, AsUnfaulted(), "a text or comment read as another type stays anyway"},
                     {"get_nodeType", 4, Returns(1, "elements=1"), "the first <item> is not seen as an element"},
                     {"get_nodeType", 6, Returns(1, "elements=1"), "the second <item>"},
                     {"get_nodeType", 7, Returns(1, "elements=1"), "<empty/>"},
                     {"nextNode", 3, Raises("elements=2"), "after the first removal"},
                     {"nextNode", 4, Raises("elements=2"), ""},
                     {"nextNode", 5, Raises("elements=1"), "after the second removal"},
                     {"nextNode", 6, Raises("elements=0"), "after the third removal"},
                     {"nextNode", 7, Raises("elements=0"), "at the end"},
                     {"removeChild", 2, Raises("elements=2"), ""},
                     {"removeChild", 3, Raises("elements=1"), ""}}),
         Elements},

        // ---- CXMLNode: attributes ----
        {"AddAttribute", "returned 1 [attributes=2]",
         [](Fixture& fx) { return static_cast<long>(fx.item.AddAttribute("n", "v")); },
         // The value write is checked (a refused value fails the operation),
         // so its failure gives 0 like every other call here.
         Caught(Returns(0)), [](Fixture& fx) { return Attributes(fx, fx.item); }},
        {"SetAttribute", "returned 1 [attributes=2]",
         [](Fixture& fx) { return static_cast<long>(fx.item.SetAttribute("n", "v")); }, Caught(Returns(0)),
         [](Fixture& fx) { return Attributes(fx, fx.item); }},
        {"DelAttributes", "returned 1 [attributes=0]",
         [](Fixture& fx) { return static_cast<long>(fx.root.DelAttributes()); },
         Propagates(nullptr, {{"get_attributes", 0, Returns(0), "no map: nothing collected, and the read failed"},
                              {"get_nodeName", 0, Returns(1, "attributes=1"),
                               "an unread name is empty; removing it removes nothing"},
                              {"removeAttribute", 2, Raises("attributes=1"), "the first removal stays done"}}),
         [](Fixture& fx) { return Attributes(fx, fx.root); }},
        {"DelAttribute", "returned 1 [attributes=0]",
         [](Fixture& fx) { return static_cast<long>(fx.item.DelAttribute("id")); },
         Mixed(Raises(), {{"removeAttribute", 0, Returns(0), "the removal runs under a handler"}}),
         [](Fixture& fx) { return Attributes(fx, fx.item); }},
        {"GetAttributeCount", "returned 2 []",
         [](Fixture& fx) { return static_cast<long>(fx.root.GetAttributeCount()); },
         Propagates(nullptr, {{"get_attributes", 0, Returns(0), "not tested: no map, no attributes"}})},
        {"GetAttributeByIndex", "returned 1 [name=a value=1]",
         [](Fixture& fx) { return static_cast<long>(fx.root.GetAttribute(0, fx.out, fx.out2)); },
         Propagates("name= value=",
                    {{"get_attributes", 0, Returns(0, "name= value="), "not tested: no map"},
                     {"get_nodeName", 0, Returns(1, "name= value=1"), "not tested: the name stays empty"},
                     {"get_nodeValue", 0, Returns(1, "name=a value="), "not tested: an empty value is empty text"},
                     {"VariantToText", 0, Raises("name=a value="), "the name is already written"}}),
         NameValue},
        {"GetAttributeByName", "returned 1 [out=7]",
         [](Fixture& fx) { return static_cast<long>(fx.item.GetAttribute("id", fx.out)); },
         Caught(Returns(0, "out=sentinel"),
                {{"get_nodeValue", 0, Returns(1, "out="), "not tested: an empty value is empty text"}}),
         Out},

        // ---- CXMLNodes, on the root's child list ----
        {"GetCount", "returned 3 [then=3]", [](Fixture& fx) { return static_cast<long>(fx.children.GetCount()); },
         Propagates(nullptr, {{"get_nodeType", 0, AsUnfaulted(), "a text or comment is not counted anyway"},
                              {"get_nodeType", 2, Returns(2), "an element read as another type is not counted"},
                              {"get_nodeType", 4, Returns(2), ""},
                              {"get_nodeType", 5, Returns(2), ""}}),
         // A failed rebuild leaves no trace: the next count starts afresh.
         [](Fixture& fx) { return "then=" + std::to_string(fx.children.GetCount()); }},
        {"GetCountOfSelection", "returned 2 []", [](Fixture& fx) { return static_cast<long>(fx.list.GetCount()); },
         Propagates(nullptr, {{"get_nodeType", 0, Returns(1), "an element read as another type is not counted"}}),
         nullptr, [](Fixture& fx) { fx.list = fx.doc.SelectNodes("//item"); }},
        {"GetItemByIndex", "returned 1 [result=item=y]",
         [](Fixture& fx) {
             fx.node = fx.children.GetItem(1);
             return static_cast<long>(!fx.node.IsNull());
         },
         Propagates("result=null", kIndexNotes), Result},
        {"IndexOperator", "returned 1 [result=item=y]",
         [](Fixture& fx) {
             fx.node = fx.children[1];
             return static_cast<long>(!fx.node.IsNull());
         },
         Propagates("result=null", kIndexNotes), Result},
        {"GetItemByName", "returned 1 [result=item=x]",
         [](Fixture& fx) {
             fx.node = fx.children.GetItem(CString("item"));
             return static_cast<long>(!fx.node.IsNull());
         },
         Propagates("result=null", kNameNotes), Result},
        {"NameOperator", "returned 1 [result=item=x]",
         [](Fixture& fx) {
             fx.node = fx.children[CString("item")];
             return static_cast<long>(!fx.node.IsNull());
         },
         Propagates("result=null", kNameNotes), Result},
        {"Reset", "returned 1 []", [](Fixture& fx) { return static_cast<long>(fx.children.Reset()); }, Propagates()},
        {"Next", "returned 1 [result=item=x]",
         [](Fixture& fx) {
             fx.node = fx.children.Next();
             return static_cast<long>(!fx.node.IsNull());
         },
         Propagates("result=null", {{"get_nodeType", 1, AsUnfaulted(), "the text is skipped anyway"},
                                    {"get_nodeType", 2, Returns(1, "result=item=y"), "the first <item> is skipped"}}),
         Result},
    };
}

struct Outcome {
    bool raised = false;
    long result = 0;
    std::string state;
    long calls = 0;   // engine calls the operation made
    long failed = 0;  // the call made to fail, 0 for none
};

std::string Show(const Outcome& o) {
    return (o.raised ? std::string("raised") : "returned " + std::to_string(o.result)) + " [" + o.state + "]";
}

Outcome RunOnce(const Row& row, long failAt) {
    Fixture fx;
    if (row.setup) row.setup(fx);
    Outcome outcome;
    fault::ResetCount();
    fault::FailCall(failAt);
    try {
        outcome.result = row.op(fx);
    } catch (const _com_error& e) {
        outcome.raised = true;
        // What reaches the caller is the engine's own failure, unchanged.
        EXPECT_EQ(e.Error(), E_FAIL);
        EXPECT_STREQ(e.Description(), "injected engine failure");
    }
    fault::FailCall(0);
    outcome.calls = fault::CallCount();
    outcome.failed = fault::FailedCall();
    outcome.state = row.probe ? row.probe(fx) : "";
    return outcome;
}

// The state a probe reads on a fixture that the operation never touched.
std::string Untouched(const Row& row) {
    Fixture fx;
    if (row.setup) row.setup(fx);
    return row.probe ? row.probe(fx) : "";
}

class FaultInjection : public ::testing::TestWithParam<Row> {};

TEST_P(FaultInjection, EveryEngineCallFailsTheWayItsRuleSays) {
    const Row& row = GetParam();
    const Outcome unfaulted = RunOnce(row, 0);
    ASSERT_EQ(Show(unfaulted), row.unfaulted);
    ASSERT_GT(unfaulted.calls, 0) << "the operation makes no engine call";
    const std::string untouched = Untouched(row);
    std::vector<bool> noteUsed(row.rule.notes.size(), false);

    for (long n = 1; n <= unfaulted.calls; ++n) {
        // Every run must make the same calls up to the one that fails.
        Outcome got = RunOnce(row, n);
        const char* call = fault::CallName(n);
        ASSERT_EQ(got.failed, n);
        ASSERT_NE(call, nullptr);
        int nth = 0;
        for (long i = 1; i <= n; ++i)
            if (std::string(fault::CallName(i)) == call) ++nth;

        Expect expect = row.rule.otherwise;
        int chosen = -1;
        for (size_t i = 0; i < row.rule.notes.size(); ++i) {
            const Note& note = row.rule.notes[i];
            if (std::string(note.call) != call) continue;
            if (note.nth == nth || (note.nth == 0 && chosen < 0)) chosen = static_cast<int>(i);
        }
        if (chosen >= 0) {
            expect = row.rule.notes[static_cast<size_t>(chosen)].expect;
            noteUsed[static_cast<size_t>(chosen)] = true;
        }
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(unfaulted.calls) + ": " + call + " #" +
                     std::to_string(nth) +
                     (chosen >= 0 ? std::string(" (") + row.rule.notes[static_cast<size_t>(chosen)].why + ")" : ""));

        switch (expect.kind) {
            case Expect::kAsUnfaulted:
                EXPECT_EQ(Show(got), Show(unfaulted));
                break;
            case Expect::kRaises:
                EXPECT_EQ(Show(got), Show({true, 0, expect.state ? expect.state : untouched}));
                break;
            case Expect::kReturns:
                EXPECT_EQ(Show(got), Show({false, expect.result, expect.state ? expect.state : untouched}));
                break;
        }
    }
    for (size_t i = 0; i < noteUsed.size(); ++i)
        EXPECT_TRUE(noteUsed[i]) << "note on " << row.rule.notes[i].call << " #" << row.rule.notes[i].nth
                                 << " matches no call of the operation";
    RecordProperty("injection_points", static_cast<int>(unfaulted.calls));
}

// The policy a row names agrees with what its expectations say.
TEST_P(FaultInjection, RuleIsConsistentWithItsPolicy) {
    const Rule& rule = GetParam().rule;
    bool anyRaise = rule.otherwise.kind == Expect::kRaises, anyReturn = rule.otherwise.kind != Expect::kRaises;
    for (const Note& note : rule.notes) {
        anyRaise = anyRaise || note.expect.kind == Expect::kRaises;
        anyReturn = anyReturn || note.expect.kind == Expect::kReturns;
    }
    switch (rule.policy) {
        case Policy::kCaught:
            EXPECT_FALSE(anyRaise);
            break;
        case Policy::kRaises:
            EXPECT_EQ(rule.otherwise.kind, Expect::kRaises);
            break;
        case Policy::kMixed:
            EXPECT_TRUE(anyRaise && anyReturn);
            break;
    }
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Operations, FaultInjection, ::testing::ValuesIn(Rows()), RowName);

// What may never raise makes no engine call at all, so no engine failure can
// reach it: handle copies, assignment, destruction, IsNull, IsOpen, Close.
TEST(FaultInjectionFree, HandleLifetimeAndStateQueriesMakeNoEngineCalls) {
    Fixture fx;
    fault::ResetCount();
    {
        CXMLDocment copy(fx.doc);
        CXMLDocment assigned;
        assigned = copy;
        CXMLNode node(fx.item);
        CXMLNode other;
        other = node;
        const CXMLNode& same = other;  // self-assignment, without the compiler's warning for it
        other = same;
        CXMLNodes list(fx.children);
        CXMLNodes otherList;
        otherList = list;
        EXPECT_EQ(node.IsNull(), 0);
        EXPECT_EQ(list.IsNull(), 0);
        EXPECT_EQ(assigned.IsOpen(), 1);
        EXPECT_EQ(assigned.Close(), 1);
        // The conversions never reach the engine.
        CString text;
        bool flag = false;
        short shortValue = 0;
        int32_t longValue = 0;
        int64_t int64Value = 0;
        float floatValue = 0;
        double doubleValue = 0;
        GUID guid = {};
        EXPECT_EQ(CvtBoolToString(true, text) + CvtShortToString(1, text) + CvtLongToString(2, text) +
                      CvtInt64ToString(3, text) + CvtFloatToString(4, text) + CvtDoubleToString(5, text) +
                      CvtGuidToString(guid, text),
                  7);
        EXPECT_EQ(CvtStringToBool("true", flag) + CvtStringToShort("1", shortValue) + CvtStringToLong("2", longValue) +
                      CvtStringToInt64("3", int64Value) + CvtStringToFloat("4", floatValue) +
                      CvtStringToDouble("5", doubleValue) + CvtStringToGuid(text, guid),
                  7);
    }
    fx.item = CXMLNode();
    fx.children = CXMLNodes();
    fx.doc = CXMLDocment();
    EXPECT_EQ(fault::CallCount(), 0);
}

// ---- the header's word on raising, against the rows above ----
//
// Above every exported call, include/Korvan.h says either "Never raises." or
// "Raises _com_error ...". Each call is named here with the rows that run it
// (none for a call that makes no engine call, which the test above covers):
// a call that never raises must have only rows whose every failure is caught,
// and a call that raises must have a row in which failures get through.

enum class Claim { kNone, kNever, kRaises, kBoth };

// "Class::Name(parameters)" for every declaration of an exported member or
// function, with the claim in the comment right above it (a comment covers
// the declarations that follow it up to the next blank line or comment).
std::vector<std::pair<std::string, Claim>> HeaderClaims(const std::string& header) {
    std::vector<std::pair<std::string, Claim>> found;
    std::string scope = "-";  // the exported class, "" in the C block, "-" elsewhere
    std::string comment;
    bool commentApplies = false;
    bool inComment = false;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find('\n', start);
        if (end == std::string::npos) end = header.size();
        std::string line = header.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(' ');
        std::string trimmed = first == std::string::npos ? "" : line.substr(first);
        if (trimmed.rfind("//", 0) == 0) {
            if (!inComment) comment.clear();
            comment += trimmed + " ";
            inComment = commentApplies = true;
            continue;
        }
        inComment = false;
        if (trimmed.empty()) {
            commentApplies = false;
            continue;
        }
        if (trimmed.rfind("class KORVAN_API ", 0) == 0) {
            scope = trimmed.substr(17, trimmed.find(' ', 17) - 17);
            continue;
        }
        if (trimmed == "extern \"C\" {") {
            scope = "";
            continue;
        }
        if (trimmed == "};" || trimmed == "}" || trimmed == "private:") {
            scope = "-";
            continue;
        }
        if (scope == "-" || trimmed.find("KORVAN_INLINE") != std::string::npos || trimmed.back() != ';' ||
            trimmed.find('(') == std::string::npos)
            continue;
        // The name is the word (or operator) right before the parameters.
        size_t open = trimmed.find('(');
        size_t nameStart = trimmed.rfind(' ', open);
        nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
        if (trimmed.compare(nameStart, 8, "operator") != 0 && trimmed.find("operator") != std::string::npos)
            nameStart = trimmed.find("operator");
        std::string name = trimmed.substr(nameStart, trimmed.rfind(')') + 1 - nameStart);
        bool never = commentApplies && comment.find("Never raises.") != std::string::npos;
        bool raises = commentApplies && comment.find("Raises _com_error") != std::string::npos;
        Claim claim = never && raises ? Claim::kBoth : never ? Claim::kNever : raises ? Claim::kRaises : Claim::kNone;
        found.emplace_back((scope.empty() ? "" : scope + "::") + name, claim);
    }
    return found;
}

struct Contract {
    const char* call;
    std::vector<const char*> rows;  // empty: the call makes no engine call
    // Catches every engine failure and raises only when memory runs out,
    // which the allocation sweep's row for it shows.
    bool raisesOnlyOutOfMemory = false;
};

const std::vector<Contract>& Contracts() {
    static const std::vector<Contract> contracts = {
        {"CXMLNode::CXMLNode()", {}},
        {"CXMLNode::CXMLNode(const CXMLNode& other)", {}},
        {"CXMLNode::~CXMLNode()", {}},
        {"CXMLNode::operator=(const CXMLNode& other)", {}},
        {"CXMLNode::IsNull()", {}},
        {"CXMLNode::GetName(CString& name)", {"GetName"}, true},
        {"CXMLNode::GetValue(CString& text)", {"GetValue"}},
        {"CXMLNode::SetValue(CString text)", {"SetValueOnText", "SetValueWithoutText"}},
        {"CXMLNode::GetXML(CString& markup)", {"NodeGetXML"}},
        {"CXMLNode::Remove()", {"Remove"}},
        {"CXMLNode::GetParent()", {"GetParent"}},
        {"CXMLNode::HasChilds()", {"HasChilds"}},
        {"CXMLNode::GetChild(CString expression)", {"GetChildByName", "GetChildByExpression"}},
        {"CXMLNode::GetChilds()", {"GetChilds"}},
        {"CXMLNode::AddChild(CString name, CString text)", {"AddChild"}},
        {"CXMLNode::RemoveChild(CXMLNode& child)", {"RemoveChild"}},
        {"CXMLNode::RemoveChilds()", {"RemoveChilds"}},
        {"CXMLNode::AddAttribute(CString name, CString value)", {"AddAttribute"}},
        {"CXMLNode::SetAttribute(CString name, CString value)", {"SetAttribute"}},
        {"CXMLNode::DelAttributes()", {"DelAttributes"}},
        {"CXMLNode::DelAttribute(CString name)", {"DelAttribute"}},
        {"CXMLNode::GetAttributeCount()", {"GetAttributeCount"}},
        {"CXMLNode::GetAttribute(int32_t index, CString& name, CString& value)", {"GetAttributeByIndex"}},
        {"CXMLNode::GetAttribute(CString name, CString& value)", {"GetAttributeByName"}},
        {"CXMLNodes::CXMLNodes()", {}},
        {"CXMLNodes::CXMLNodes(const CXMLNodes& other)", {}},
        {"CXMLNodes::~CXMLNodes()", {}},
        {"CXMLNodes::operator=(const CXMLNodes& other)", {}},
        {"CXMLNodes::IsNull()", {}},
        {"CXMLNodes::GetCount()", {"GetCount", "GetCountOfSelection"}},
        {"CXMLNodes::GetItem(int32_t index)", {"GetItemByIndex"}},
        {"CXMLNodes::operator[](int32_t index)", {"IndexOperator"}},
        {"CXMLNodes::GetItem(CString name)", {"GetItemByName"}},
        {"CXMLNodes::operator[](CString name)", {"NameOperator"}},
        {"CXMLNodes::Reset()", {"Reset"}},
        {"CXMLNodes::Next()", {"Next"}},
        {"CXMLDocment::CXMLDocment()", {}},
        {"CXMLDocment::CXMLDocment(CString path)", {"DocumentFromExistingFile", "DocumentFromMissingFile"}},
        {"CXMLDocment::CXMLDocment(const CXMLDocment& other)", {}},
        {"CXMLDocment::~CXMLDocment()", {}},
        {"CXMLDocment::operator=(const CXMLDocment& other)", {}},
        {"CXMLDocment::Open(CString path)", {"OpenExistingFile", "OpenMissingFile"}},
        {"CXMLDocment::OpenXML(CString xml)", {"OpenXML"}},
        {"CXMLDocment::GetXML(CString& xml)", {"DocumentGetXML"}},
        {"CXMLDocment::Save()", {"Save"}},
        {"CXMLDocment::SaveAs(CString path)", {"SaveAs"}},
        {"CXMLDocment::IsOpen()", {}},
        {"CXMLDocment::Close()", {}},
        {"CXMLDocment::Clear()", {"Clear"}},
        {"CXMLDocment::GetLastError()", {"GetLastErrorAfterFailedParse", "GetLastErrorAfterSuccessfulLoad"}, true},
        {"CXMLDocment::GetRoot()", {"GetRoot"}},
        {"CXMLDocment::CreateRoot(CString name, CString text)", {"CreateRoot"}},
        {"CXMLDocment::SelectSingleNode(CString expression)", {"SelectSingleNode"}},
        {"CXMLDocment::SelectNodes(CString expression)", {"SelectNodes"}},
        {"CvtBoolToString(bool value, CString& text)", {}},
        {"CvtShortToString(short value, CString& text)", {}},
        {"CvtLongToString(int32_t value, CString& text)", {}},
        {"CvtInt64ToString(int64_t value, CString& text)", {}},
        {"CvtFloatToString(float value, CString& text)", {}},
        {"CvtDoubleToString(double value, CString& text)", {}},
        {"CvtGuidToString(GUID value, CString& text)", {}},
        {"CvtStringToBool(CString text, bool& value)", {}},
        {"CvtStringToShort(CString text, short& value)", {}},
        {"CvtStringToLong(CString text, int32_t& value)", {}},
        {"CvtStringToInt64(CString text, int64_t& value)", {}},
        {"CvtStringToFloat(CString text, float& value)", {}},
        {"CvtStringToDouble(CString text, double& value)", {}},
        {"CvtStringToGuid(CString text, GUID& value)", {}},
    };
    return contracts;
}

TEST(HeaderContract, EveryCallSaysWhetherItRaisesAndTheRowsAgree) {
    const std::string header = ReadFile(KORVAN_HEADER_FILE);
    ASSERT_FALSE(header.empty()) << KORVAN_HEADER_FILE;
    const auto claims = HeaderClaims(header);
    const std::vector<Row> rows = Rows();
    EXPECT_EQ(claims.size(), Contracts().size()) << "a call is declared but not named here, or the other way round";

    for (const auto& [call, claim] : claims) {
        SCOPED_TRACE(call);
        EXPECT_TRUE(claim == Claim::kNever || claim == Claim::kRaises)
            << "the comment above it must say \"Never raises.\" or \"Raises _com_error ...\", and only one";
        const Contract* contract = nullptr;
        for (const Contract& c : Contracts())
            if (call == c.call) contract = &c;
        ASSERT_NE(contract, nullptr) << "not named in Contracts()";
        bool anyGetsThrough = false;
        for (const char* rowName : contract->rows) {
            const Row* row = nullptr;
            for (const Row& r : rows)
                if (std::string(r.name) == rowName) row = &r;
            ASSERT_NE(row, nullptr) << "no row " << rowName;
            bool getsThrough = row->rule.policy != Policy::kCaught;
            anyGetsThrough = anyGetsThrough || getsThrough;
            if (claim == Claim::kNever) {
                EXPECT_FALSE(getsThrough) << "row " << rowName << " lets failures through";
            }
        }
        if (contract->raisesOnlyOutOfMemory) {
            EXPECT_EQ(claim, Claim::kRaises);
            EXPECT_FALSE(anyGetsThrough) << "an engine failure gets through";
        } else if (claim == Claim::kRaises) {
            EXPECT_TRUE(anyGetsThrough) << "no row shows a failure getting through";
        }
    }
}

}  // namespace
