// Prints the XPath answers for the expression tables of support/XPathCases.h
// over each file given, one line per question, as a host would read them:
// the library's (SelectNodes, every node of the list; GetChild from each
// context node), or with --libxml2 plain libxml2's over the same tree. Nodes
// are named by their place in document order, kind and name, so the output
// of two builds (two libxml2 versions, say) compares line for line:
//
//   xpath_answers FILE... > library.txt
//   xpath_answers --libxml2 FILE... > libxml2.txt
//   diff library.txt libxml2.txt
//
// A question the library's budget refuses reads "refused"; one that selects
// no node set "null". Exits 1 when a file does not open.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/XPathCases.h"
#include "support/XPathDifferential.h"

using namespace korvan_test::xpath;

namespace {

std::string Show(const Answer& answer) {
    if (answer.kind == Answer::kTooCostly) return "too costly";
    if (answer.kind == Answer::kNoNodes) return "null";
    std::string line = "[" + std::to_string(answer.nodes.size()) + "]";
    for (const std::string& node : answer.nodes) line += " " + node;
    return line;
}

// The library's answer, as a host reads it: every node of the list.
Answer LibraryAnswer(CXMLNode context, const std::string& expression, const Order& order) {
    Answer answer;
    korvan::engine::Ref<korvan::engine::NodeList> list;
    HRESULT hr = korvan::NodeRecord::Of(context).selectNodes(CString(expression), list);
    if (korvan::engine::Succeeded(hr)) return EngineListAnswer(*list, order);
    if (IsBudgetRefusal(RefusalOf(context, expression))) answer.note = "refused";
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    bool libxml2 = false;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--libxml2") == 0) {
            libxml2 = true;
            continue;
        }
        CXMLDocment doc;
        if (doc.Open(argv[i]) != 1) {
            std::fprintf(stderr, "%s: does not open: %s\n", argv[i], doc.GetLastError().GetString());
            status = 1;
            continue;
        }
        DocumentCheck check(doc);
        if (!check.Usable()) {
            std::fprintf(stderr, "%s: holds a kind of node the check does not copy\n", argv[i]);
            status = 1;
            continue;
        }
        const Mirror mirror(reinterpret_cast<xmlDocPtr>(RawNode(check.DocumentNode())));
        const Vocabulary words = VocabularyOf(check.order());
        auto answer = [&](CXMLNode context, const std::string& expression) {
            if (!libxml2) {
                Answer found = LibraryAnswer(context, expression, check.order());
                return found.note == "refused" ? std::string("refused") : Show(found);
            }
            return Show(Libxml2Answer(mirror, mirror.Counterpart(RawNode(context)), expression,
                                      DocumentCheck::kLibxml2Operations));
        };
        std::printf("# %s\n", argv[i]);
        for (const std::string& expression : DocumentExpressions()) {
            std::string filled = Fill(expression, words);
            std::printf("%s\t%s\n", filled.c_str(), answer(check.DocumentNode(), filled).c_str());
        }
        for (CXMLNode context : ContextsOf(doc)) {
            std::string from = NameNode(RawNode(context), check.order());
            for (const std::string& expression : NodeExpressions()) {
                std::string filled = Fill(expression, words);
                std::printf("from %s: %s\t%s\n", from.c_str(), filled.c_str(), answer(context, filled).c_str());
            }
        }
    }
    return status;
}
