// A random sequence of API operations on documents, nodes and lists, chosen
// by the fuzzer's bytes. Handles are kept across edits, removals, closes and
// reopens, so stale, detached and foreign handles get used as hosts use
// them. Whenever the document is saved, the file must read back to the same
// markup, and a failed save must leave the old file as it was. A location
// path of element names must select what libxml2's own evaluator selects.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Korvan.h"

namespace {

using korvan_test::Text;

// Fuzzer bytes drive one document, a pool of node handles, a pool of list handles and one scratch
// file. Run sets up a starting document and then calls Step, which draws an operation and its
// arguments from m_in; handles that come back go through Keep into the pools, and AnyNode and
// AnyList hand them to later steps. Clearing, closing or reopening the document does not empty the
// pools, so a handle can outlive the tree it came from. Path expressions are run twice and
// compared, and saves go through fuzz::SaveAndCompare.
class Session {
public:
    // The scratch folder is shared by all sessions of the process, so a file left at this path
    // would make the outcome depend on an earlier input. A missing file is fine: the result of
    // unlink is ignored.
    explicit Session(FuzzedDataProvider& in) : m_in(in), m_path(fuzz::Scratch::Get().Path("doc.xml")) {
        ::unlink(m_path.c_str());
    }
    ~Session() { ::unlink(m_path.c_str()); }

    // The results of opening are ignored, so the steps also run after a text that was refused.
    void Run() {
        // The document to start from: text taken from the input, or a new one.
        if (m_in.ConsumeBool()) {
            std::string text = m_in.ConsumeRandomLengthString(512);
            // The length is passed along, so zero bytes in the input do not shorten the text here.
            m_doc.OpenXML(CString(text.data(), static_cast<int>(text.size())));
        } else {
            // The constructor has just unlinked this path, so there is no old file to read.
            m_doc.Open(m_path.c_str());
        }
        // The loop also ends when the input does: an empty provider returns the lowest value of
        // each range, so further steps would all be operation 0.
        for (int step = 0; step < 96 && m_in.remaining_bytes() > 0; ++step) Step();
        // A last check for sequences that changed the document and never drew a save.
        if (m_doc.IsOpen()) fuzz::SaveAndCompare(m_doc, m_path);
    }

private:
    CString Short(size_t limit) {
        std::string s = m_in.ConsumeRandomLengthString(limit);
        return CString(s.data(), static_cast<int>(s.size()));
    }

    // The upper bound is inclusive and one past the table: with 14 names, picks 0 to 13 take a
    // name and 14 takes free text of up to 12 bytes. The table mixes usable names with ones XML
    // forbids, such as "1st" and "a b".
    CString Name() {
        static const char* const kNames[] = {
            "a",   "b", "item", "x:y", "xml:lang", "xmlns",        "xmlns:p",
            "1st", "",  " a",   "a b", "\xC3\xA4", "\xE4\xB8\xAD", "_",
        };
        size_t pick = m_in.ConsumeIntegralInRange<size_t>(0, std::size(kNames));
        return pick < std::size(kNames) ? CString(kNames[pick]) : Short(12);
    }

    // Picks 0 to 13 take a listed text, 14 a long run of one letter and 15 free bytes. Several
    // listed texts need escaping or would end a construct early, as "]]>" does a CDATA section.
    CString Value() {
        static const char* const kTexts[] = {
            "",   "text", "  ",    "a\nb", "a\rb",     "<&>\"'",       "]]>",
            "--", "?>",   "&amp;", "\x01", "\xFF\xFE", "\xEF\xBF\xBF", "\xE4\xB8\xAD\xE6\x96\x87",
        };
        size_t pick = m_in.ConsumeIntegralInRange<size_t>(0, std::size(kTexts) + 1);
        if (pick < std::size(kTexts)) return kTexts[pick];
        // Three input bytes are enough to choose the length, so large values are reached without a
        // large input.
        if (pick == std::size(kTexts))
            return CString(std::string(m_in.ConsumeIntegralInRange<size_t>(0, 70000), 'x').c_str());
        return Short(24);
    }

