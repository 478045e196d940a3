// The conversion functions: exact text forms, what each parse reads, and
// when the caller's variable is written or left as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Korvan.h"

// Found by argument-dependent lookup, so they live beside GUID.
static bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// googletest calls this when a comparison of two GUIDs fails; the fields are printed in
// hexadecimal so they can be matched with the text form.
static void PrintTo(const GUID& g, std::ostream* os) {
    *os << std::hex << "{Data1=" << g.Data1 << " Data2=" << g.Data2 << " Data3=" << g.Data3 << " Data4=";
    // The cast is needed because a uint8_t would be streamed as a character, not as a number.
    for (uint8_t b : g.Data4) *os << ' ' << static_cast<int>(b);
    *os << std::dec << '}';
}

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
// Adjacent literals are joined by the compiler into one string: the 309 digits of DBL_MAX and six
// decimals. It serves as the expected output of one test and as input to another.
const char kDblMax[] =
    "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514"
    "38246423432132688"
    "946418276846754670353751698604991057655128207624549009038932894407586850845513394230458323690322294816580855933212"
    "33482747978262041"
    "44723168738177180919299881250404026184124858368.000000";
// The digits rise in pairs from 00 to ff in text order, so a swapped field or byte shows at once.
// The first two bytes of Data4 form the fourth group, 8899, and the other six form the last.
const GUID kFieldOrderGuid = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};

struct FormatRow {
    const char* name;
    // A plain function pointer, so the lambdas in the rows must not capture. Each binds one input
    // value and leaves the output string to the helper.
    int (*convert)(CString& text);
    // A string object and not a pointer, because the row for the lowest double joins a minus sign
    // to a longer constant.
    std::string expected;
};

void CheckFormats(const std::vector<FormatRow>& rows) {
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The string starts with text so that a function which appends, or returns 1 without
        // writing, fails the comparison.
        CString text("previous content, which must not survive");
        EXPECT_EQ(1, row.convert(text));
        EXPECT_EQ(row.expected, text.GetString());
    }
}

// A parse row expects `result` and then `value` in the variable; rows for a
// 0 result expect the value the variable held before the call.
template <typename T>
struct ParseRow {
    const char* name;
    const char* text;
    int result;
    // Compared exactly, also for floating-point types, so each row must name the precise value.
    // NaN does not equal itself and therefore cannot be a row here.
    T value;
};

template <typename T>
void CheckParses(int (*parse)(CString, T&), T before, const std::vector<ParseRow<T>>& rows) {
    for (const ParseRow<T>& row : rows) {
        SCOPED_TRACE(row.name);
        // The variable is reset for each row, so a row that expects it untouched cannot pass on
        // what an earlier row left behind.
        T value = before;
        // An arbitrary marker. Standard parsers such as strtod set errno to ERANGE when a value is
        // out of range, so the overflow rows are the ones most likely to disturb it.
        errno = 4321;
        EXPECT_EQ(row.result, parse(CString(row.text), value));
        EXPECT_EQ(row.value, value);
        EXPECT_EQ(4321, errno) << "the caller's errno must survive";
    }
}

