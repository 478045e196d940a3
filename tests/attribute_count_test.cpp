// The count of attributes and namespace declarations that the loader takes
// from the raw input before libxml2 reads it (libxml2 2.9 reads a start tag
// in time that grows with the square of its attributes). It must count the
// '=' signs of every start tag and of every declaration's quoted literals,
// skip everything else (comments, instructions, CDATA sections, quoted
// values, other declarations), and start counting again after each of
// them. Each row is a document around one tag of n attributes: at the limit
// it opens, one beyond it is refused, in every encoding the loader reads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Korvan.h"
#include "support/TestFiles.h"

using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::WriteFile;

namespace {

// The most attributes and namespace declarations one element may carry.
constexpr int kLimit = 1024;

// ` a0='v' a1='v' ...`, quoted with `quote`.
std::string Attributes(int n, const std::string& value = "v", char quote = '\'') {
    std::string out;
    for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=" + quote + value + quote;
    return out;
}

// ` b0 =\n\t'v' b1 =\n\t'v' ...`
std::string SpacedAttributes(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += " b" + std::to_string(i) + " =\n\t'v'";
    return out;
}

std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

struct Row {
    const char* name;
    std::function<std::string(int n)> document;  // ASCII, with a tag of n attributes
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"OneTag", [](int n) { return "<r" + Attributes(n) + "/>"; }},
        {"OpenAndCloseTag", [](int n) { return "<r" + Attributes(n) + ">text</r>"; }},
        {"BlanksAroundTheEqualsSigns", [](int n) { return "<r" + SpacedAttributes(n) + "\n/>"; }},
        {"ValuesHoldingEqualsSignsAndGreaterThan", [](int n) { return "<r" + Attributes(n, "x=\">\"=") + "/>"; }},
        {"DoubleQuotedValuesHoldingTheOtherQuote", [](int n) { return "<r" + Attributes(n, "a='=>'", '"') + "/>"; }},
        {"NamespaceDeclarationsCountWithAttributes",
         [](int n) {
             std::string ns;
             for (int i = 0; i < n / 2; ++i) ns += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
             return "<r" + ns + Attributes(n - n / 2) + "/>";
         }},
        {"EachTagCountsAlone",
         [](int n) {
             return "<w" + Attributes(kLimit) + "><r" + Attributes(n) + "/><s" + Attributes(kLimit) + "/></w>";
         }},
        {"AfterAComment",
         [](int n) { return "<!-- a=b > c=d - e=f -> g=h " + Repeat("=", 2000) + " -->\n<r" + Attributes(n) + "/>"; }},
        {"AfterAnInstruction",
         [](int n) { return "<?pi a=b > ? c=d ?? e=f " + Repeat("=", 2000) + "?\?>\n<r" + Attributes(n) + "/>"; }},
        {"AfterACDataSection",
         [](int n) {
             return "<w><![CDATA[ <x a=b> ] c=d ]] e=f ]>" + Repeat("=", 2000) + "]]]><r" + Attributes(n) + "/></w>";
         }},
        {"BetweenCommentsInstructionsAndCData",
         [](int n) {
             return "<w><!--=--><?p =?><![CDATA[=]]><r" + Attributes(n) + "/><!--" + Repeat("=", 2000) + "--></w>";
         }},
        {"AfterAnInternalSubset",
         [](int n) {
             return "<!DOCTYPE r [\n<!ELEMENT w ANY>\n<!ATTLIST w d CDATA 'p=q' e CDATA \"x=y>\">\n"
                    "<!ENTITY t 'a=b>c=d'>\n<!-- f=g > -->\n<?pi h=i?>\n]>\n<r" +
                    Attributes(n) + "/>";
         }},
        {"InAnEntityValue", [](int n) { return "<!DOCTYPE r [<!ENTITY e \"<x" + Attributes(n) + "/>\">]><r>&e;</r>"; }},
        {"InAnEntityValueAfterOthers",
         [](int n) {
             return "<!DOCTYPE r [<!ENTITY a \"<x" + Attributes(kLimit) + "/>\"><!ENTITY e '<x" +
                    Attributes(n, "v", '"') + "/>'>]><r>&a;&e;</r>";
         }},
        {"AfterTextWithEqualsSignsAndGreaterThan",
         [](int n) { return "<w>" + Repeat("a=b &gt; = ", 500) + "<r" + Attributes(n) + "/>=</w>"; }},
    };
    return rows;
}

// The document in the encodings the loader reads by code unit or by byte.
struct Encoding {
    const char* name;
    std::string (*encode)(const std::string& ascii);
};

std::string Utf8(const std::string& ascii) { return ascii; }
std::string Widen(const std::string& ascii, bool bigEndian, const char* bom) {
    std::string out = bom;
    for (char c : ascii) {
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}
std::string Utf16le(const std::string& ascii) { return Widen(ascii, false, "\xFF\xFE"); }
std::string Utf16be(const std::string& ascii) { return Widen(ascii, true, "\xFE\xFF"); }
// No byte order mark: the code unit is told from the first '<'.
std::string Utf16leDeclared(const std::string& ascii) {
    return Widen("<?xml version='1.0' encoding='UTF-16'?>" + ascii, false, "");
}
// Two-byte characters in the values, none of whose bytes is ASCII.
std::string Gb2312(const std::string& ascii) {
    std::string out = "<?xml version='1.0' encoding='gb2312'?>";
    for (char c : ascii) {
        out += c;
        if (c == 'v') out += "\xD6\xD0";
    }
    return out;
}

const Encoding kEncodings[] = {
    {"utf-8", Utf8},    {"utf-16le", Utf16le}, {"utf-16be", Utf16be}, {"utf-16le-declared", Utf16leDeclared},
    {"gb2312", Gb2312},
};

class AttributeCount : public ::testing::TestWithParam<Row> {};

TEST_P(AttributeCount, TheLimitOpensAndOneMoreIsRefusedInEveryEncoding) {
    const Row& row = GetParam();
    TempDir dir;
    for (const Encoding& encoding : kEncodings) {
        for (int n : {kLimit, kLimit + 1}) {
            SCOPED_TRACE(std::string(encoding.name) + ", " + std::to_string(n) + " attributes");
            const std::string ascii = row.document(n);
            const int opens = n <= kLimit ? 1 : 0;
            WriteFile(dir / "doc.xml", encoding.encode(ascii));
            CXMLDocment fromFile;
            EXPECT_EQ(opens, fromFile.Open((dir / "doc.xml").c_str())) << Text(fromFile.GetLastError());
            if (!opens) {
                EXPECT_NE(Text(fromFile.GetLastError()).find("more than 1024 attributes"), std::string::npos)
                    << Text(fromFile.GetLastError());
            }
            if (encoding.encode == Utf8) {
                CXMLDocment fromText;
                EXPECT_EQ(opens, fromText.OpenXML(ascii.c_str())) << Text(fromText.GetLastError());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Markup, AttributeCount, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& tested) { return std::string(tested.param.name); });

}  // namespace
