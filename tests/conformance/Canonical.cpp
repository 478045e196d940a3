/*
 * Rewrites serialised XML as canonical text in one left-to-right pass. Canonicalize hands the
 * markup to a Reader, whose Run looks at what the shared cursor m_i points to, appends the
 * canonical spelling to the output and moves the cursor past that construct. Text and attribute
 * values are first decoded and then escaped again, so different spellings of one character come
 * out alike. A construct that never closes stops the pass with false, leaving the output written
 * up to then.
 */
#include "Canonical.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <utility>
#include <vector>

#include "../support/Utf8.h"

namespace conformance {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using korvan_test::AppendUtf8;

// Character and predefined entity references decoded; any other reference
// (an entity the library kept unexpanded) stays as written.
std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An ampersand with no semicolon anywhere after it is copied like an ordinary character.
        size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
        if (end == std::string::npos) {
            out += text[i];
            continue;
        }
        // For "&#x41;" the name is "#x41", so two characters are skipped and 41 is read in base
        // 16, giving A; "&#65;" skips one and reads 65 in base 10, giving A as well.
        std::string name = text.substr(i + 1, end - i - 1);
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#')
            AppendUtf8(out, name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                           : std::strtoul(name.c_str() + 1, nullptr, 10));
        else
            out += text.substr(i, end - i + 1);
        // Leaves i on the semicolon; the loop's increment then steps past it.
        i = end;
    }
    return out;
}

// Works byte by byte, which suits UTF-8: the bytes of a multi-byte character are all 0x80 or
// above, so they reach the default case unchanged.
void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
                break;
        }
    }
}

class Reader {
public:
    explicit Reader(const std::string& s) : m_s(s) {}

    // Single use, since m_i is not rewound. The longer prefixes are tested before the plain '<',
    // which would otherwise take comments, CDATA and end tags for start tags.
    bool Run(std::string& out) {
        int depth = 0;
        while (m_i < m_s.size()) {
            if (StartsWith("<?")) {
                size_t end = m_s.find("?>", m_i);
                if (end == std::string::npos) return false;
                std::string body = m_s.substr(m_i + 2, end - m_i - 2);
                // Moved before the target is examined, because the branch for "xml" leaves through
                // continue and would otherwise meet the same "<?" again.
                m_i = end + 2;
                // Splits target from data so that exactly one space separates them: "<?a   b c?>"
                // becomes "<?a b c?>", and "<?a?>" becomes "<?a ?>".
                size_t blank = 0;
                while (blank < body.size() && !IsBlank(body[blank])) ++blank;
                std::string target = body.substr(0, blank);
                while (blank < body.size() && IsBlank(body[blank])) ++blank;
                // The declaration goes, except that the suite's outputs for
                // XML 1.1 documents keep their version.
                if (target == "xml") {
                    static const std::regex kVersion11(R"(version\s*=\s*["']1\.1["'])");
                    if (std::regex_search(body, kVersion11)) out += "<?xml version=\"1.1\"?>";
                    continue;
                }
                out += "<?" + target + " " + body.substr(blank) + "?>";
            } else if (StartsWith("<!--")) {
                size_t end = m_s.find("-->", m_i);
                if (end == std::string::npos) return false;
                m_i = end + 3;
            } else if (StartsWith("<![CDATA[")) {
                size_t end = m_s.find("]]>", m_i);
                if (end == std::string::npos) return false;
                // Not passed through Decode, since an ampersand in CDATA is literal:
                // "<![CDATA[a&lt;]]>" gives "a&amp;lt;". The 9 is the length of "<![CDATA[".
                AppendEscaped(out, m_s.substr(m_i + 9, end - m_i - 9));
                m_i = end + 3;
            } else if (StartsWith("<!DOCTYPE")) {
                size_t start = m_i;
                if (!SkipDocumentType()) return false;
                out += Notations(m_s.substr(start, m_i - start));
            } else if (StartsWith("</")) {
                size_t end = m_s.find('>', m_i);
                if (end == std::string::npos) return false;
                out += m_s.substr(m_i, end - m_i + 1);
                m_i = end + 1;
                // Only the nesting count is kept; the name is not compared with that of the start
                // tag.
                --depth;
            } else if (m_s[m_i] == '<') {
                bool empty = false;
                std::string name;
                if (!StartTag(out, name, empty)) return false;
                // StartTag writes "<a>" even for "<a/>", so the end tag is added here and depth
                // stays as it was.
                if (empty)
                    out += "</" + name + ">";
                else
                    ++depth;
            } else {
                size_t end = m_s.find('<', m_i);
                if (end == std::string::npos) end = m_s.size();
                // Outside the root element only markup counts.
                if (depth > 0) AppendEscaped(out, Decode(m_s.substr(m_i, end - m_i)));
                m_i = end;
            }
        }
        return depth == 0;
    }