TEST(CvtValueToString, WritesTheExactTextForm) {
    // Doubles are written with six decimals and no exponent. 4.9e-7 is below half of the last
    // decimal and becomes 0.000000, while its negative keeps the sign as -0.000000. 1e20f prints
    // as 100000002004087734272 because that is the exact value of the nearest float.
    CheckFormats({
        {"false", [](CString& t) { return CvtBoolToString(false, t); }, "false"},
        {"true", [](CString& t) { return CvtBoolToString(true, t); }, "true"},
        {"short minimum", [](CString& t) { return CvtShortToString(INT16_MIN, t); }, "-32768"},
        {"short maximum", [](CString& t) { return CvtShortToString(INT16_MAX, t); }, "32767"},
        {"short zero", [](CString& t) { return CvtShortToString(0, t); }, "0"},
        {"long minimum", [](CString& t) { return CvtLongToString(INT32_MIN, t); }, "-2147483648"},
        {"long maximum", [](CString& t) { return CvtLongToString(INT32_MAX, t); }, "2147483647"},
        {"int64 minimum", [](CString& t) { return CvtInt64ToString(INT64_MIN, t); }, "-9223372036854775808"},
        {"int64 maximum", [](CString& t) { return CvtInt64ToString(INT64_MAX, t); }, "9223372036854775807"},
        {"double six decimals", [](CString& t) { return CvtDoubleToString(1.5, t); }, "1.500000"},
        {"double rounds to six", [](CString& t) { return CvtDoubleToString(-2.0000004, t); }, "-2.000000"},
        {"double no exponent", [](CString& t) { return CvtDoubleToString(1e20, t); }, "100000000000000000000.000000"},
        {"double largest, whole", [](CString& t) { return CvtDoubleToString(DBL_MAX, t); }, kDblMax},
        {"double lowest, whole", [](CString& t) { return CvtDoubleToString(-DBL_MAX, t); }, std::string("-") + kDblMax},
        {"double just under half a millionth", [](CString& t) { return CvtDoubleToString(4.9e-7, t); }, "0.000000"},
        {"double tiny negative", [](CString& t) { return CvtDoubleToString(-4.9e-7, t); }, "-0.000000"},
        {"double smallest subnormal",
         [](CString& t) { return CvtDoubleToString(std::numeric_limits<double>::denorm_min(), t); }, "0.000000"},
        {"double negative zero", [](CString& t) { return CvtDoubleToString(-0.0, t); }, "-0.000000"},
        {"double infinity", [](CString& t) { return CvtDoubleToString(kInf, t); }, "inf"},
        {"double negative infinity", [](CString& t) { return CvtDoubleToString(-kInf, t); }, "-inf"},
        {"double NaN", [](CString& t) { return CvtDoubleToString(kNan, t); }, "nan"},
        {"float 0.1", [](CString& t) { return CvtFloatToString(0.1f, t); }, "0.100000"},
        {"float widened exactly", [](CString& t) { return CvtFloatToString(1e20f, t); },
         "100000002004087734272.000000"},
        {"float largest, whole", [](CString& t) { return CvtFloatToString(FLT_MAX, t); },
         "340282346638528859811704183484516925440.000000"},
        {"float tiny negative", [](CString& t) { return CvtFloatToString(-1e-30f, t); }, "-0.000000"},
        {"float infinity", [](CString& t) { return CvtFloatToString(std::numeric_limits<float>::infinity(), t); },
         "inf"},
        {"guid nil", [](CString& t) { return CvtGuidToString(GUID{}, t); }, "00000000-0000-0000-0000-000000000000"},
        {"guid field order", [](CString& t) { return CvtGuidToString(kFieldOrderGuid, t); },
         "00112233-4455-6677-8899-aabbccddeeff"},
        {"guid all ones",
         [](CString& t) {
             // With the top bit set in every field, a value widened with its sign would print
             // extra digits, and one without padding to full width would show elsewhere as too
             // few.
             return CvtGuidToString(GUID{0xffffffff, 0xffff, 0xffff, {255, 255, 255, 255, 255, 255, 255, 255}}, t);
         },
         "ffffffff-ffff-ffff-ffff-ffffffffffff"},
    });
}

TEST(CvtStringToInteger, ReadsLikeAtolAndSaturates) {
    // Differs from the value expected in every successful row, so a parse that returns 1 without
    // writing is noticed.
    const int32_t before = 1234;
    // Empty text is the one input here that returns 0. Text without a number returns 1 and stores
    // 0, so a caller cannot tell "abc" from "0". Reading stops at the first character that does
    // not fit: "1e5" gives 1, "0x1A" gives 0. Values out of range stop at the nearest limit
    // instead of wrapping.
    CheckParses<int32_t>(CvtStringToLong, before,
                         {
                             {"empty text fails, variable untouched", "", 0, before},
                             {"digits", "42", 1, 42},
                             {"leading blank, trailing text", " 42abc", 1, 42},
                             {"every ASCII blank skipped", " \t\n\v\f\r-17", 1, -17},
                             {"no number stores 0", "abc", 1, 0},
                             {"blanks only store 0", "   ", 1, 0},
                             {"sign alone stores 0", "-", 1, 0},
                             {"plus sign", "+15", 1, 15},
                             {"second sign stops", "+-5", 1, 0},
                             {"blank after sign stops", "- 5", 1, 0},
                             {"leading zeros", "-000000000000000000007", 1, -7},
                             {"decimal point stops", "3.99", 1, 3},
                             {"exponent not read", "1e5", 1, 1},
                             {"hex prefix not read", "0x1A", 1, 0},
                             {"minimum", "-2147483648", 1, INT32_MIN},
                             {"maximum", "2147483647", 1, INT32_MAX},
                             {"one above maximum saturates", "2147483648", 1, INT32_MAX},
                             {"one below minimum saturates", "-2147483649", 1, INT32_MIN},
                             {"many digits saturate high", "123456789012345678901234567890", 1, INT32_MAX},
                             {"many digits saturate low", "-123456789012345678901234567890xyz", 1, INT32_MIN},
                         });

    const int64_t before64 = 1234;
    // The same rules with 64-bit limits. -9000000000 does not fit in 32 bits, so a parse that
    // passed through the narrower type would stop at INT32_MIN.
    CheckParses<int64_t>(CvtStringToInt64, before64,
                         {
                             {"empty text fails, variable untouched", "", 0, before64},
                             {"beyond 32 bits", "  -9000000000x", 1, -9000000000LL},
                             {"no number stores 0", "x1", 1, 0},
                             {"minimum", "-9223372036854775808", 1, INT64_MIN},
                             {"maximum", "9223372036854775807", 1, INT64_MAX},
                             {"one above maximum saturates", "9223372036854775808", 1, INT64_MAX},
                             {"one below minimum saturates", "-9223372036854775809", 1, INT64_MIN},
                             {"many digits saturate high", "99999999999999999999999999", 1, INT64_MAX},
                         });
}

