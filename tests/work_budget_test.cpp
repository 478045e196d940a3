// Short inputs that ask for work out of all proportion to their size:
// documents whose declarations or entities multiply what the parser does,
// and XPath expressions whose evaluation grows with the square of the
// document or faster. Each runs in a child process under a watchdog and a
// memory cap, so that a regression fails the test instead of hanging or
// exhausting the machine; each is refused with a defined answer, or
// answered correctly. Ordinary documents and queries are not affected.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "Korvan.h"
#include "support/Sanitizers.h"
#include "support/TestFiles.h"

namespace {

using korvan_test::Text;

// Far above what a refused or answered case needs, even under the
// sanitizers; without the bounds each of these runs for minutes.
constexpr unsigned kWatchdogSeconds = 60;
constexpr rlim_t kMemoryCap = rlim_t{2} << 30;

constexpr bool kSanitized = korvan_test::kUnderAddressSanitizer;

// Runs `work` in a child bounded in time and (outside the sanitizers, which
// reserve vast address space of their own) in memory, and returns what it
// wrote, or a text that names how the child ended otherwise.
std::string Bounded(const std::function<std::string()>& work) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "no pipe";
    pid_t child = ::fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (!kSanitized) {
            rlimit cap{kMemoryCap, kMemoryCap};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        ::alarm(kWatchdogSeconds);
        std::string result;
        try {
            result = work();
        } catch (...) {
            result = "exception";
        }
        ssize_t ignored = ::write(pipeEnds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "hung" : "killed by signal " + std::to_string(WTERMSIG(status));
    return out;
}

std::string Repeat(const std::string& s, size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
}

// ---- documents -----------------------------------------------------------------

// Declares `perType` attributes with defaults for each of `types` element
// types, and uses each type `uses` times.
std::string AttributeDefaults(int perType, int types, int uses = 1) {
    std::string d = "<!DOCTYPE r [";
    for (int e = 0; e < types; ++e) {
        d += "<!ATTLIST e" + std::to_string(e);
        for (int i = 0; i < perType; ++i) d += " a" + std::to_string(i) + " CDATA 'v'";
        d += ">";
    }
    d += "]><r>";
    for (int e = 0; e < types; ++e) d += Repeat("<e" + std::to_string(e) + "/>", static_cast<size_t>(uses));
    return d + "</r>";
}

struct DocumentRow {
    const char* name;
    std::function<std::string()> document;
    bool opens;
};
void PrintTo(const DocumentRow& row, std::ostream* out) { *out << row.name; }

class CostlyDocument : public ::testing::TestWithParam<DocumentRow> {};

// "1" and nothing else for a document that opened; "0" and the error for one
// refused, which must say why.
TEST_P(CostlyDocument, IsRefusedWithAReasonOrOpens) {
    const DocumentRow& row = GetParam();
    std::string got = Bounded([&] {
        const std::string text = row.document();
        CXMLDocment doc;
        int opened = doc.OpenXML(text.c_str());
        return std::to_string(opened) + Text(doc.GetLastError());
    });
    ASSERT_FALSE(got.empty()) << "the child wrote nothing";
    if (row.opens) {
        EXPECT_EQ("1", got);
    } else {
        EXPECT_EQ('0', got[0]) << got;
        EXPECT_GT(got.size(), 1u) << "no reason given";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CostlyDocument,
    ::testing::Values(
        // Each reference makes the parser read the entity's 100 KB again: 1 GB
        // of declarations from 200 KB.
        DocumentRow{"ParameterEntityReadTenThousandTimes",
                    [] {
                        return "<!DOCTYPE r [<!ENTITY % pe \"<!ENTITY x '" + std::string(100000, 'v') + "'>\">" +
                               Repeat("%pe;<!---->", 10000) + "]><r/>";
                    },
                    false},
        DocumentRow{"ParameterEntityReadAHundredTimes",
                    [] {
                        return "<!DOCTYPE r [<!ENTITY % pe \"<!ENTITY x '" + std::string(1000, 'v') + "'>\">" +
                               Repeat("%pe;<!---->", 100) + "]><r/>";
                    },
                    true},
        // libxml2 checks each default against the attributes gathered so far,
        // at every element of the type: the square of the defaults.
        DocumentRow{"ThousandDefaultsForEachOfTwentyTypes", [] { return AttributeDefaults(1000, 20); }, true},
        DocumentRow{"TwoThousandDefaultsForEachOfTwentyTypes", [] { return AttributeDefaults(2000, 20); }, false},
        DocumentRow{"TwentyThousandDefaultsOnTwentyElements", [] { return AttributeDefaults(20000, 1, 20); }, false},
        DocumentRow{"FortyThousandDefaultsOnTwentyElements", [] { return AttributeDefaults(40000, 1, 20); }, false},
        // A thousand attributes from four bytes, a million times over.
        DocumentRow{"ThousandDefaultsOnAQuarterMillionElements",
                    [] {
                        std::string d = "<!DOCTYPE r [<!ATTLIST e";
                        for (int i = 0; i < 1000; ++i) d += " a" + std::to_string(i) + " CDATA 'v'";
                        return d + ">]><r>" + Repeat("<e/>", 250000) + "</r>";
                    },
                    false},
        DocumentRow{"LongDefaultOnManyElements",
                    [] {
                        return "<!DOCTYPE r [<!ATTLIST e a CDATA '" + std::string(100000, 'v') + "'>]><r>" +
                               Repeat("<e/>", 250000) + "</r>";
                    },
                    false},
        // The entity's element carries a 10 KB attribute; 330,000 copies of it
        // would take gigabytes.
        DocumentRow{"EntityExpansionCarriedByAttributes",
                    [] {
                        return "<!DOCTYPE r [<!ENTITY e \"<x a='" + std::string(10000, 'q') + "'/>\">]><r>" +
                               Repeat("&e;", 330000) + "</r>";
                    },
                    false},
        // 2 MB of text from 7 KB: within the budget, past the 1 MB and five
        // times its input that libxml2 2.12 and later allow of their own.
        DocumentRow{"EntityExpandedToTwoMegabytes",
                    [] {
                        return "<!DOCTYPE r [<!ENTITY e '" + std::string(1000, 'q') + "'>]><r>" + Repeat("&e;", 2000) +
                               "</r>";
                    },
                    true},
        DocumentRow{"EntityExpandedToTwelveMegabytes",
                    [] {
                        return "<!DOCTYPE r [<!ENTITY e '" + std::string(1000, 'q') + "'>]><r>" + Repeat("&e;", 12000) +
                               "</r>";
                    },
                    false},
        DocumentRow{"EntityExpansionInAttributeValues",
                    [] {
                        return "<!DOCTYPE r [<!ENTITY e '" + std::string(10000, 'q') + "'>]><r>" +
                               Repeat("<x a='&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'/>", 30000) + "</r>";
                    },
                    false}),
    [](const ::testing::TestParamInfo<DocumentRow>& tested) { return std::string(tested.param.name); });

// An internal subset as real documents carry one: a parameter entity that
// declares, element and attribute declarations with defaults (which the tree
// leaves out), and entities used throughout.
TEST(OrdinaryDtd, OpensWithItsEntitiesExpanded) {
    const std::string text =
        "<!DOCTYPE book [\n"
        "<!ENTITY % names \"<!ENTITY product 'Korvan'>\">\n"
        "%names;\n"
        "<!ELEMENT book (chapter+)>\n"
        "<!ELEMENT chapter (#PCDATA | em | code)*>\n"
        "<!ATTLIST chapter status (draft | final) 'draft' lang CDATA 'en' id ID #IMPLIED>\n"
        "<!ENTITY notice '<em>&product; is a library</em>'>\n"
        "]>\n"
        "<book>" +
        Repeat("<chapter>&product; and &notice;</chapter>", 20000) + "<chapter status='final'>last</chapter></book>";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(text.c_str())) << Text(doc.GetLastError());
    EXPECT_EQ(20001, doc.SelectNodes("/book/chapter").GetCount());
    EXPECT_EQ(20000, doc.SelectNodes("/book/chapter/em").GetCount());
    CString value;
    ASSERT_EQ(1, doc.SelectSingleNode("/book/chapter/em").GetValue(value));
    EXPECT_EQ("Korvan is a library", Text(value));
    ASSERT_EQ(1, doc.SelectSingleNode("/book/chapter[last()]").GetAttribute("status", value));
    EXPECT_EQ("final", Text(value));
}

// ---- expressions ----------------------------------------------------------------

// About 1 MB: a catalog of records, each with attributes and three children.
std::string Catalog(int& elements) {
    std::string xml = "<catalog>\n";
    elements = 1;
    for (int n = 1; xml.size() < 1'000'000; ++n) {
        std::string id = std::to_string(n);
        xml += "  <record id='r" + id + "' category='c" + std::to_string(n % 6) + "' price='" +
               std::to_string(n % 1000) + ".5'>\n    <name>Item " + id + "</name>\n    <maker>M" +
               std::to_string(n % 10) + "</maker>\n  </record>\n";
        elements += 3;
    }
    return xml + "</catalog>\n";
}

struct ExpressionRow {
    const char* name;
    std::function<std::string()> expression;
    // The element count of the selection, or "null" for a refusal, given
    // the document's element count.
    std::function<std::string(int)> expected;
    // The document asked, when not the catalog (its element count is then
    // given as 0).
    std::function<std::string()> document = nullptr;
};
void PrintTo(const ExpressionRow& row, std::ostream* out) { *out << row.name; }

std::function<std::string(int)> Refused() {
    return [](int) { return std::string("null"); };
}
std::function<std::string(int)> Elements(int offset) {
    return [offset](int elements) { return std::to_string(elements + offset); };
}
std::function<std::string(int)> Count(int count) {
    return [count](int) { return std::to_string(count); };
}
// Each record is an element with two children.
std::function<std::string(int)> Records() {
    return [](int elements) { return std::to_string((elements - 1) / 3); };
}
// The records whose number (from 1) satisfies `test`.
std::function<std::string(int)> RecordsWhere(std::function<bool(int)> test) {
    return [test](int elements) {
        int count = 0;
        for (int n = 1; n <= (elements - 1) / 3; ++n) count += test(n) ? 1 : 0;
        return std::to_string(count);
    };
}
bool StartsWith(int n, const char* digits) { return std::to_string(n).rfind(digits, 0) == 0; }
std::function<std::string()> Is(const char* expression) {
    return [expression] { return std::string(expression); };
}

// Selects the records r1 to r40, padded with blanks to `length` bytes.
std::string LongExpression(size_t length) {
    std::string e = "//record[@id='r1'";
    for (int i = 2; i <= 40; ++i) e += " or @id='r" + std::to_string(i) + "'";
    e += "]";
    return e + std::string(length - e.size(), ' ');
}

class CostlyExpression : public ::testing::TestWithParam<ExpressionRow> {};

TEST_P(CostlyExpression, IsRefusedOrAnsweredOnAMegabyteDocument) {
    const ExpressionRow& row = GetParam();
    int elements = 0;
    const std::string text = row.document ? row.document() : Catalog(elements);
    std::string got = Bounded([&] {
        CXMLDocment doc;
        if (doc.OpenXML(text.c_str()) != 1) return std::string("not opened");
        CXMLNodes found = doc.SelectNodes(row.expression().c_str());
        return found.IsNull() ? std::string("null") : std::to_string(found.GetCount());
    });
    EXPECT_EQ(row.expected(elements), got);
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, CostlyExpression,
    ::testing::Values(
        // Unions, steps from many context nodes and comparisons of two node
        // sets: libxml2 takes time in the square of the sets, which its
        // operation count does not see.
        ExpressionRow{"UnionOfEveryNodeWithItself", Is("//node()|//node()"), Elements(0)},
        ExpressionRow{"UnionOfAFewBranches", Is("//name|//maker|//record"), Elements(-1)},
        // Each branch a pass over the document, which the operation limit counts.
        ExpressionRow{"UnionOfManyBranches", [] { return "//name" + Repeat("|//name", 400); }, Refused()},
        ExpressionRow{"AncestorsThenDescendants", Is("//*/ancestor-or-self::*/descendant::*"), Elements(-1)},
        ExpressionRow{"DescendantTextOfEveryElement", Is("//*/descendant::text()"), Count(0)},
        ExpressionRow{"ParentOfEveryName", Is("//name/.."), Records()},
        ExpressionRow{"PrecedingOfEveryElement", Is("//*[preceding::*]"), Elements(-3)},
        ExpressionRow{"AllPairsOfStrings", Is("/*[//node() = //node()]"), Count(1)},
        ExpressionRow{"AllPairsOfNumbers", Is("/*[//@price < //@price]"), Count(1)},
        // Work that the operation limit stops.
        ExpressionRow{"CountOfEveryElementInAPredicate", Is("//*[count(//*) > 0]"), Refused()},
        ExpressionRow{"CountOfPrecedingPerNode", Is("//node()[count(preceding::node()) > 0]"), Refused()},
        ExpressionRow{"NestedCounts", Is("//*[count(//*[count(//*) > 0]) > 0]"), Refused()},
        ExpressionRow{"StringComparisonPerNode", Is("//node()[. = //node()]"), Refused()},
        // Length: a literal is copied at each evaluation, and a plain union is
        // matched against every node once per branch. 4096 bytes are taken.
        ExpressionRow{"MegabyteLiteral", [] { return "//*[. = '" + std::string(1'000'000, 'x') + "']"; }, Refused()},
        ExpressionRow{"UnionOfTenThousandNames", [] { return "a" + Repeat("|a", 10000); }, Refused()},
        ExpressionRow{"LongestExpression", [] { return LongExpression(4096); }, Count(40)},
        ExpressionRow{"OneByteTooLong", [] { return LongExpression(4097); }, Refused()}),
    [](const ::testing::TestParamInfo<ExpressionRow>& tested) { return std::string(tested.param.name); });

// Documents of about 1 MB for the string values below: one text of half a
// megabyte beside many elements; elements without text under one root; a
// language on the root as long as the rest; a root with a long name.
std::string HalfText() { return "<r>" + Repeat("<e/>", 62'500) + "<t>" + std::string(500'000, 'a') + "</t></r>"; }
std::string EmptyElements() { return "<r>" + Repeat("<e/>", 250'000) + "</r>"; }
std::string LongLanguage() {
    return "<r xml:lang='" + std::string(500'000, 'e') + "'>" + Repeat("<e/>", 125'000) + "</r>";
}
std::string LongRootName() {
    const std::string name(40'000, 'n');
    return "<" + name + ">" + Repeat("<e/>", 240'000) + "</" + name + ">";
}

// The string values that libxml2 makes for functions, comparisons and
// arithmetic, which its own count does not see: a node's value taken for
// each node of a set reads the document once per node. Such an expression
// is refused; a plain one, or one that reads the whole document once, is
// answered.
INSTANTIATE_TEST_SUITE_P(
    StringValues, CostlyExpression,
    ::testing::Values(
        // The whole document's text read once per element (or record).
        ExpressionRow{"StringOfTheRootPerRecord", Is("//record[string() = string(/*)]"), Refused()},
        ExpressionRow{"LengthOfTheDocumentPerElement", Is("//*[string-length(/) = 1]"), Refused()},
        ExpressionRow{"NormalizedDocumentPerElement", Is("//*[normalize-space(/) = 'x']"), Refused()},
        ExpressionRow{"DocumentSearchedPerElement", Is("//*[contains(/, 'no such text')]"), Refused()},
        ExpressionRow{"DocumentStartPerElement", Is("//*[starts-with(/, 'x')]"), Refused()},
        ExpressionRow{"DocumentSplitPerElement", Is("//*[substring-after(/, 'x') = 'x']"), Refused()},
        ExpressionRow{"SubstringOfTheDocumentPerElement", Is("//*[substring(/, 2, 1) = 'x']"), Refused()},
        ExpressionRow{"TranslatedDocumentPerElement", Is("//*[translate(/, 'abc', 'xyz') = 'x']"), Refused()},
        ExpressionRow{"DocumentTwicePerElement", Is("//*[concat(/, /) = 'x']"), Refused()},
        ExpressionRow{"NumberOfTheDocumentPerElement", Is("//*[number(/) = 1]"), Refused()},
        ExpressionRow{"FloorOfTheDocumentPerElement", Is("//*[floor(/) > 0]"), Refused()},
        ExpressionRow{"SumOfTheDocumentPerElement", Is("//*[sum(/) > 0]"), Refused()},
        ExpressionRow{"IdsInTheDocumentPerElement", Is("//*[id(/)]"), Refused()},
        ExpressionRow{"DocumentEqualToANumberPerElement", Is("//*[/ = 1]"), Refused()},
        ExpressionRow{"DocumentAboveANumberPerElement", Is("//*[/ > 1]"), Refused()},
        // The document's text starts with a line break and blanks, so its
        // value is made to be compared with this string.
        ExpressionRow{"DocumentEqualToItsStartPerElement", Is("//*[/ = '\n   ']"), Refused()},
        ExpressionRow{"DocumentPlusOnePerElement", Is("//*[/ + 1 > 0]"), Refused()},
        ExpressionRow{"NegatedDocumentPerElement", Is("//*[-/ > 0]"), Refused()},
        ExpressionRow{"RootAgainstItselfPerElement", Is("//*[/* != /*]"), Refused()},
        ExpressionRow{"RootOrderedAgainstItselfPerElement", Is("//*[/* < /*]"), Refused()},
        ExpressionRow{"EmptyRootPerElement", Is("//e[/* != /*]"), Refused(), EmptyElements},
        ExpressionRow{"StringOfAnEmptyRootPerElement", Is("//e[string(/*) = 'x']"), Refused(), EmptyElements},
        ExpressionRow{"LongLanguagePerElement", Is("//e[lang('en')]"), Refused(), LongLanguage},
        ExpressionRow{"LongRootNamePerElement", Is("//e[name(/*) = 'x']"), Refused(), LongRootName},
        ExpressionRow{"LongRootLocalNamePerElement", Is("//e[local-name(/*) = 'x']"), Refused(), LongRootName},
        // Work in the product of two long strings, or in the square of the
        // arguments of concat(), which libxml2 copies once per argument.
        ExpressionRow{"TextTranslatedByItself", Is("/*[translate(/, translate(/, 'a', 'b'), '') = '']"), Refused(),
                      HalfText},
        ExpressionRow{"TextConcatenatedOftenWithItself",
                      [] { return "/*[concat(" + Repeat("/, ", 100) + "'x') = '']"; }, Refused(), HalfText},
        // Searched in time linear in both strings, where libxml2 compares
        // the one at each place of the other.
        ExpressionRow{"TextSearchedForAlmostItself", Is("/*[contains(/, concat(substring(/, 2), 'b'))]"), Count(0),
                      HalfText},
        ExpressionRow{"TextBeforeAlmostItself", Is("/*[substring-before(/, concat(substring(/, 2), 'b')) = '']"),
                      Count(1), HalfText},
        ExpressionRow{"TextAfterAlmostItself", Is("/*[substring-after(/, concat(substring(/, 2), 'b')) = '']"),
                      Count(1), HalfText},
        // Plain queries, and the whole document read once, are answered.
        ExpressionRow{"RecordsContainingAText", Is("//record[contains(., 'Item 5')]"),
                      RecordsWhere([](int n) { return StartsWith(n, "5"); })},
        ExpressionRow{"RecordsByTheStartOfTheirName", Is("//record[starts-with(name, 'Item 1')]"),
                      RecordsWhere([](int n) { return StartsWith(n, "1"); })},
        ExpressionRow{"RecordsByTheLengthOfTheirName", Is("//record[string-length(name) = 7]"),
                      RecordsWhere([](int n) { return n >= 10 && n < 100; })},
        ExpressionRow{"RecordsByTranslatedName",
                      Is("//record[translate(name, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') = "
                         "'ITEM 77']"),
                      Count(1)},
        ExpressionRow{"RecordsByTheirNormalizedText", Is("//record[normalize-space() = 'Item 7 M7']"), Count(1)},
        ExpressionRow{"RecordsByConcatenatedValues", Is("//record[concat(@category, '-', maker) = 'c1-M1']"),
                      RecordsWhere([](int n) { return n % 6 == 1 && n % 10 == 1; })},
        ExpressionRow{"RecordsByPrice", Is("//record[@price > 990]"),
                      RecordsWhere([](int n) { return n % 1000 >= 990; })},
        ExpressionRow{"RecordsByDoublePrice", Is("//record[@price * 2 > 1980]"),
                      RecordsWhere([](int n) { return n % 1000 >= 990; })},
        ExpressionRow{"RecordsBySummedPrice", Is("//record[sum(@price) > 990]"),
                      RecordsWhere([](int n) { return n % 1000 >= 990; })},
        ExpressionRow{"ElementsEqualToAText", Is("//*[. = 'M3']"), RecordsWhere([](int n) { return n % 10 == 3; })},
        ExpressionRow{"ElementsInALanguage", Is("//*[lang('en')]"), Count(0)},
        ExpressionRow{"TheDocumentSearchedOnce", Is("/*[contains(/, 'Item 77')]"), Count(1)},
        ExpressionRow{"TheDocumentTranslatedOnce", Is("/*[translate(/, '0123456789', '') != '']"), Count(1)}),
    [](const ::testing::TestParamInfo<ExpressionRow>& tested) { return std::string(tested.param.name); });

}  // namespace
