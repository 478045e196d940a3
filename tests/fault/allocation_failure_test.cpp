// Every allocation of every exported operation, made to fail one at a time.
//
// This binary links the library's code as it ships, with only the
// allocation seam compiled in (see engine/FaultInjection.h): libxml2's
// allocator, the global operator new and the handle records' own allocator
// are routed through a counter. For each row the operation first
// runs on a fresh fixture with nothing failing, which counts its allocations
// and gives the unfaulted outcome. Then, for N = 1 .. that count (every
// `stride`-th N unless KORVAN_ALLOC_SWEEP=full), a fresh fixture is built,
// the N-th allocation of the operation fails, and the outcome must keep to
// the operation's policy:
//  * nothing escapes but what the policy lets through: `_com_error` with
//    E_OUTOFMEMORY, and only from operations that let engine failures reach
//    the caller; handle construction, copying, assignment and destruction
//    never throw (a handle without a record of its own is a null handle);
//  * a result other than the failure answer is the unfaulted result, with
//    the unfaulted state: memory running out never yields a wrong success,
//    and a load during which libxml2 reported an allocation failure fails;
//  * nothing reaches standard output or standard error;
//  * the document stays whole: its markup still reads back;
//  * nothing leaks (the sanitizer build runs this test too).
// Arguments are built before the allocation counter starts and moved into
// the call, so every counted allocation is the library's own.
#include <gtest/gtest.h>
#include <libxml/xmlversion.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Korvan.h"
#include "engine/FaultInjection.h"
#include "fault/FailingOperatorNew.h"
#include "support/OperationFixture.h"
#include "support/TestFiles.h"

namespace fault = korvan::engine::fault;

// ---- what libxml2 itself leaks ----

// libxml2 2.9 leaks part of what it had built when an allocation fails
// inside these functions (the README lists them among the limits), so the
// leak check of this binary, and of this binary alone, passes over them:
// every other test binary makes the same calls with memory to spare and
// checks them for leaks in full.
//  * the evaluation of an XPath expression: node sets and their nodes;
//  * the encoding handler (and its iconv converters) for a save in a
//    declared encoding, and for reading such a declaration.
// From 2.12 libxml2 leaks nothing there, and nothing is passed over.
extern "C" const char* __lsan_default_suppressions() {
#if LIBXML_VERSION < 21200
    return "leak:xmlXPathCompiledEval\n"
           "leak:xmlSaveToIO\n"
           "leak:xmlParseEncodingDecl\n";
#else
    return "";
#endif
}
// The suppressions name libxml2's functions, which are found only by
// unwinding through libxml2's own frames (it keeps no frame pointers).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using korvan_test::Exists;
using korvan_test::OutputCapture;
using korvan_test::ReadFile;
using korvan_test::Text;
using korvan_test::WriteFile;

// The allocations whose failure libxml2 itself does not survive, or does not
// tell of, and which the sweep therefore spares (the README lists them among
// the limits). From 2.13 there are none: libxml2 reports every allocation
// that fails and keeps what it built whole.
void SpareWhatLibxml2CannotSurvive() {
#if LIBXML_VERSION < 21200
    // 2.9:
    //  * xmlXPathCompiledEval does not check the evaluation context it
    //    allocates first, and dereferences the null pointer it gets when
    //    that allocation fails;
    //  * the node-set functions store a null pointer in the set when the
    //    copy of a namespace node (the namespace axis) cannot be allocated,
    //    and later dereference it (xmlXPathNodeSetMerge).
    fault::SpareAllocationsIn("xmlXPathCompiledEval", 1);
    for (const char* function :
         {"xmlXPathNodeSetAddNs", "xmlXPathNodeSetAdd", "xmlXPathNodeSetAddUnique", "xmlXPathNodeSetMerge"})
        fault::SpareAllocationsIn(function, 1, fault::NamespaceRecordSize());
#elif LIBXML_VERSION < 21300
    // 2.12 builds a comment, an instruction, a CDATA section or an entity
    // reference that it reads without the text or the name it could not
    // copy, and concat() joins what it could, all without a word.
    for (const char* function : {"xmlSAX2Comment", "xmlSAX2ProcessingInstruction", "xmlSAX2Reference"})
        fault::SpareAllocationsIn(function, 3);
    fault::SpareAllocationsIn("xmlNewCDataBlock", 1);  // the library makes none
    fault::SpareAllocationsIn("xmlXPathConcatFunction", 2);
#endif
}