TEST(CvtStringToInteger, ShortKeepsTheLow16BitsOfThe32BitParse) {
    const short before = 1234;
    // The text is parsed to 32 bits first and then cut. 65535 is 0xFFFF and reads as -1; 65537 is
    // 0x10001 and leaves 1. A number beyond 32 bits saturates before the cut: INT32_MAX is
    // 0x7FFFFFFF, whose low half is -1, and INT32_MIN is 0x80000000, whose low half is 0.
    CheckParses<short>(CvtStringToShort, before,
                       {
                           {"empty text fails, variable untouched", "", 0, before},
                           {"minus one", "-1", 1, -1},
                           {"leading blank, trailing text", " 12abc", 1, 12},
                           {"no number stores 0", "abc", 1, 0},
                           {"minimum", "-32768", 1, INT16_MIN},
                           {"maximum", "32767", 1, INT16_MAX},
                           {"32768 wraps to minimum", "32768", 1, INT16_MIN},
                           {"65535 wraps to -1", "65535", 1, -1},
                           {"65537 wraps to 1", "65537", 1, 1},
                           {"-2147483647 keeps 0x0001", "-2147483647", 1, 1},
                           {"saturated high keeps the low bits of INT32_MAX", "99999999999", 1, -1},
                           {"saturated low keeps the low bits of INT32_MIN", "-99999999999", 1, 0},
                       });
}

TEST(CvtStringToReal, ReadsLikeStrtod) {
    const double before = 1234.5;
    // Out-of-range text still returns 1: too large gives infinity with its sign, too small gives
    // 0. "0x1p4" is 1 times 2 to the power 4, so 16. This differs from the integer parses, where
    // the same prefix ends the number after the 0.
    CheckParses<double>(CvtStringToDouble, before,
                        {
                            {"empty text fails, variable untouched", "", 0, before},
                            {"decimal", "1.5", 1, 1.5},
                            {"blanks, sign, exponent, trailing text", " \t-2.5e3xyz", 1, -2500.0},
                            {"upper-case exponent", "1E2", 1, 100.0},
                            {"no integer part", ".25", 1, 0.25},
                            {"no number stores 0", "abc", 1, 0.0},
                            {"comma is no separator here", "2,5", 1, 2.0},
                            {"hexadecimal, as strtod reads it", "0x1p4", 1, 16.0},
                            {"largest double", "1.7976931348623157e308", 1, DBL_MAX},
                            {"largest double written whole", kDblMax, 1, DBL_MAX},
                            {"overflow gives infinity", "1e400", 1, kInf},
                            {"negative overflow", "-1e400", 1, -kInf},
                            {"underflow gives 0", "1e-400", 1, 0.0},
                        });

    const float beforeFloat = 1234.5f;
    // The limits are those of float: 1e39 would fit a double but becomes infinity, and 1e-50 lies
    // below the smallest float and becomes 0. "0.1" must give the same float as the literal 0.1f.
    CheckParses<float>(CvtStringToFloat, beforeFloat,
                       {
                           {"empty text fails, variable untouched", "", 0, beforeFloat},
                           {"nearest float", "0.1", 1, 0.1f},
                           {"trailing text", "  7.25kg", 1, 7.25f},
                           {"no number stores 0", "x", 1, 0.0f},
                           {"largest float", "3.4028234663852886e38", 1, FLT_MAX},
                           {"beyond float range gives infinity", "1e39", 1, std::numeric_limits<float>::infinity()},
                           {"beyond float range, negative", "-1e39", 1, -std::numeric_limits<float>::infinity()},
                           {"below float range gives 0", "1e-50", 1, 0.0f},
                       });
}

