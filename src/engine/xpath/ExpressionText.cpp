#include "engine/xpath/ExpressionText.h"

#include <algorithm>
#include <string>

#include "engine/text/Text.h"

namespace korvan::engine {
namespace {

// Each step after a '/' that begins with a non-ASCII character, spelled with
// its axis. Quoted literals are left as they are.
std::string WithExplicitChildAxis(const std::string& expression) {
    std::string out;
    char quote = 0;
    const size_t n = expression.size();
    for (size_t i = 0; i < n; ++i) {
        char c = expression[i];
        out += c;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '/') {
            size_t j = i + 1;
            while (j < n && IsXmlBlank(expression[j])) ++j;
            if (j < n && static_cast<unsigned char>(expression[j]) >= 0x80) {
                out.append(expression, i + 1, j - i - 1);
                out += "child::";
                i = j - 1;
            }
        }
    }
    return out;
}

// A plain union of many paths, in parentheses.
std::string WithUnionInParentheses(const std::string& expression) {
    // A few branches cost the pattern little, and one pass over the document
    // for all of them beats a pass for each.
    constexpr long kPatternBranches = 16;
    if (std::count(expression.begin(), expression.end(), '|') < kPatternBranches ||
        expression.find_first_of("[(@") != std::string::npos)
        return expression;
    return "(" + expression + ")";
}

}  // namespace

std::string TextToCompile(const std::string& expression) {
    const bool ascii = IsAscii(expression.data(), expression.size());
    return WithUnionInParentheses(ascii ? expression : WithExplicitChildAxis(expression));
}

}  // namespace korvan::engine