// libxml2's allocator is routed through the counter before any test runs.
const bool kSeamInstalled = (fault::InstallAllocationSeam(), SpareWhatLibxml2CannotSurvive(), true);

// Entities, an attribute default, a namespace, a comment, an instruction
// and a CDATA section, so that loading takes every path it has.
const char kFixtureXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE root [<!ENTITY e \"entity text\"><!ATTLIST item kind CDATA \"plain\">]>\n"
    "<root xmlns:p=\"urn:p\" a=\"1\" b=\"2\">first<item id=\"7\">x &e;</item><!--note--><?pi data?>"
    "<p:item p:at=\"v\">y</p:item><![CDATA[c<d]]><item>z</item><empty/>last</root>\n";

// The shared fixture, and what only this sweep's operations need.
struct Fixture : korvan_test::OperationFixture {
    CXMLDocment made;     // a document an operation builds
    CXMLNodes selection;  // //item
    CString arg1, arg2;   // the operation's arguments, moved into the call
    GUID guid{};
    double real = 0;
    int64_t wide = 0;

    Fixture() : OperationFixture(kFixtureXml, kFixtureXml) { selection = doc.SelectNodes("//item"); }
};

CString Take(CString& s) { return CString(std::move(s)); }

std::string Describe(CXMLNode node) {
    if (node.IsNull()) return "null";
    CString markup;
    node.GetXML(markup);
    return Text(markup);
}

std::string DescribeList(CXMLNodes list) {
    if (list.IsNull()) return "null";
    std::string s = std::to_string(list.GetCount()) + ":";
    for (int32_t i = 0; i < list.GetCount(); ++i) s += Describe(list.GetItem(i)) + ";";
    return s;
}

std::string Markup(CXMLDocment& doc) {
    if (!doc.IsOpen()) return "closed";
    CString xml;
    return doc.GetXML(xml) ? Text(xml) : "unserialisable";
}

// Everything an operation could have changed, read with nothing failing.
std::string Snapshot(Fixture& fx) {
    return "doc=" + Markup(fx.doc) + "\nmade=" + Markup(fx.made) + "\nnode=" + Describe(fx.node) +
           "\nitem=" + Describe(fx.item) + "\nlist=" + DescribeList(fx.list) + "\nout=" + Text(fx.out) +
           "\nout2=" + Text(fx.out2) + "\nfile=" + ReadFile(fx.file) +
           "\ncopy=" + (Exists(fx.copy) ? ReadFile(fx.copy) : "none") +
           "\nmissing=" + (Exists(fx.missing) ? ReadFile(fx.missing) : "none") +
           "\nguid=" + std::to_string(fx.guid.Data1) + "\nreal=" + std::to_string(fx.real) +
           "\nwide=" + std::to_string(fx.wide);
}

// Whether the documents read back from their own markup.
bool ReadsBack(CXMLDocment& doc) {
    if (!doc.IsOpen()) return true;
    CString xml;
    if (!doc.GetXML(xml)) return false;
    if (xml.IsEmpty()) return true;  // a failed load leaves an empty document
    CXMLDocment again;
    return again.OpenXML(xml) == 1 || again.GetLastError() == CString("XML error 4: Document is empty");
}

enum class Policy {
    kCatches,       // never raises; a failure gives 0 (or a null handle)
    kRaises,        // a failure raises _com_error with E_OUTOFMEMORY
    kRaisesOrZero,  // as kRaises, but a failure to create the engine document gives 0
};

struct Row {
    const char* name;
    Policy policy;
    std::function<long(Fixture&)> op;  // its result as a number (a handle: 1 bound, 0 null)
    std::function<void(Fixture&)> setup = nullptr;
    bool load = false;  // a failed allocation must make it fail
    // The result, read after the operation with nothing failing, where the
    // operation itself cannot tell it (a constructor).
    std::function<long(Fixture&)> verdict = nullptr;
    // The document a load loads into, whose GetLastError must say why when
    // the load fails.
    CXMLDocment Fixture::*loaded = &Fixture::doc;
};

// By reference: a copy would allocate a record of its own.
long Bound(CXMLNode& node) { return node.IsNull() ? 0 : 1; }
long Bound(CXMLNodes& list) { return list.IsNull() ? 0 : 1; }
long Bound(CXMLNode&& node) { return node.IsNull() ? 0 : 1; }

std::vector<Row> Rows() {
    using P = Policy;
    auto args = [](const char* a, const char* b = "") {
        return [a, b](Fixture& fx) {
            fx.arg1 = a;
            fx.arg2 = b;
        };
    };
    auto path = [](std::string Fixture::*which) { return [which](Fixture& fx) { fx.arg1 = (fx.*which).c_str(); }; };
    std::vector<Row> rows = {
        // ---- handles: construction, copy, assignment, destruction ----
        {"NewDocumentHandle", P::kCatches,
         [](Fixture& fx) {
             CXMLDocment d;
             fx.made = d;
             return static_cast<long>(d.IsOpen() == 0);
         }},
        // Records are kept for reuse, a few dozen per thread, so only a
        // crowd of handles reaches the allocator; each one that cannot have a
        // record is null, and is still copied, assigned and destroyed.
        {"ManyHandles", P::kCatches,
         [](Fixture& fx) {
             CXMLNode nodes[200];
             CXMLNodes lists[200];
             long bound = 0;
             for (int i = 0; i < 200; ++i) {
                 nodes[i] = fx.item;
                 lists[i] = fx.children;
                 CXMLNode copy(nodes[i]);
                 CXMLNodes listCopy(lists[i]);
                 bound += Bound(copy) + Bound(listCopy);
             }
             fx.node = nodes[199];
             fx.list = lists[199];
             return bound == 400 ? 1L : 0L;
         }},
        // The last handle on a removed branch frees it.
        {"DropLastHandleOnRemovedBranch", P::kCatches,
         [](Fixture& fx) {
             fx.item = CXMLNode();
             return 1L;
         },
         [](Fixture& fx) {
             fx.root.RemoveChild(fx.item);
             fx.selection = CXMLNodes();
         }},
        {"DropDocumentAndHandles", P::kCatches,
         [](Fixture& fx) {
             fx.doc = CXMLDocment();
             fx.root = fx.item = fx.empty = CXMLNode();
             fx.children = fx.selection = CXMLNodes();
             return 1L;
         }},

        // ---- loading ----
        {"OpenExistingFile", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.doc.Open(Take(fx.arg1))); },
         path(&Fixture::other), true},
        // A file in another encoding is converted piece by piece as it is
        // read, so it is made longer than one piece.
        {"OpenFileInGb2312", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.doc.Open(Take(fx.arg1))); },
         [](Fixture& fx) {
             std::string body;
             for (int i = 0; i < 400; ++i) body += "<e a='\xd6\xd0'>\xce\xc4 text</e>";
             WriteFile(fx.other, "<?xml version='1.0' encoding='gb2312'?>\n<r>" + body + "</r>\n");
             fx.arg1 = fx.other.c_str();
         },
         true},
        {"OpenMissingFile", P::kRaisesOrZero, [](Fixture& fx) { return static_cast<long>(fx.doc.Open(Take(fx.arg1))); },
         path(&Fixture::missing)},
        {"DocumentFromExistingFile", P::kCatches,
         [](Fixture& fx) {
             CXMLDocment d(Take(fx.arg1));
             fx.made = d;
             return static_cast<long>(d.IsOpen());
         },
         path(&Fixture::other), true,
         [](Fixture& fx) { return static_cast<long>(fx.made.IsOpen() && fx.made.GetLastError().IsEmpty()); },
         &Fixture::made},
        {"DocumentFromMissingFile", P::kRaisesOrZero,
         [](Fixture& fx) {
             CXMLDocment d(Take(fx.arg1));
             fx.made = d;
             return static_cast<long>(d.IsOpen());
         },
         path(&Fixture::missing)},
        {"OpenXML", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.doc.OpenXML(Take(fx.arg1))); },
         args(kFixtureXml), true},
        // libxml2 2.9 marks the parser finished when memory runs out in the
        // DTD, but leaves it running: expanding references between
        // declarations, it would then loop for good.
        {"OpenXMLWithParameterEntities", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(fx.doc.OpenXML(Take(fx.arg1))); },
         args("<!DOCTYPE r [<!ENTITY % b \"<!ELEMENT e ANY>  <!ATTLIST e a CDATA 'x'>\">"
              "<!ENTITY % a \"  &#37;b;  <!-- c -->  \"> %a; <!ENTITY % c \"<!ELEMENT f ANY>\"> %c; ]><r/>"),
         true},

        // ---- the document ----
        {"DocumentGetXML", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.doc.GetXML(fx.out)); }},
        {"Save", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.doc.Save()); },
         [](Fixture& fx) { fx.root.SetAttribute("saved", "1"); }},
        {"SaveAs", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.doc.SaveAs(Take(fx.arg1))); },
         path(&Fixture::copy)},
        // A new document is in gb2312, which the save converts to.
        {"SaveNewDocument", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.made.Save()); },
         [](Fixture& fx) {
             fx.made.Open(fx.missing.c_str());
             fx.made.CreateRoot("r", "\xE4\xB8\xAD text").AddAttribute("at", "\xE6\x96\x87");
         }},
        {"Clear", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.doc.Clear()); }},
        {"CloseAndIsOpen", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(fx.doc.Close() + fx.doc.IsOpen()); }},
        {"GetLastError", P::kRaises,
         [](Fixture& fx) {
             fx.out = fx.doc.GetLastError();
             return static_cast<long>(!fx.out.IsEmpty());
         },
         [](Fixture& fx) { fx.doc.OpenXML("<a>"); }},
        {"GetRoot", P::kRaises,
         [](Fixture& fx) {
             fx.node = fx.doc.GetRoot();
             return Bound(fx.node);
         }},
        {"CreateRoot", P::kCatches,
         [](Fixture& fx) {
             fx.node = fx.doc.CreateRoot(Take(fx.arg1), Take(fx.arg2));
             return Bound(fx.node);
         },
         args("fresh", "text")},

        // ---- XPath ----
        {"SelectSingleNode", P::kCatches,
         [](Fixture& fx) {
             fx.node = fx.doc.SelectSingleNode(Take(fx.arg1));
             return Bound(fx.node);
         },
         args("/root/item[2]")},
        {"SelectNodesUnion", P::kCatches,
         [](Fixture& fx) {
             fx.list = fx.doc.SelectNodes(Take(fx.arg1));
             return Bound(fx.list);
         },
         args("//item[@id]|//empty|//*[local-name()='item'][last()]")},
        {"SelectNodesFunctions", P::kCatches,
         [](Fixture& fx) {
             fx.list = fx.doc.SelectNodes(Take(fx.arg1));
             return Bound(fx.list);
         },
         args("//*[contains(concat(name(), string(.)), 'e') and count(@*) < 3]")},
        {"SelectNodesByValues", P::kCatches,
         [](Fixture& fx) {
             fx.list = fx.doc.SelectNodes(Take(fx.arg1));
             return Bound(fx.list);
         },
         args("//*[substring-after(., 'x') = ' entity text' or sum(@*) > @a + 1 or -@a * 2 < 0 or "
              "translate(@b, '2', '3') = '3' or lang('en') or text() > 1 or id(@id) or name(@a) = 'a']")},
        {"SelectAttributesAndNamespaces", P::kCatches,
         [](Fixture& fx) {
             fx.list = fx.doc.SelectNodes(Take(fx.arg1));
             return Bound(fx.list);
         },
         args("//@* | /root/namespace::*")},
        {"SelectTexts", P::kCatches,
         [](Fixture& fx) {
             fx.list = fx.doc.SelectNodes(Take(fx.arg1));
             return Bound(fx.list);
         },
         args("/root/node()[position() > 1][not(self::item)]")},
        {"GetChildByName", P::kCatches,
         [](Fixture& fx) {
             fx.node = fx.root.GetChild(Take(fx.arg1));
             return Bound(fx.node);
         },
         args("empty")},
        {"GetChildByExpression", P::kCatches,
         [](Fixture& fx) {
             fx.node = fx.root.GetChild(Take(fx.arg1));
             return Bound(fx.node);
         },
         args("item[last()]/text()")},

        // ---- the node ----
        {"GetName", P::kRaises, [](Fixture& fx) { return static_cast<long>(fx.item.GetName(fx.out)); }},
        {"GetValue", P::kRaises, [](Fixture& fx) { return static_cast<long>(fx.item.GetValue(fx.out)); }},
        {"SetValueOfText", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.item.SetValue(Take(fx.arg1))); },
         args("new text")},
        {"SetValueAppends", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(fx.empty.SetValue(Take(fx.arg1))); }, args("new text")},
        {"NodeGetXML", P::kCatches, [](Fixture& fx) { return static_cast<long>(fx.root.GetXML(fx.out)); }},
        {"Remove", P::kRaises, [](Fixture& fx) { return static_cast<long>(fx.item.Remove()); }},
        {"GetParent", P::kCatches,
         [](Fixture& fx) {
             fx.node = fx.item.GetParent();
             return Bound(fx.node);
         }},
        {"HasChilds", P::kRaises, [](Fixture& fx) { return static_cast<long>(fx.root.HasChilds()); }},
        {"GetChilds", P::kCatches,
         [](Fixture& fx) {
             fx.list = fx.root.GetChilds();
             return Bound(fx.list);
         }},
        {"AddChild", P::kCatches,
         [](Fixture& fx) {
             fx.node = fx.root.AddChild(Take(fx.arg1), Take(fx.arg2));
             return Bound(fx.node);
         },
         args("added", "its text")},
        {"RemoveChild", P::kRaises, [](Fixture& fx) { return static_cast<long>(fx.root.RemoveChild(fx.item)); }},
        {"RemoveChilds", P::kRaises, [](Fixture& fx) { return static_cast<long>(fx.root.RemoveChilds()); }},

        // ---- attributes ----
        {"AddAttribute", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(fx.item.AddAttribute(Take(fx.arg1), Take(fx.arg2))); },
         args("id", "8")},
        {"SetAttributeNew", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(fx.item.SetAttribute(Take(fx.arg1), Take(fx.arg2))); },
         args("xml:lang", "en")},
        {"SetAttributeExisting", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(fx.root.SetAttribute(Take(fx.arg1), Take(fx.arg2))); },
         args("a", "changed")},
        {"DelAttribute", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(fx.root.DelAttribute(Take(fx.arg1))); }, args("b")},
        {"DelAttributes", P::kRaises, [](Fixture& fx) { return static_cast<long>(fx.root.DelAttributes()); }},
        {"GetAttributeCount", P::kRaises, [](Fixture& fx) { return static_cast<long>(fx.root.GetAttributeCount()); }},
        {"GetAttributeByIndex", P::kRaises,
         [](Fixture& fx) { return static_cast<long>(fx.root.GetAttribute(1, fx.out, fx.out2)); }},
        {"GetAttributeByName", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(fx.item.GetAttribute(Take(fx.arg1), fx.out)); }, args("kind")},

        // ---- lists ----
        {"GetCount", P::kRaises, [](Fixture& fx) { return static_cast<long>(fx.children.GetCount()); }},
        {"GetItemByIndex", P::kRaises,
         [](Fixture& fx) {
             fx.node = fx.children.GetItem(2);
             return Bound(fx.node);
         }},
        {"GetItemByName", P::kRaises,
         [](Fixture& fx) {
             fx.node = fx.children.GetItem(Take(fx.arg1));
             return Bound(fx.node);
         },
         args("p:item")},
        {"IndexOperators", P::kRaises,
         [](Fixture& fx) {
             fx.node = fx.selection[1];
             fx.list = fx.selection;
             return Bound(fx.node) + Bound(fx.selection[Take(fx.arg1)]);
         },
         args("item")},
        {"ResetAndNext", P::kRaises,
         [](Fixture& fx) {
             long reset = fx.children.Reset();
             fx.node = fx.children.Next();
             return reset + Bound(fx.node);
         }},

        // ---- conversions ----
        {"CvtBoolToString", P::kCatches, [](Fixture& fx) { return static_cast<long>(CvtBoolToString(true, fx.out)); }},
        {"CvtShortToString", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(CvtShortToString(-32768, fx.out)); }},
        {"CvtLongToString", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(CvtLongToString(-2147483647, fx.out)); }},
        {"CvtInt64ToString", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(CvtInt64ToString(INT64_MIN, fx.out)); }},
        {"CvtFloatToString", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(CvtFloatToString(1e30f, fx.out)); }},
        {"CvtDoubleToString", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(CvtDoubleToString(1e300, fx.out)); }},
        {"CvtGuidToString", P::kCatches,
         [](Fixture& fx) {
             GUID g{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
             return static_cast<long>(CvtGuidToString(g, fx.out));
         }},
        {"CvtStringToGuid", P::kCatches,
         [](Fixture& fx) { return static_cast<long>(CvtStringToGuid(Take(fx.arg1), fx.guid)); },
         args("12345678-9abc-def0-0102-030405060708")},
        {"CvtStringToNumbers", P::kCatches,
         [](Fixture& fx) {
             bool b = false;
             short s = 0;
             int32_t l = 0;
             float f = 0;
             return static_cast<long>(CvtStringToBool(Take(fx.arg1), b) + CvtStringToShort(Take(fx.arg2), s) +
                                      CvtStringToLong(CString("12"), l) + CvtStringToFloat(CString("1.5"), f) +
                                      CvtStringToDouble(CString("2.5"), fx.real) +
                                      CvtStringToInt64(CString("-9"), fx.wide));
         },
         args("TRUE", "65535")},
    };
    return rows;
}