TEST(CvtStringToReal, ReadsBackInfinityAndNanAsWritten) {
    // The text comes from the writing function instead of a literal, so the two directions are
    // tested as a pair.
    for (double special : {kInf, -kInf, kNan}) {
        CString text;
        CvtDoubleToString(special, text);
        SCOPED_TRACE(text.GetString());
        // Zero is none of the three special values, so a parse that writes nothing cannot pass.
        double value = 0.0;
        ASSERT_EQ(1, CvtStringToDouble(text, value));
        // NaN compares unequal to everything, itself included, so it needs isnan in place of an
        // equality check.
        if (std::isnan(special))
            EXPECT_TRUE(std::isnan(value));
        else
            EXPECT_EQ(special, value);
    }
}

TEST(CvtStringToBool, MatchesOnlyTheTwoWordsInAnyCase) {
    // Untouched is a result of its own because the function returns 1 for unknown text too; only
    // the variable shows that nothing was read.
    enum class Reads { True, False, Untouched };
    const struct {
        const char* text;
        Reads reads;
    } rows[] = {
        {"true", Reads::True},
        {"TRUE", Reads::True},
        {"True", Reads::True},
        {"tRuE", Reads::True},
        {"false", Reads::False},
        {"FALSE", Reads::False},
        {"FaLsE", Reads::False},
        {"", Reads::Untouched},
        {" true", Reads::Untouched},
        {"true ", Reads::Untouched},
        {"1", Reads::Untouched},
        {"0", Reads::Untouched},
        {"yes", Reads::Untouched},
        {"no", Reads::Untouched},
        {"tru", Reads::Untouched},
        {"truex", Reads::Untouched},
        {"f\xc3\xa4lse", Reads::Untouched},
    };
    for (const auto& row : rows) {
        // Both starting values are needed. With false alone, "0" would look the same whether it
        // was parsed as false or ignored; starting from true, the two differ.
        for (bool before : {false, true}) {
            SCOPED_TRACE(std::string("text \"") + row.text + "\", variable was " + (before ? "true" : "false"));
            bool value = before;
            EXPECT_EQ(1, CvtStringToBool(CString(row.text), value));
            // For an untouched row the expected value is the one set before the call; otherwise it
            // is true exactly when the row reads as True.
            EXPECT_EQ(row.reads == Reads::Untouched ? before : row.reads == Reads::True, value);
        }
    }
}