    // Passes the text through, so it can wrap an expression in place. The variable is read once
    // per process, and %s prints only up to the first zero byte.
    CString Traced(const char* what, CString text) {
        static const bool trace = std::getenv("KORVAN_FUZZ_TRACE") != nullptr;
        if (trace) std::fprintf(stderr, "  %s: '%s'\n", what, text.GetString());
        return text;
    }

    CString Expression() { return Traced("expression", AnyExpression()); }

    CString AnyExpression() {
        static const char* const kExpressions[] = {
            "*",
            "//*",
            "/*",
            ".",
            "..",
            "/",
            "//node()",
            "//@*",
            "@*",
            "text()",
            "//text()",
            "node()",
            "*[1]",
            "*[last()]",
            "//*[@a]",
            "//a",
            "a",
            "b/a",
            "//b/a",
            ".//a",
            "/a/b",
            "//item",
            "ancestor::*",
            "following-sibling::*",
            "preceding::node()",
            "//namespace::*",
            "comment()",
            "processing-instruction()",
            "count(*)",
            "1 div 0",
            "//*[",
            "",
            "x:y",
            "//*[position() mod 2 = 0]",
            "id('a')",
        };
        size_t pick = m_in.ConsumeIntegralInRange<size_t>(0, std::size(kExpressions));
        return pick < std::size(kExpressions) ? CString(kExpressions[pick]) : Short(16);
    }