struct Outcome {
    bool raised = false;
    HRESULT code = S_OK;
    bool otherException = false;
    long result = 0;
    long allocations = 0;
    bool allocationFailed = false;
    bool spared = false;  // the chosen allocation was one libxml2 cannot survive failing
    std::string printed;
    std::string state;
    bool readsBack = true;
    bool loadedIsOpen = false;  // the document a load row loads into
    std::string loadError;      // its GetLastError
};

Outcome RunOnce(const Row& row, long failAt) {
    Fixture fx;
    if (row.setup) row.setup(fx);
    Outcome o;
    {
        OutputCapture capture(korvan_test::OperationFixtureDir());
        fault::ResetAllocations();
        fault::FailAllocation(failAt);
        try {
            o.result = row.op(fx);
        } catch (const _com_error& e) {
            o.raised = true;
            o.code = e.Error();
        } catch (...) {
            o.otherException = true;
        }
        fault::FailAllocation(0);
        o.allocations = fault::AllocationCount();
        o.allocationFailed = fault::FailedAllocation() != 0;
        o.spared = fault::SparedAllocation() != 0;
        capture.Restore();
        o.printed = capture.Stdout() + capture.Stderr();
    }
    if (row.verdict && !o.raised && !o.otherException) o.result = row.verdict(fx);
    if (row.load) {
        CXMLDocment& loaded = fx.*row.loaded;
        o.loadedIsOpen = loaded.IsOpen() == 1;
        o.loadError = Text(loaded.GetLastError());
    }
    o.state = Snapshot(fx);
    o.readsBack = ReadsBack(fx.doc) && ReadsBack(fx.made);
    return o;
}

