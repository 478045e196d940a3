// Parameter-entity references between declarations, nested: each entity's
// text referring to others. libxml2 2.9.13 to 2.10 count such references
// and give up past some ten thousand, but leave the parser running, and its
// loop that expands the references (xmlSkipBlankChars) then never ends: a
// 438-byte document holds it for good. The library refuses every such
// document at once, and answers as plain libxml2 does wherever libxml2
// itself answers, so what loads on plain libxml2 still loads.
//
// Each document is opened in a child process under an alarm, with libxml2
// alone and through the library, so that a hang shows as a hang instead of
// stopping the suite; the alarm only turns a hang into a failure.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Korvan.h"
#include "engine/Libxml2Versions.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

// How a document fared: exit codes of the child processes.
enum Verdict : int { kLoads = 0, kRefused = 1, kHangs = 128 + SIGALRM };

const char* Describe(int verdict) {
    switch (verdict) {
        case kLoads:
            return "loads";
        case kRefused:
            return "is refused";
        case kHangs:
            return "hangs";
        default:
            return "crashes";
    }
}

// Minutes, where a refused document takes milliseconds even in an
// instrumented build on a loaded machine.
constexpr unsigned kAlarmSeconds = 120;

std::string Reference(const std::string& name) { return "&#37;" + name + ";"; }

std::string Repeat(const std::string& s, int times, const std::string& between = "") {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? between : "") + s;
    return out;
}

// p0 holds a comment; each of p1 .. p<deep> holds `wide` references to the
// one before. The subset ends with `use`, which refers to them.
std::string Chain(int wide, int deep, const std::string& use, const std::string& between = "") {
    std::string d = "<!ENTITY % p0 \"<!-- x -->\">";
    for (int i = 1; i <= deep; ++i)
        d += "<!ENTITY % p" + std::to_string(i) + " \"" +
             Repeat(Reference("p" + std::to_string(i - 1)), wide, between) + "\">";
    return "<!DOCTYPE r [" + d + use + "]><r/>";
}
std::string Chain(int wide, int deep) { return Chain(wide, deep, "%p" + std::to_string(deep) + ";"); }

// Two different comments at the bottom, then `deep` levels that each refer
// twice to the level below: the same entity never twice in a row.
std::string Doubling(int deep, const std::string& bottom = "<!-- x -->", const std::string& other = "<!-- y -->",
                     const std::string& use = "") {
    std::string d = "<!ENTITY % b \"" + bottom + "\"><!ENTITY % c \"" + other + "\"><!ENTITY % l0 \"" + Reference("b") +
                    Reference("c") + "\">";
    for (int i = 1; i <= deep; ++i)
        d += "<!ENTITY % l" + std::to_string(i) + " \"" + Repeat(Reference("l" + std::to_string(i - 1)), 2) + "\">";
    return "<!DOCTYPE r [" + d + (use.empty() ? "%l" + std::to_string(deep) + ";" : use) + "]><r/>";
}

struct Row {
    const char* name;
    std::string document;
    // What the library must answer whatever libxml2 does, or -1: as plain
    // libxml2 answers (which must not hang then).
    int expected;
};

Row Rows(int i) {
    const Row rows[] = {
        {"TenWideFourDeep", Chain(10, 4), kRefused},
        {"TenWideFiveDeep", Chain(10, 5), kRefused},
        {"TwentyWideFourDeep", Chain(20, 4), kRefused},
        {"TenWideFourDeepWithSpaces", Chain(10, 4, "%p4;", " "), kRefused},
        {"SevenWideFiveDeep", Chain(7, 5), kRefused},
        {"ReferredToTwice", Chain(10, 4, "%p4; %p4;"), kRefused},
        {"NestedInAConditionalSection", Chain(10, 4, "<!ENTITY % s \"<![INCLUDE[" + Reference("p4") + "]]>\">%s;"),
         kRefused},
        {"DoublingFourteenDeep", Doubling(14), kRefused},
        {"DoublingInsideADeclaration",
         Doubling(14, "a CDATA #IMPLIED ", "b CDATA #IMPLIED ",
                  "<!ENTITY % d \"<!ATTLIST r " + Reference("l14") + ">\">%d;"),
         kRefused},
        // What libxml2 2.9.14 loads, or refuses at once, stays so.
        {"SingleNestedReference", "<!DOCTYPE r [<!ENTITY % b \"<!-- x -->\"><!ENTITY % a \"&#37;b;\">%a;]><r/>",
         kLoads},
        {"TwoDifferentReferences",
         "<!DOCTYPE r [<!ENTITY % b \"<!ELEMENT e ANY>\"><!ENTITY % c \"<!ELEMENT f ANY>\">"
         "<!ENTITY % a \"&#37;b;&#37;c;\">%a;]><r/>",
         -1},
        {"SameReferenceTwice", "<!DOCTYPE r [<!ENTITY % b \"<!-- x -->\"><!ENTITY % a \"&#37;b;&#37;b;\">%a;]><r/>",
         -1},
        {"SameReferenceTwiceWithASpace",
         "<!DOCTYPE r [<!ENTITY % b \"<!-- x -->\"><!ENTITY % a \"&#37;b; &#37;b;\">%a;]><r/>", -1},
        {"TenWideThreeDeep", Chain(10, 3), -1},
        {"DoublingEightDeep", Doubling(8), -1},
        {"ManyReferencesSideBySide",
         "<!DOCTYPE r [<!ENTITY % b \"<!-- x -->\"><!ENTITY % c \"<!-- y -->\">" + Repeat("%b;%c;", 5500) + "]><r/>",
         -1},
    };
    return rows[i];
}
constexpr int kRows = 16;

class NestedParameterEntities : public ::testing::TestWithParam<int> {};

int Libxml2Verdict(const std::string& document) {
    return korvan_test::InChild([&] {
        ::alarm(kAlarmSeconds);
        xmlSetStructuredErrorFunc(nullptr, [](void*, korvan::engine::libxml2::ErrorRecord) {});
        xmlDocPtr doc =
            xmlReadMemory(document.data(), static_cast<int>(document.size()), "doc.xml", nullptr, XML_PARSE_NONET);
        const bool loaded = doc != nullptr;
        xmlFreeDoc(doc);
        return loaded ? int{kLoads} : int{kRefused};
    });
}

TEST_P(NestedParameterEntities, AreRefusedAtOnceOrAnsweredAsLibxml2Does) {
    const Row row = Rows(GetParam());
    korvan_test::TempDir dir;
    const std::string path = dir / "doc.xml";
    korvan_test::WriteFile(path, row.document);
    // Plain libxml2 is asked only where it must answer: where 2.9.13 to
    // 2.10 would hang, the row says what the library answers.
    const int plain = row.expected < 0 ? Libxml2Verdict(row.document) : -1;
    const int expected = row.expected >= 0 ? row.expected : plain;
    for (bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "Open" : "OpenXML");
        const int verdict = korvan_test::InChild([&] {
            ::alarm(kAlarmSeconds);
            CXMLDocment doc;
            const int opened = fromFile ? doc.Open(path.c_str()) : doc.OpenXML(row.document.c_str());
            if (opened == 1) return int{kLoads};
            return doc.IsOpen() == 1 && !doc.GetLastError().IsEmpty() ? int{kRefused} : 2;
        });
        EXPECT_EQ(expected, verdict) << "the document " << Describe(verdict) << ", where it should be that it "
                                     << Describe(expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, NestedParameterEntities, ::testing::Range(0, kRows),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return std::string(Rows(tested.param).name);
                         });

}  // namespace