    // Paths of element names are selected by a walk of the tree; the same
    // path in parentheses goes through libxml2's evaluator. Any text of
    // these characters alone is either no expression at all or a location
    // path (its parenthesised form then selects the same nodes), or a
    // number, which selects nothing either way.
    static bool IsLocationPath(const CString& expression) {
        // The loop below would accept an empty text, and the comparison would then run on "()".
        if (expression.GetLength() == 0) return false;
        // Every byte: the library reads a host string up to its first zero.
        for (int i = 0; i < expression.GetLength(); ++i) {
            char c = expression.GetString()[i];
            // A zero byte fails this test too. Otherwise "a", zero, "b" would be put in
            // parentheses and read only as "(a", without its closing one. "//b/a" passes; "x:y"
            // stops at the colon and "*[1]" at the star.
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '.' || c == '/'))
                return false;
        }
        return true;
    }

    static std::string MarkupOf(CXMLNode node) {
        CString xml;
        node.GetXML(xml);
        return std::string(xml.GetString(), static_cast<size_t>(xml.GetLength()));
    }

    // Nodes are compared by null state and markup, not identity, so two siblings that both read
    // <b>x</b> count as equal.
    static void SameNode(const CXMLNode& walked, const CXMLNode& evaluated) {
        FUZZ_REQUIRE(walked.IsNull() == evaluated.IsNull(), MarkupOf(walked), MarkupOf(evaluated));
        FUZZ_REQUIRE(MarkupOf(walked) == MarkupOf(evaluated), MarkupOf(walked), MarkupOf(evaluated));
    }

    // Equal counts are required first, so each index is valid in both lists. Items are compared
    // position by position, so a difference in order fails as well.
    static void SameNodes(CXMLNodes walked, CXMLNodes evaluated) {
        const int32_t count = walked.GetCount();
        FUZZ_REQUIRE(count == evaluated.GetCount(), std::to_string(count), std::to_string(evaluated.GetCount()));
        for (int32_t i = 0; i < count; ++i) SameNode(walked.GetItem(i), evaluated.GetItem(i));
    }

    // A copy: it refers to the same engine node as the kept handle, and stays
    // valid while the pool of kept handles changes.
    CXMLNode AnyNode() {
        // One draw in sixteen gives a null handle even when the pool has entries. The empty test
        // must come first, because size() - 1 would wrap around on an empty pool.
        if (m_nodes.empty() || m_in.ConsumeIntegralInRange(0, 15) == 0) return CXMLNode();
        return m_nodes[m_in.ConsumeIntegralInRange<size_t>(0, m_nodes.size() - 1)];
    }

    // Returns a reference, so Next and Reset act on the kept list itself. It must not be held
    // across a Keep of a list, which may move or overwrite the entries. The shared null list is
    // reset on each use, so nothing carries over from an earlier step.
    CXMLNodes& AnyList() {
        static CXMLNodes none;
        if (m_lists.empty() || m_in.ConsumeIntegralInRange(0, 15) == 0) {
            none = CXMLNodes();
            return none;
        }
        return m_lists[m_in.ConsumeIntegralInRange<size_t>(0, m_lists.size() - 1)];
    }

    void Keep(const CXMLNode& node) {
        CXMLNode copy(node);
        if (copy.IsNull()) return;
        // Once the pool is full, a random entry is overwritten instead of the oldest, so some
        // handles stay through many edits.
        if (m_nodes.size() < 24)
            m_nodes.push_back(copy);
        else
            m_nodes[m_in.ConsumeIntegralInRange<size_t>(0, m_nodes.size() - 1)] = copy;
    }

    void Keep(const CXMLNodes& list) {
        CXMLNodes copy(list);
        if (copy.IsNull()) return;
        if (m_lists.size() < 8)
            m_lists.push_back(copy);
        else
            m_lists[m_in.ConsumeIntegralInRange<size_t>(0, m_lists.size() - 1)] = copy;
    }

    void Step() {
        CString s, t;
        // The bound must match the highest case below. Raising it also remaps saved inputs: the
        // value is taken modulo the size of the range, so a byte of 31 means operation 0 now and
        // would mean 31 with one more case.
        int operation = m_in.ConsumeIntegralInRange(0, 30);
        // KORVAN_FUZZ_TRACE=1 shows the sequence when replaying one input.
        static const bool trace = std::getenv("KORVAN_FUZZ_TRACE") != nullptr;
        if (trace)
            std::fprintf(stderr, "step: operation %d, %zu nodes, %zu lists\n", operation, m_nodes.size(),
                         m_lists.size());
        switch (operation) {
            case 0:
                Keep(m_doc.CreateRoot(Name(), Value()));
                break;
            case 1:
                // Here _com_error is an accepted answer. Operations without a try block must not
                // throw it: an exception that escapes ends the process, and the fuzzer records a
                // crash.
                try {
                    Keep(m_doc.GetRoot());
                } catch (const _com_error&) {
                }
                break;
            // Two case numbers for one operation make it twice as likely; saving has two as well.
            case 2:
            case 3:
                Keep(AnyNode().AddChild(Name(), Value()));
                break;
            case 4:
                AnyNode().SetValue(Value());
                break;
            case 5:
                AnyNode().SetAttribute(Name(), Value());
                break;
            case 6:
                AnyNode().AddAttribute(Name(), Value());
                break;
            case 7:
                AnyNode().DelAttribute(Name());
                break;
            case 8:
                try {
                    AnyNode().DelAttributes();
                } catch (const _com_error&) {
                }
                break;
            case 9:
                try {
                    AnyNode().Remove();
                } catch (const _com_error&) {
                }
                break;
            case 10:
                try {
                    // Both handles are drawn independently, so the pair may be unrelated, the same
                    // node or null. Separate statements fix the order in which they use up input.
                    CXMLNode parent = AnyNode();
                    CXMLNode child = AnyNode();
                    parent.RemoveChild(child);
                } catch (const _com_error&) {
                }
                break;
            case 11:
                try {
                    AnyNode().RemoveChilds();
                } catch (const _com_error&) {
                }
                break;
            case 12: {
                CString expression = Expression();
                CXMLNodes found = m_doc.SelectNodes(expression);
                // For "//b/a" the second query is "(//b/a)", which must give the same nodes in the
                // same order.
                if (IsLocationPath(expression)) SameNodes(found, m_doc.SelectNodes("(" + expression + ")"));
                Keep(found);
                break;
            }
            case 13:
                Keep(m_doc.SelectSingleNode(Expression()));
                break;
            case 14: {
                // Context and expression are held in locals because both lookups must use the same
                // pair; drawing again would consume more input.
                CXMLNode context = AnyNode();
                CString expression = Expression();
                CXMLNode found = context.GetChild(expression);
                if (IsLocationPath(expression)) SameNode(found, context.GetChild("(" + expression + ")"));
                Keep(found);
                break;
            }
            case 15:
                Keep(AnyNode().GetChilds());
                break;
            case 16:
                try {
                    CXMLNodes& list = AnyList();
                    // Covers negative indexes and, for short lists, ones past the end. The result
                    // goes to the node pool, so the list reference stays valid for GetCount.
                    Keep(list.GetItem(m_in.ConsumeIntegralInRange<int32_t>(-2, 8)));
                    list.GetCount();
                } catch (const _com_error&) {
                }
                break;
            case 17:
                try {
                    Keep(AnyList().Next());
                } catch (const _com_error&) {
                }
                break;
            case 18:
                try {
                    CXMLNodes& list = AnyList();
                    list.Reset();
                    Keep(list[Name()]);
                } catch (const _com_error&) {
                }
                break;
            case 19: {
                CXMLNode node = AnyNode();
                // GetXML and GetParent stand outside the try block, so they must not throw even
                // for a null or stale handle.
                node.GetXML(s);
                Keep(node.GetParent());
                try {
                    node.GetName(s);
                    node.GetValue(t);
                    node.HasChilds();
                } catch (const _com_error&) {
                }
                break;
            }
            case 20: {
                CXMLNode node = AnyNode();
                try {
                    int32_t count = node.GetAttributeCount();
                    // Reaches one step outside the valid indexes at both ends: with two attributes
                    // it draws from -1 to 2.
                    node.GetAttribute(m_in.ConsumeIntegralInRange<int32_t>(-1, count), s, t);
                } catch (const _com_error&) {
                }
                node.GetAttribute(Name(), t);
                break;
            }
            case 21:
                m_doc.Clear();
                break;
            case 22:
                // There is no IsOpen test first, so closing an already closed document must return
                // 1 too.
                FUZZ_REQUIRE(m_doc.Close() == 1);
                break;
            case 23:
                // Reopen what was saved last (or start anew when nothing was).
                m_doc.Open(m_path.c_str());
                break;
            case 24: {
                std::string text = m_in.ConsumeRandomLengthString(256);
                m_doc.OpenXML(CString(text.data(), static_cast<int>(text.size())));
                break;
            }
            case 25:
            case 26:
                // Runs whether or not a document is open; a save that fails must still leave the
                // previous file and the folder unchanged.
                fuzz::SaveAndCompare(m_doc, m_path);
                break;
            case 27: {
                // A second handle on the same document, used and dropped.
                CXMLDocment other(m_doc);
                other.GetXML(s);
                // Half the time the second handle lets go by assignment, otherwise by its
                // destructor at the end of the case. Later steps go on using m_doc either way.
                if (m_in.ConsumeBool()) other = CXMLDocment();
                break;
            }
            case 28: {
                // Copies of a handle agree, and copying never changes the original.
                CXMLNode node = AnyNode();
                CXMLNode copy;
                // Exercises assignment onto an existing null handle; Keep covers the copy
                // constructor.
                copy = node;
                FUZZ_REQUIRE(copy.IsNull() == node.IsNull());
                break;
            }
            case 29:
                m_doc.GetXML(s);
                break;
            case 30:
                // Lets go of a handle in the middle of a session, when the document may have
                // changed since it was kept. The range needs a pool that is not empty.
                if (!m_nodes.empty())
                    m_nodes.erase(m_nodes.begin() + m_in.ConsumeIntegralInRange<std::ptrdiff_t>(
                                                        0, static_cast<std::ptrdiff_t>(m_nodes.size()) - 1));
                break;
        }
    }

    // Only a reference: the provider has to outlive the session.
    FuzzedDataProvider& m_in;
    std::string m_path;
    // Declared before the pools and so destroyed after them: at the end of a session the kept
    // lists and nodes are released while this handle still exists.
    CXMLDocment m_doc;
    std::vector<CXMLNode> m_nodes;
    std::vector<CXMLNodes> m_lists;
};

}  // namespace

// Each input gets a fresh session, whose destructor removes the saved file before the next input.
// The provider is declared first because the session refers to it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Session session(in);
    session.Run();
    return 0;
}