private:
    // compare clips the length at the end of the string, so a remainder shorter than the prefix is
    // simply unequal.
    bool StartsWith(const char* prefix) const { return m_s.compare(m_i, std::strlen(prefix), prefix) == 0; }

    // Moves m_i just past the '>' that closes the declaration. A '>' inside quotes, the bracketed
    // subset, a comment or a processing instruction does not count. Comments and instructions are
    // jumped over whole, because an apostrophe in one, as in "don't", would otherwise open a
    // quoted string.
    bool SkipDocumentType() {
        char quote = 0;
        bool subset = false;
        for (; m_i < m_s.size(); ++m_i) {
            char c = m_s[m_i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (subset && StartsWith("<!--")) {
                size_t end = m_s.find("-->", m_i);
                if (end == std::string::npos) return false;
                // Stops on the final '>' of the comment, as the loop's own increment takes the
                // last step.
                m_i = end + 2;
            } else if (subset && StartsWith("<?")) {
                size_t end = m_s.find("?>", m_i);
                if (end == std::string::npos) return false;
                m_i = end + 1;
            } else if (c == '[') {
                subset = true;
            } else if (c == ']') {
                subset = false;
            } else if (c == '>' && !subset) {
                ++m_i;
                return true;
            }
        }
        return false;
    }

    // The second canonical form, for documents that declare notations: a
    // document type declaration holding only the notations, sorted by name.
    static std::string Notations(const std::string& doctype) {
        static const std::regex kName(R"(^<!DOCTYPE\s+([^\s\[>]+))");
        // Comments are removed first so that a notation declared inside one is not picked up.
        // [\s\S] is used because a dot does not match line breaks.
        static const std::regex kComment(R"(<!--[\s\S]*?-->)");
        // Group 1 is the name, 2 the keyword, 3 the first literal and 5 the optional second one;
        // group 4 only wraps the blanks before it.
        static const std::regex kNotation(
            R"(<!NOTATION\s+([^\s>]+)\s+(PUBLIC|SYSTEM)\s*("[^"]*"|'[^']*')(\s*("[^"]*"|'[^']*'))?\s*>)");
        std::smatch name;
        if (!std::regex_search(doctype, name, kName)) return "";
        std::string subset = std::regex_replace(doctype, kComment, "");
        std::vector<std::string> notations;
        // Each literal matched includes both its quotes, so there are always two characters to
        // drop. The result is put back in single quotes whichever kind was used.
        auto unquote = [](const std::string& q) { return q.substr(1, q.size() - 2); };
        for (std::sregex_iterator m(subset.begin(), subset.end(), kNotation), end; m != end; ++m) {
            std::string line = "<!NOTATION " + (*m)[1].str() + " " + (*m)[2].str() + " '" + unquote((*m)[3]) + "'";
            if ((*m)[5].matched) line += " '" + unquote((*m)[5]) + "'";
            notations.push_back(line + ">\n");
        }
        // Without notations nothing is written, not even the subset's processing instructions.
        if (notations.empty()) return "";
        // Whole lines are compared, but they share the prefix "<!NOTATION ", so the name decides
        // first.
        std::sort(notations.begin(), notations.end());
        // The suite's outputs put the subset's processing instructions first.
        static const std::regex kInstruction(R"(<\?([^\s?]+)\s*([\s\S]*?)\?>)");
        std::string out;
        for (std::sregex_iterator m(subset.begin(), subset.end(), kInstruction), end; m != end; ++m)
            out += "<?" + (*m)[1].str() + " " + (*m)[2].str() + "?>";
        out += "<!DOCTYPE " + name[1].str() + " [\n";
        for (const std::string& n : notations) out += n;
        return out + "]>\n";
    }

    // Expects m_i on '<' and leaves it after the tag's '>'. Nothing is appended to out until the
    // whole tag has been read, so a false return adds no partial tag. It only ever sets empty to
    // true; the caller must start it as false.
    bool StartTag(std::string& out, std::string& name, bool& empty) {
        ++m_i;
        size_t start = m_i;
        while (m_i < m_s.size() && !IsBlank(m_s[m_i]) && m_s[m_i] != '>' && m_s[m_i] != '/') ++m_i;
        name = m_s.substr(start, m_i - start);
        std::vector<std::pair<std::string, std::string>> attributes;
        for (;;) {
            while (m_i < m_s.size() && IsBlank(m_s[m_i])) ++m_i;
            if (m_i >= m_s.size()) return false;
            if (StartsWith("/>")) {
                empty = true;
                m_i += 2;
                break;
            }
            if (m_s[m_i] == '>') {
                ++m_i;
                break;
            }
            // The name is everything up to '=', and the quote must follow directly, so blanks
            // around '=' are not accepted.
            size_t eq = m_s.find('=', m_i);
            if (eq == std::string::npos || eq + 1 >= m_s.size()) return false;
            char quote = m_s[eq + 1];
            size_t close = m_s.find(quote, eq + 2);
            if ((quote != '"' && quote != '\'') || close == std::string::npos) return false;
            attributes.emplace_back(m_s.substr(m_i, eq - m_i), Decode(m_s.substr(eq + 2, close - eq - 2)));
            m_i = close + 1;
        }
        // Pairs compare by name first, byte by byte, and by value only when names are equal.
        std::sort(attributes.begin(), attributes.end());
        out += "<" + name;
        for (const auto& [attribute, value] : attributes) {
            out += " " + attribute + "=\"";
            AppendEscaped(out, value);
            out += "\"";
        }
        out += ">";
        return true;
    }

    // A reference, not a copy: the string must outlive the Reader.
    const std::string& m_s;
    size_t m_i = 0;
};

}  // namespace

bool Canonicalize(const std::string& markup, std::string& canonical) {
    // Run only appends, so earlier content has to go first. The two arguments must be different
    // strings, or this would empty the markup too.
    canonical.clear();
    return Reader(markup).Run(canonical);
}

}  // namespace conformance