TEST(CvtStringToGuid, AcceptsExactlyThe36CharacterFormInEitherCase) {
    // Every byte is nonzero and each field differs from the expected GUID, so a failed parse that
    // had already stored some of its groups would be caught.
    const GUID before = {0xdeadbeef, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Several rejected rows are 36 characters long and so get past a check of length alone: the
    // moved hyphen, the blank, the sign, the 0x and the non-ASCII row, where 34 characters and a
    // two-byte letter make 36. A sign or 0x would be accepted by strtoul, so the digits have to be
    // checked one by one.
    const std::vector<ParseRow<GUID>> rows = {
        {"lower case", "00112233-4455-6677-8899-aabbccddeeff", 1, kFieldOrderGuid},
        {"upper case", "00112233-4455-6677-8899-AABBCCDDEEFF", 1, kFieldOrderGuid},
        {"mixed case", "00112233-4455-6677-8899-aAbBcCdDeEfF", 1, kFieldOrderGuid},
        {"empty text", "", 0, before},
        {"braces", "{00112233-4455-6677-8899-aabbccddeeff}", 0, before},
        {"leading blank", " 00112233-4455-6677-8899-aabbccddeeff", 0, before},
        {"trailing blank", "00112233-4455-6677-8899-aabbccddeeff ", 0, before},
        {"one short", "00112233-4455-6677-8899-aabbccddeef", 0, before},
        {"one long", "00112233-4455-6677-8899-aabbccddeeff0", 0, before},
        {"no hyphens", "00112233445566778899aabbccddeeff", 0, before},
        {"non-hex digit last", "00112233-4455-6677-8899-aabbccddeefg", 0, before},
        {"non-hex digit first", "g0112233-4455-6677-8899-aabbccddeeff", 0, before},
        {"misplaced hyphen", "0011223-34455-6677-8899-aabbccddeeff", 0, before},
        {"blank for a hyphen", "00112233-4455-6677-8899 aabbccddeeff", 0, before},
        {"sign in a group", "+0112233-4455-6677-8899-aabbccddeeff", 0, before},
        {"0x in a group", "0x112233-4455-6677-8899-aabbccddeeff", 0, before},
        {"non-ASCII byte", "00112233-4455-6677-8899-aabbccddee\xc3\xa4", 0, before},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GUID value = before;
        EXPECT_EQ(row.result, CvtStringToGuid(CString(row.text), value));
        // Checked for failing rows as well: the bad digit at the end is met after 35 good
        // characters, and still nothing may have been written.
        EXPECT_EQ(row.value, value);
    }
}

TEST(CvtStringToGuid, RoundTripsRandomValuesInBothCases) {
    std::mt19937 random(20240605u);  // fixed, so a failure repeats
    for (int i = 0; i < 500; ++i) {
        GUID original;
        unsigned char bytes[sizeof original];
        // The cast keeps the low eight bits of each draw. Filling raw bytes reaches all the
        // fields, high bits included, without naming them.
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
        std::memcpy(&original, bytes, sizeof original);

        CString text;
        // Fatal on failure, since the length check and both parses below depend on this text.
        ASSERT_EQ(1, CvtGuidToString(original, text));
        SCOPED_TRACE(text.GetString());
        ASSERT_EQ(36, text.GetLength());
        std::string upper = text.GetString();
        for (char& c : upper) {
            // The writer must use lower-case digits only. This is checked on the way through the
            // loop, before the character is raised.
            EXPECT_FALSE(c >= 'A' && c <= 'Z');
            // Digits and hyphens fall outside the range and stay as they are; 'c' minus 'a' is 2,
            // which added to 'A' gives 'C'.
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        }

        // Two separate targets, both zeroed, so the second parse cannot pass on the result of the
        // first.
        GUID fromLower = {}, fromUpper = {};
        EXPECT_EQ(1, CvtStringToGuid(text, fromLower));
        EXPECT_EQ(original, fromLower);
        EXPECT_EQ(1, CvtStringToGuid(CString(upper.c_str()), fromUpper));
        EXPECT_EQ(original, fromUpper);
    }
}

// No function keeps state, so threads converting at once each get their own
// answers. Run under a thread sanitizer this also checks for shared writes.
TEST(CvtConcurrency, ThreadsConvertIndependently) {
    // Shared by the threads, hence atomic. They count differences here and the main thread makes
    // the one assertion after they have ended.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the counter is captured by reference and outlives them because they are joined
        // below.
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 2000; ++i) {
                // The shift gives each thread its own range, as the part subtracted is at most
                // 1999 * 7919 = 15830081, far less than 2 to the power 40. A result leaking from
                // another thread therefore cannot match by chance. Thread 0 covers zero and
                // negative numbers.
                const int64_t number = (static_cast<int64_t>(t) << 40) - i * 7919;
                // The GUID carries the low 32 bits of the number, the thread and the step; the
                // step stays below 2000 and fits in 16 bits.
                const GUID guid = {
                    static_cast<uint32_t>(number), static_cast<uint16_t>(t), static_cast<uint16_t>(i), {}};
                CString text;
                int64_t numberBack = 0;
                GUID guidBack = {};
                CvtInt64ToString(number, text);
                CvtStringToInt64(text, numberBack);
                // The string is used again for the GUID, so the number must have been read back
                // before this call replaces it.
                CvtGuidToString(guid, text);
                CvtStringToGuid(text, guidBack);
                if (numberBack != number || !(guidBack == guid)) ++mismatches;
            }
        });
    }
    // Every thread must be joined before the counter is read, and a joinable std::thread that is
    // destroyed ends the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, mismatches.load());
}

