// XPath answers against libxml2's own evaluator: the fuzzer's bytes choose
// a small document (elements, attributes, text, CDATA, comments,
// instructions, namespaces, an internal subset with IDs and an entity) and
// expressions from a small grammar (the thirteen axes, every node test,
// positional and nested predicates, unions, comparisons, functions), then
// edits between rounds of questions. Every answer the library gives (the
// list SelectNodes makes, read whole and through GetCount, GetItem and
// Next; SelectSingleNode; GetChild from nodes of several kinds; GetChilds)
// must be plain libxml2's over the same tree, node for node and in its
// order, or a refusal by the budget (support/XPathDifferential.h).
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Korvan.h"
#include "support/XPathCases.h"
#include "support/XPathDifferential.h"

namespace {

using korvan_test::xpath::DocumentCheck;

template <size_t N>
const char* Pick(FuzzedDataProvider& in, const char* const (&options)[N]) {
    return options[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// A document of a few levels, each node's kind and names chosen by the input.
class DocumentMaker {
public:
    explicit DocumentMaker(FuzzedDataProvider& in) : m_in(in) {}

    std::string Make() {
        std::string xml;
        m_namespaces = m_in.ConsumeBool();
        m_subset = m_in.ConsumeBool();
        if (m_subset)
            xml +=
                "<!DOCTYPE r [<!ATTLIST a id ID #IMPLIED><!ATTLIST b id ID #IMPLIED><!ENTITY e 'e<c/>t'>"
                "<?d in the subset?><!-- and a comment -->]>";
        if (m_in.ConsumeBool()) xml += Pick(m_in, {"<!--top-->", "<?p top?>", "<!--a--><?q?>"});
        xml += "<r";
        if (m_namespaces) xml += " xmlns:p='urn:p'";
        xml += Attributes() + ">";
        Content(xml, 1);
        xml += "</r>";
        if (m_in.ConsumeBool()) xml += Pick(m_in, {"<!--end-->", "<?p end?>"});
        return xml;
    }

private:
    std::string Attributes() {
        static const char* const kNames[] = {"x", "y", "id", "xml:lang", "p:x"};
        static const char* const kValues[] = {"1", "2", "v", "w", "a b", "en", ""};
        std::string out;
        int count = m_in.ConsumeIntegralInRange<int>(0, 2);
        bool used[std::size(kNames)] = {};
        for (int i = 0; i < count; ++i) {
            size_t name = m_in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - (m_namespaces ? 1 : 2));
            if (used[name]) continue;
            used[name] = true;
            out += std::string(" ") + kNames[name] + "='" + Pick(m_in, kValues) + "'";
        }
        return out;
    }
    void Content(std::string& xml, int depth) {
        int count = m_in.ConsumeIntegralInRange<int>(0, depth < 5 ? 4 : 0);
        for (int i = 0; i < count && m_in.remaining_bytes() > 0; ++i) {
            switch (m_in.ConsumeIntegralInRange<int>(0, 9)) {
                case 0:
                case 1:
                case 2:
                case 3: {
                    static const char* const kNames[] = {"a", "b", "c", "a", "b", "p:a", "d"};
                    std::string name = Pick(m_in, kNames);
                    if (!m_namespaces && name == "p:a") name = "c";
                    xml += "<" + name + Attributes();
                    if (m_namespaces && m_in.ConsumeIntegralInRange<int>(0, 7) == 0)
                        xml += m_in.ConsumeBool() ? " xmlns='urn:d'" : " xmlns=''";
                    xml += ">";
                    Content(xml, depth + 1);
                    xml += "</" + name + ">";
                    break;
                }
                case 4:
                case 5:
                    xml += Pick(m_in, {"t", "u", "v w", " ", "1", "2", "en"});
                    break;
                case 6:
                    xml += Pick(m_in, {"<!--c-->", "<!---->", "<!--t-->"});
                    break;
                case 7:
                    xml += Pick(m_in, {"<?p?>", "<?q data?>", "<?p v?>"});
                    break;
                case 8:
                    xml += Pick(m_in, {"<![CDATA[t]]>", "<![CDATA[]]>"});
                    break;
                default:
                    xml += m_subset ? "&e;" : "&amp;";
                    break;
            }
        }
    }

    FuzzedDataProvider& m_in;
    bool m_namespaces = false;
    bool m_subset = false;
};

// Expressions from a small grammar over the same names.
class ExpressionMaker {
public:
    explicit ExpressionMaker(FuzzedDataProvider& in) : m_in(in) {}

    std::string Expression(int depth = 0) {
        switch (m_in.ConsumeIntegralInRange<int>(0, depth < 2 ? 7 : 3)) {
            case 4:
                return Path(depth) + " | " + Path(depth);
            case 5:
                return "(" + Expression(depth + 1) + ")" + Predicate(depth + 1);
            case 6:
                return std::string(Pick(m_in, {"id(", "id(", "string("})) + Argument(depth) + ")" +
                       (m_in.ConsumeBool() ? "/" + Step(depth + 1) : "");
            case 7:
                return Path(depth) + "[" + Comparison(depth + 1) + "]";
            default:
                return Path(depth);
        }
    }

private:
    std::string Argument(int depth) {
        switch (m_in.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                return Pick(m_in, {"'v'", "'v w 1'", "'2'", "'x'"});
            default:
                return Path(depth + 1);
        }
    }
    std::string Path(int depth) {
        std::string path = Pick(m_in, {"", "/", "//", "//", "", "./", ".//", "../"});
        int steps = m_in.ConsumeIntegralInRange<int>(1, 3);
        for (int i = 0; i < steps; ++i) {
            if (i > 0) path += m_in.ConsumeIntegralInRange<int>(0, 3) == 0 ? "//" : "/";
            path += Step(depth);
        }
        return path;
    }
    std::string Step(int depth) {
        static const char* const kAxes[] = {
            "ancestor",  "ancestor-or-self",  "attribute", "child",  "descendant", "descendant-or-self",
            "following", "following-sibling", "namespace", "parent", "preceding",  "preceding-sibling",
            "self",
        };
        static const char* const kTests[] = {
            "node()",
            "text()",
            "comment()",
            "processing-instruction()",
            "processing-instruction('p')",
            "*",
            "a",
            "b",
            "c",
            "r",
            "x",
            "id",
            "p:a",
            "p:*",
        };
        std::string step;
        int form = m_in.ConsumeIntegralInRange<int>(0, 9);
        if (form == 0) return Pick(m_in, {".", "..", "@*", "@x", "@id"});
        if (form < 6) step = std::string(Pick(m_in, kAxes)) + "::";
        step += Pick(m_in, kTests);
        int predicates = m_in.ConsumeIntegralInRange<int>(0, 2);
        for (int i = 0; i < predicates; ++i) step += Predicate(depth + 1);
        return step;
    }
    std::string Predicate(int depth) {
        switch (m_in.ConsumeIntegralInRange<int>(0, 8)) {
            case 0:
                return std::string("[") + Pick(m_in, {"1", "2", "3", "last()", "last() - 1"}) + "]";
            case 1:
                return std::string("[position() ") + Pick(m_in, {"<", ">", "=", "!="}) + " " +
                       Pick(m_in, {"2", "3", "last()"}) + "]";
            case 2:
                return "[position() mod 2 = 1]";
            case 3:
                if (depth < 3) return "[" + Path(depth + 1) + "]";
                return "[*]";
            default:
                return "[" + Comparison(depth) + "]";
        }
    }
    std::string Comparison(int depth) {
        static const char* const kOperators[] = {"=", "!=", "<", "<=", ">", ">="};
        std::string left = depth < 3 ? Path(depth + 1) : "@x";
        switch (m_in.ConsumeIntegralInRange<int>(0, 6)) {
            case 0:
                return left + " " + Pick(m_in, kOperators) + " " + (depth < 3 ? Path(depth + 1) : "@y");
            case 1:
                return "count(" + left + ") " + Pick(m_in, kOperators) + " " + Pick(m_in, {"0", "1", "2"});
            case 2:
                return std::string(Pick(m_in, {"contains(", "starts-with(", "substring-before("})) + left + ", " +
                       Pick(m_in, {"'t'", "'v'", "'1'", "''"}) + ")";
            case 3:
                return std::string(Pick(m_in, {"name()", "local-name()", "string()", "normalize-space()"})) + " = " +
                       Pick(m_in, {"'a'", "'b'", "'t'", "'p:a'", "''"});
            case 4:
                return std::string("not(") + left + ")";
            case 5:
                return std::string("lang('en')");
            default:
                return left + " " + Pick(m_in, kOperators) + " " + Pick(m_in, {"'v'", "1", "'t'", "2"});
        }
    }

    FuzzedDataProvider& m_in;
};

// The question and the document as it stands, for a report.
std::string Asked(CXMLDocment& doc, const std::string& expression) {
    CString markup;
    doc.GetXML(markup);
    return expression + "\nof\n" + markup.GetString();
}

// How long one input may go on asking. A question may take the whole of the
// library's budget several times over (SelectNodes, SelectSingleNode, the
// refusal read again, GetChild), about a second each under the sanitizers,
// and an input of a few hundred bytes asks dozens: unbounded, inputs came
// to 12 s, near the test command's timeout of 20 s, on a machine whose
// other cores were busy. Questions stop once this much has gone; the one
// under way still ends, within a few seconds.
constexpr std::chrono::seconds kAskingTime{2};

class Deadline {
public:
    Deadline() : m_end(std::chrono::steady_clock::now() + kAskingTime) {}
    bool Passed() const { return std::chrono::steady_clock::now() > m_end; }

private:
    std::chrono::steady_clock::time_point m_end;
};

void Compare(CXMLDocment& doc, ExpressionMaker& expressions, FuzzedDataProvider& in, const Deadline& deadline) {
    DocumentCheck check(doc);
    FUZZ_REQUIRE(check.Usable());
    std::vector<CXMLNode> contexts = korvan_test::xpath::ContextsOf(doc);
    for (CXMLNode& context : contexts) {
        xmlElementType kind = korvan_test::xpath::RawNode(context)->type;
        if (kind == XML_ELEMENT_NODE || kind == XML_DOCUMENT_NODE) {
            std::string difference = check.GetChilds(context);
            FUZZ_REQUIRE(difference.empty(), Asked(doc, "GetChilds"), difference);
        }
    }
    int questions = in.ConsumeIntegralInRange<int>(1, 6);
    for (int i = 0; i < questions && in.remaining_bytes() > 0 && !deadline.Passed(); ++i) {
        std::string expression = expressions.Expression();
        std::string difference = check.Select(expression);
        FUZZ_REQUIRE(difference.empty(), Asked(doc, expression), difference);
        CXMLNode& context = contexts[in.ConsumeIntegralInRange<size_t>(0, contexts.size() - 1)];
        difference = check.GetChild(context, expression);
        FUZZ_REQUIRE(difference.empty(), Asked(doc, expression), difference);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Deadline deadline;
    std::string xml = DocumentMaker(in).Make();
    CXMLDocment doc;
    FUZZ_REQUIRE(doc.OpenXML(xml.c_str()) == 1, xml, doc.GetLastError().GetString());
    ExpressionMaker expressions(in);
    Compare(doc, expressions, in, deadline);
    // Edits between rounds, with the document order taken before them.
    std::mt19937 random(in.ConsumeIntegral<uint32_t>());
    korvan_test::xpath::Vocabulary words;
    words.element = "b";
    words.attribute = "x";
    words.value = "v";
    while (in.remaining_bytes() > 0 && !deadline.Passed()) {
        korvan_test::xpath::EditAtRandom(doc, random, in.ConsumeIntegralInRange<int>(1, 4), words);
        Compare(doc, expressions, in, deadline);
    }
    return 0;
}