long Stride(long points) {
    const char* mode = std::getenv("KORVAN_ALLOC_SWEEP");
    if (mode && std::string(mode) == "full") return 1;
    // Enough points that every stage of an operation is reached, few enough
    // that the sanitizer build on two cores stays within a few minutes.
    const long kPoints = 150;
    return points <= kPoints ? 1 : (points + kPoints - 1) / kPoints;
}

class AllocationFailure : public ::testing::TestWithParam<Row> {};

TEST_P(AllocationFailure, EveryAllocationFailsTheWayThePolicySays) {
    ASSERT_TRUE(kSeamInstalled);
    const Row& row = GetParam();
    const Outcome unfaulted = RunOnce(row, 0);
    ASSERT_FALSE(unfaulted.raised || unfaulted.otherException) << "the operation fails with nothing failing";
    ASSERT_EQ(unfaulted.printed, "");
    ASSERT_TRUE(unfaulted.readsBack);
    const long stride = Stride(unfaulted.allocations);
    long swept = 0, recovered = 0, spared = 0;
    // KORVAN_ALLOC_POINT=n runs that point alone, to look at it closely.
    const char* only = std::getenv("KORVAN_ALLOC_POINT");
    const long first = only ? std::atol(only) : 1;
    const long last = only ? first : unfaulted.allocations;
    for (long n = first; n <= last; n += stride) {
        ++swept;
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(unfaulted.allocations));
        const Outcome got = RunOnce(row, n);
        if (got.spared) {
            ++spared;
            continue;
        }
        EXPECT_FALSE(got.otherException) << "an exception other than _com_error escaped";
        EXPECT_EQ(got.printed, "");
        EXPECT_TRUE(got.readsBack) << "the document no longer reads back:\n" << got.state;
        if (got.raised) {
            EXPECT_NE(row.policy, Policy::kCatches) << "an operation that catches failures raised";
            EXPECT_EQ(got.code, E_OUTOFMEMORY);
            continue;
        }
        const bool failed = got.result == 0 && unfaulted.result != 0;
        if (failed) {
            EXPECT_NE(row.policy, Policy::kRaises) << "memory ran out and the operation returned 0 instead of raising";
            // A failed load says why (unless it could not even create the
            // engine document, which leaves none to ask): the reason is
            // never empty. (Where libxml2 noticed that memory ran out, it is
            // "out of memory"; where it went on without a word and failed
            // later, as when it drops an entity it could not store, the
            // later failure is all it tells.)
            if (row.load && got.loadedIsOpen) {
                const size_t colon = got.loadError.find(": ");
                EXPECT_TRUE(colon != std::string::npos && colon + 2 < got.loadError.size())
                    << "GetLastError: \"" << got.loadError << "\"";
                // What opens unfaulted has content: memory that ran out
                // before the parser could start is no empty document.
                EXPECT_EQ(got.loadError.find("Document is empty"), std::string::npos)
                    << "GetLastError: \"" << got.loadError << "\"";
            }
            continue;
        }
        EXPECT_EQ(got.result, unfaulted.result);
        EXPECT_EQ(got.state, unfaulted.state) << "a success with a result other than the unfaulted one";
        // libxml2 recovers from some failed allocations without a word (a
        // dictionary that could not grow); the document is then whole, as
        // the comparison above shows, and the load stands.
        if (row.load && got.allocationFailed) ++recovered;
        if (::testing::Test::HasFailure()) break;  // one failing point is enough to read
    }
    std::printf("allocation sweep %s: %ld of %ld points", row.name, swept, unfaulted.allocations);
    if (spared) std::printf(", %ld spared", spared);
    if (row.load) std::printf(", %ld recovered by libxml2 with the document whole", recovered);
    std::printf("\n");
    RecordProperty("allocation_points", static_cast<int>(unfaulted.allocations));
    RecordProperty("points_swept", static_cast<int>(swept));
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Operations, AllocationFailure, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