// Switches LC_NUMERIC to a locale with a comma decimal separator for each
// test. Machines often carry only C and POSIX, so when no such locale is
// installed one is compiled from the system's locale sources into a
// temporary directory and found through LOCPATH.
class CvtCommaLocale : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the search, and the slow build if it is
    // needed, are not repeated for each test.
    static void SetUpTestSuite() {
        const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
            // The probe leaves the locale switched when it succeeds, which is why the name saved
            // above is put back at the end.
            if (HasCommaSeparator(name)) {
                s_name = name;
                break;
            }
        }
        // Building is the fallback when no candidate fits. If it fails too, the name stays empty
        // and each test is skipped.
        if (s_name.empty()) GenerateLocale();
        std::setlocale(LC_NUMERIC, saved.c_str());
    }

    static void TearDownTestSuite() {
        // An empty directory name means nothing was generated and LOCPATH was left alone, so there
        // is nothing to undo.
        if (s_directory.empty()) return;
        std::error_code ignored;
        // The overload with an error code is used so that a failed clean-up does not throw out of
        // the teardown.
        std::filesystem::remove_all(s_directory, ignored);
        // An unset variable and an empty one are different states, so the flag decides whether to
        // restore the old text or remove the variable.
        if (s_hadLocPath)
            setenv("LOCPATH", s_savedLocPath.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }

    void SetUp() override {
        // The skip happens before the locale is saved, so m_saved stays empty and TearDown can
        // tell that nothing was changed.
        if (s_name.empty())
            GTEST_SKIP()
                << "No LC_NUMERIC locale with a comma decimal separator is installed (tried de_DE and fr_FR), and "
                   "`localedef -i de_DE -f UTF-8` could not build one; install a German or French locale to run this "
                   "test.";
        m_saved = std::setlocale(LC_NUMERIC, nullptr);
        ASSERT_NE(nullptr, std::setlocale(LC_NUMERIC, s_name.c_str()));
    }

    void TearDown() override {
        // TearDown also runs after a skip. Without this test it would pass an empty name to
        // setlocale, which selects the locale from the environment instead of restoring one.
        if (!m_saved.empty()) std::setlocale(LC_NUMERIC, m_saved.c_str());
    }

private:
    static bool HasCommaSeparator(const char* name) {
        // The order matters: localeconv describes the current locale, so the named one must have
        // been set first. On success the locale stays switched, and the caller has to restore it.
        return std::setlocale(LC_NUMERIC, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    }

    static void GenerateLocale() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string with
        // exactly this ending; afterwards the same string holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "korvan-locale-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr) return;
        s_directory = pattern;
        const char* locPath = std::getenv("LOCPATH");
        // Recorded after the directory name is set and with no return between, so a teardown that
        // finds a directory also finds these saved values.
        s_hadLocPath = locPath != nullptr;
        // Copied before setenv below, which may invalidate the pointer that getenv returned.
        if (s_hadLocPath) s_savedLocPath = locPath;
        setenv("LOCPATH", s_directory.c_str(), 1);
        // -c: glibc's sources draw warnings that would otherwise stop the output.
        const std::string command = "localedef -c -i de_DE -f UTF-8 '" + s_directory + "/de_DE.UTF-8' >/dev/null 2>&1";
        // Only a failure to start the command is caught here. An error from localedef itself, such
        // as missing sources, shows in the next line, where the locale cannot be set and the name
        // stays empty.
        if (std::system(command.c_str()) == -1) return;
        if (HasCommaSeparator("de_DE.UTF-8")) s_name = "de_DE.UTF-8";
    }

    // These belong to the whole suite and are filled once, while m_saved belongs to one test
    // object.
    static inline std::string s_name;
    static inline std::string s_directory;
    static inline std::string s_savedLocPath;
    static inline bool s_hadLocPath = false;
    std::string m_saved;
};

TEST_F(CvtCommaLocale, WritingFollowsTheSeparator) {
    // The separator comes from LC_NUMERIC, so 1.5 is written "1,500000" here and "1.500000" in the
    // C locale. The number of decimals and the sign of a tiny negative do not change, and integers
    // get no thousands separator.
    CheckFormats({
        {"double", [](CString& t) { return CvtDoubleToString(1.5, t); }, "1,500000"},
        {"float", [](CString& t) { return CvtFloatToString(-0.25f, t); }, "-0,250000"},
        {"tiny negative", [](CString& t) { return CvtDoubleToString(-1e-9, t); }, "-0,000000"},
        {"integers stay ungrouped", [](CString& t) { return CvtLongToString(-1234567, t); }, "-1234567"},
    });
}

TEST_F(CvtCommaLocale, ReadingFollowsTheSeparator) {
    // Text written under one locale may not read back under another: here "2.25" stops at the
    // point and gives 2, just as "2,5" gives 2 in the test with a point separator.
    CheckParses<double>(CvtStringToDouble, 0.0,
                        {
                            {"comma separator", "2,25", 1, 2.25},
                            {"a point now ends the number", "2.25", 1, 2.0},
                            {"exponent", "-1,5e2", 1, -150.0},
                        });
    CheckParses<float>(CvtStringToFloat, 0.0f, {{"comma separator", "0,5", 1, 0.5f}});
}

}  // namespace
