// The attribute count's fast path for byte-wide input (markup bytes found a
// block at a time, the common states stepped inline) against a plain model
// of the same rules that reads every byte: for random documents around the
// limit, in every state the count knows, the same verdict, whether the
// input comes whole or in pieces of any size, so that a piece may end
// anywhere (inside a block, right after a '<', inside a comment's "--").
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/parse/AttributeCounter.h"

using korvan::engine::AttributeCounter;
using korvan::engine::kMaxAttributes;

namespace {

// The rules, one byte at a time: '=' signs count in start tags outside
// their quoted values, and inside the quoted literals of declarations;
// comments, instructions and CDATA sections count nothing; every '<' that
// starts markup starts a new count.
bool ModelTooMany(const std::string& input) {
    enum {
        kText,
        kOpen,
        kBang,
        kBangDash,
        kComment,
        kDash,
        kDashDash,
        kPi,
        kPiEnd,
        kTag,
        kTagQ,
        kDecl,
        kDeclQ,
        kCData,
        kBracket,
        kBrackets
    } state = kText;
    char quote = 0;
    int count = 0;
    for (char c : input) {
        bool open = false;  // whether this byte, read as '<', opens markup
        switch (state) {
            case kText:
                open = true;
                break;
            case kOpen:
                count = 0;
                state = c == '!' ? kBang : c == '?' ? kPi : kTag;
                continue;
            case kBang:
                state = c == '-' ? kBangDash : c == '[' ? kCData : kDecl;
                open = true;
                break;
            case kBangDash:
                state = c == '-' ? kComment : kDecl;
                open = true;
                break;
            case kComment:
                state = c == '-' ? kDash : kComment;
                continue;
            case kDash:
                state = c == '-' ? kDashDash : kComment;
                continue;
            case kDashDash:
                state = c == '>' ? kText : c == '-' ? kDashDash : kComment;
                continue;
            case kPi:
                state = c == '?' ? kPiEnd : kPi;
                continue;
            case kPiEnd:
                state = c == '>' ? kText : c == '?' ? kPiEnd : kPi;
                continue;
            case kCData:
                state = c == ']' ? kBracket : kCData;
                continue;
            case kBracket:
                state = c == ']' ? kBrackets : kCData;
                continue;
            case kBrackets:
                state = c == '>' ? kText : c == ']' ? kBrackets : kCData;
                continue;
            case kTag:
                if (c == '"' || c == '\'') {
                    quote = c;
                    state = kTagQ;
                } else if (c == '=' && ++count > kMaxAttributes) {
                    return true;
                } else if (c == '>') {
                    state = kText;
                }
                continue;
            case kTagQ:
                if (c == quote) state = kTag;
                continue;
            case kDecl:
                if (c == '"' || c == '\'') {
                    quote = c;
                    state = kDeclQ;
                } else if (c == '>') {
                    state = kText;
                }
                open = true;
                break;
            case kDeclQ:
                if (c == quote)
                    state = kDecl;
                else if (c == '=' && ++count > kMaxAttributes)
                    return true;
                continue;
        }
        if (open && c == '<') state = kOpen;
    }
    return false;
}

// A random document: pieces of every kind, markup bytes in odd places among
// them, and one tag or declaration literal of about kMaxAttributes '=' signs.
std::string RandomDocument(std::mt19937& random) {
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    static const char* const kNoise[] = {"=",  "\"", "'",   "<",   ">",     "-",        "--",      "-->",
                                         "]",  "]]", "]]>", "?",   "?\?>",  "!",        "a",       " ",
                                         "\n", "<!", "<?",  "<!-", "&amp;", "\xC3\xA9", "\xD6\xD0"};
    auto noise = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += kNoise[pick(sizeof kNoise / sizeof *kNoise)];
        return out;
    };
    auto piece = [&]() -> std::string {
        switch (pick(9)) {
            case 0:
                return "<!--" + noise(pick(12)) + "-->";
            case 1:
                return "<?pi " + noise(pick(12)) + "?>";
            case 2:
                return "<![CDATA[" + noise(pick(12)) + "]]>";
            case 3:
                return "<!ENTITY e '" + noise(pick(6)) + "' \"" + noise(pick(6)) + "\">";
            case 4:
                return "<t a='" + noise(pick(6)) + "' b=\"" + noise(pick(6)) + "\">";
            case 5:
                return "</t>";
            case 6:
                return noise(pick(20));
            default:
                return std::string(static_cast<size_t>(pick(40)), 'x');
        }
    };
    std::string doc;
    for (int i = pick(6); i > 0; --i) doc += piece();
    // The crowded tag, with '=' signs in its values too and the other
    // markup bytes around them.
    const int attributes = kMaxAttributes - 2 + pick(5);
    const bool literal = pick(4) == 0;
    doc += literal ? "<!ENTITY big \"" : "<big";
    for (int i = 0; i < attributes; ++i) {
        const char q = pick(2) ? '"' : '\'';
        const std::string value = pick(8) == 0 ? noise(pick(4)) : "v";
        std::string inner;
        for (char c : value) inner += c == q ? 'q' : c;  // a value cannot hold its own quote
        if (literal) {
            doc += std::string(pick(3) == 0 ? "\n" : " ") + "a=" + (q == '"' ? "'" + inner + "'" : inner);
        } else {
            doc += " a" + std::to_string(i) + "=" + q + inner + q;
        }
    }
    doc += literal ? "\">" : "/>";
    for (int i = pick(6); i > 0; --i) doc += piece();
    return doc;
}

bool CounterTooMany(const std::string& input, const std::vector<size_t>& pieces) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    AttributeCounter counter(bytes, input.size());
    size_t at = 0;
    bool ok = true;
    for (size_t n : pieces) {
        if (at + n > input.size()) n = input.size() - at;
        ok = counter.Feed(bytes + at, n) && ok;
        at += n;
    }
    if (at < input.size()) ok = counter.Feed(bytes + at, input.size() - at) && ok;
    return !ok;
}

TEST(AttributeCounterFastPath, GivesTheVerdictOfReadingEveryByteWholeOrInPieces) {
    std::mt19937 random(20261222);
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        const std::string doc = RandomDocument(random);
        const bool expected = ModelTooMany(doc);
        refused += expected;
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(expected, CounterTooMany(doc, {}));
        std::vector<size_t> ones(doc.size(), 1);
        EXPECT_EQ(expected, CounterTooMany(doc, ones));
        std::vector<size_t> pieces;
        for (size_t at = 0; at < doc.size();) {
            size_t n = 1 + random() % 70;
            pieces.push_back(n);
            at += n;
        }
        EXPECT_EQ(expected, CounterTooMany(doc, pieces));
        if (HasFailure()) break;
    }
    // Both verdicts came up often enough for the comparison to mean something.
    EXPECT_GT(refused, 300);
    EXPECT_LT(refused, 1200);
}

}  // namespace
