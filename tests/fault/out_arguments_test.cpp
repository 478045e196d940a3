// What a failure leaves in each out-argument, held to the header's word.
//
// include/Korvan.h says, above every call with an out-argument, whether a
// failure leaves it empty or as the caller had it. Each row names the call,
// quotes those words (which must still stand in the comment above the call),
// drives failures and reads the out-arguments afterwards. A failure is driven
// by the input (a null handle, an index out of range, a text that does not
// parse) or by failing, one run at a time, every engine call or every
// allocation the call makes; in a sweep each run that fails (0, or
// _com_error) must leave one of the states the row allows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Korvan.h"
#include "engine/FaultInjection.h"
#include "fault/FailingOperatorNew.h"
#include "support/OperationFixture.h"
#include "support/Strings.h"
#include "support/TestFiles.h"

namespace fault = korvan::engine::fault;

namespace {

using korvan_test::ReadFile;
using korvan_test::Str;

// Each row's expected value comes from this markup. The root has two attributes, so index 2 is the
// first one out of range and index 0 gives name "a" with value "1". Its text starts with "first",
// while <empty/> has neither text nor attributes and so serves the rows that need a call to find
// nothing.
const char kFixtureXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<root a=\"1\" b=\"2\">first<item id=\"7\">x</item><!--note--><item>y</item><empty/>"
    "<element-with-a-longer-name/>last</root>\n";

// The comma operator runs the installation for its effect and yields true. As a namespace-scope
// initializer it runs during start-up, ahead of the tests that count allocations.
const bool kSeamInstalled = (fault::InstallAllocationSeam(), true);

// Serves twice: as the starting value that the Guid reader compares against, and as the input of
// the CvtGuidToString row.
const GUID kGuidSentinel = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Out-arguments of every type, each starting as a value no call would give.
struct Fixture : korvan_test::OperationFixture {
    // Starts as true because two rows pass " false" and "0": if either were taken as a word for
    // false, the reader would print "value=0" instead of the expected "value=1".
    bool flag = true;
    short shortValue = 12345;
    int32_t longValue = 1234567;
    // Wider than 32 bits, so a write of just half the variable would show as well.
    int64_t int64Value = 123456789012;
    // This and the double below are exact in binary, so their printed forms are predictable:
    // "1.250000" and "2.750000".
    float floatValue = 1.25f;
    double doubleValue = 2.75;
    GUID guid = kGuidSentinel;
    CXMLNode unattached;  // a null handle
    CXMLNode longName;    // a name too long to be kept without an allocation

    // The long-named element is looked up in the body because root has to be set up by the base
    // first. RunOnce builds the fixture before it resets the counters, so this lookup is neither
    // counted nor made to fail.
    Fixture() : OperationFixture(kFixtureXml, "<other/>\n") { longName = root.GetChild("element-with-a-longer-name"); }
};

// ---- readers: the out-arguments as text ----

std::string Out(Fixture& fx) { return "out=" + Str(fx.out); }
// Both arguments go into one string so that a row can allow combinations, such as a name that was
// left behind beside an empty value.
std::string NameValue(Fixture& fx) { return "name=" + Str(fx.out) + " value=" + Str(fx.out2); }
// A bool is promoted to int here, so the text is "value=1" or "value=0", not a word.
std::string Flag(Fixture& fx) { return "value=" + std::to_string(fx.flag); }
std::string Short(Fixture& fx) { return "value=" + std::to_string(fx.shortValue); }
std::string Long(Fixture& fx) { return "value=" + std::to_string(fx.longValue); }
std::string Int64(Fixture& fx) { return "value=" + std::to_string(fx.int64Value); }
// std::to_string prints six decimals, hence the trailing zeros in the states that the float and
// double rows allow.
std::string Float(Fixture& fx) { return "value=" + std::to_string(fx.floatValue); }
std::string Double(Fixture& fx) { return "value=" + std::to_string(fx.doubleValue); }
// GUID is 4 + 2 + 2 + 8 bytes without padding, so a byte comparison is a full comparison of the
// value. The row then needs just two words instead of a formatted GUID.
std::string Guid(Fixture& fx) {
    return std::string("value=") + (std::memcmp(&fx.guid, &kGuidSentinel, sizeof(GUID)) == 0 ? "sentinel" : "changed");
}

// Decides which fault RunOnce arms and which half of the test body runs: a single run for kInput,
// a sweep over n for the other two.
enum class Drive {
    kInput,        // the call fails on the input the row gives
    kEngineCalls,  // each engine call the call makes fails in a run of its own
    kAllocations,  // each allocation the call makes fails in a run of its own
};

// Rows are filled by position, so the order of the members matters, and a row that sets section
// must also spell out failure before it, as the "0, kConversions" rows do.
struct Row {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold
    // nothing but letters, digits and underscores, as googletest demands.
    const char* name;
    // Searched for as part of a single header line, so the declaration must not be wrapped there.
    // The parameter names count too: they are what tells GetXML of a node (markup) from GetXML of
    // a document (xml).
    const char* call;   // the declaration, as the header writes it
    // Compared after the comment's lines are joined by blanks, so rewrapping the header's comment
    // does no harm but changing a word fails the row.
    const char* claim;  // the header's words on the out-arguments after this failure
    Drive drive;
    std::function<long(Fixture&)> op;
    std::function<std::string(Fixture&)> read;
    // Whole strings, compared exactly. A state that holds the call's real result is left out, so a
    // failure that still delivers its value is caught.
    std::vector<std::string> allowed;  // what `read` may give after a failure
    // The CvtStringToBool rows set this to 1: that call returns 1 for a text it does not recognise
    // and still leaves the value alone. Sweeps ignore this field and take 0 or a raise as failure.
    long failure = 0;                  // the result of a failure (kInput rows)
    const char* section = nullptr;     // the claim stands in the comment that starts so, not above the call
};

const char kConversions[] = "/// @defgroup conversion Value conversion";

// Builds the table once for googletest. The texts are string literals, so the pointers kept in the
// rows stay valid after this function returns.
std::vector<Row> Rows() {
    // One sentence covers two outcomes, so the null-handle row allows the sentinel while the
    // engine-failure row allows the emptied text.
    const char* kNameClaim =
        "0 for a null handle, with `name` untouched, and when the name cannot be read, with "
        "`name` emptied.";
    const char* kValueClaim = "`text` is emptied first, and stays empty on 0";
    const char* kMarkupClaim = "`markup` is emptied first, and stays empty on 0";
    const char* kByIndexClaim = "Both out-arguments are emptied first, and stay empty on 0";
    // The sweeps by position quote this weaker promise, since a raise can come between reading the
    // name and reading the value.
    const char* kByIndexRaiseClaim = "`name` may then hold the attribute's name.";
    const char* kByNameClaim = "`value` is written only on success.";
    const char* kDocumentClaim = "`xml` is emptied first, and stays empty on 0";
    const char* kToTextClaim = "or empty it and return 0 when memory for the text runs out.";
    const char* kBoolClaim = "any other text (the empty one, blanks around the word, \"1\") leaves `value` untouched.";
    const char* kIntegerClaim = "0, with `value` untouched, only for an empty text.";
    const char* kGuidClaim = "0 for any other text, with `value` untouched.";

    const char* getName = "int GetName(CString& name);";
    const char* getValue = "int GetValue(CString& text);";
    const char* nodeGetXml = "int GetXML(CString& markup);";
    const char* byIndex = "int GetAttribute(int32_t index, CString& name, CString& value);";
    const char* byName = "int GetAttribute(CString name, CString& value);";
    const char* docGetXml = "int GetXML(CString& xml);";

    // Uses the long name so that the allocation sweep has something to fail; a count of zero would
    // stop the test at its "nothing to make fail" check.
    auto name = [](Fixture& fx) { return static_cast<long>(fx.longName.GetName(fx.out)); };
    auto value = [](Fixture& fx) { return static_cast<long>(fx.root.GetValue(fx.out)); };
    auto markup = [](Fixture& fx) { return static_cast<long>(fx.item.GetXML(fx.out)); };
    // Without a fault this gives "name=a value=1". That state is missing from the allowed ones, so
    // a raise after the value was written would fail the row.
    auto first = [](Fixture& fx) { return static_cast<long>(fx.root.GetAttribute(0, fx.out, fx.out2)); };
    // The literal is turned into a CString inside the lambda, so that conversion falls within the
    // span where faults are armed.
    auto id = [](Fixture& fx) { return static_cast<long>(fx.item.GetAttribute("id", fx.out)); };
    auto document = [](Fixture& fx) { return static_cast<long>(fx.doc.GetXML(fx.out)); };
    // The fixture's text starts as "sentinel", which makes a cleared argument ("out=") distinct
    // from one that was not touched ("out=sentinel").
    const std::vector<std::string> empty = {"out="}, kept = {"out=sentinel"};
    const std::vector<std::string> bothEmpty = {"name= value="};

    return {
        // ---- CXMLNode::GetName ----
        {"GetNameOfNullHandle", getName, kNameClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.unattached.GetName(fx.out)); }, Out, kept},
        {"GetNameEngineFailures", getName, kNameClaim, Drive::kEngineCalls, name, Out, empty},
        {"GetNameAllocationFailures", getName,
         "Raises _com_error only when memory for the name runs out (`name` is then empty).", Drive::kAllocations, name,
         Out, empty},

        // ---- CXMLNode::GetValue ----
        {"GetValueOfNullHandle", getValue, kValueClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.unattached.GetValue(fx.out)); }, Out, empty},
        {"GetValueWithoutTextChild", getValue, kValueClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.empty.GetValue(fx.out)); }, Out, empty},
        {"GetValueEngineFailures", getValue, kValueClaim, Drive::kEngineCalls, value, Out, empty},
        {"GetValueAllocationFailures", getValue, kValueClaim, Drive::kAllocations, value, Out, empty},

        // ---- CXMLNode::GetXML ----
        {"NodeGetXMLOfNullHandle", nodeGetXml, kMarkupClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.unattached.GetXML(fx.out)); }, Out, empty},
        {"NodeGetXMLEngineFailures", nodeGetXml, kMarkupClaim, Drive::kEngineCalls, markup, Out, empty},
        {"NodeGetXMLAllocationFailures", nodeGetXml, kMarkupClaim, Drive::kAllocations, markup, Out, empty},

        // ---- CXMLNode::GetAttribute by position ----
        {"GetAttributeBelowZero", byIndex, kByIndexClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.root.GetAttribute(-1, fx.out, fx.out2)); }, NameValue,
         bothEmpty},
        {"GetAttributeAtCount", byIndex, kByIndexClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.root.GetAttribute(2, fx.out, fx.out2)); }, NameValue, bothEmpty},
        {"GetAttributeOfNullHandle", byIndex, kByIndexClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.unattached.GetAttribute(0, fx.out, fx.out2)); }, NameValue,
         bothEmpty},
        {"GetAttributeWithoutAttributes", byIndex, kByIndexClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.empty.GetAttribute(0, fx.out, fx.out2)); }, NameValue,
         bothEmpty},
        // A raise after the name was read may leave the name; never a value.
        {"GetAttributeEngineFailures",
         byIndex,
         kByIndexRaiseClaim,
         Drive::kEngineCalls,
         first,
         NameValue,
         {"name= value=", "name=a value="}},
        {"GetAttributeAllocationFailures",
         byIndex,
         kByIndexRaiseClaim,
         Drive::kAllocations,
         first,
         NameValue,
         {"name= value=", "name=a value="}},

        // ---- CXMLNode::GetAttribute by name ----
        {"GetAttributeByNameOfNullHandle", byName, kByNameClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.unattached.GetAttribute("id", fx.out)); }, Out, kept},
        {"GetAttributeByNameMissing", byName, kByNameClaim, Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(fx.item.GetAttribute("none", fx.out)); }, Out, kept},
        {"GetAttributeByNameEngineFailures", byName, kByNameClaim, Drive::kEngineCalls, id, Out, kept},
        {"GetAttributeByNameAllocationFailures", byName, kByNameClaim, Drive::kAllocations, id, Out, kept},

        // ---- CXMLDocment::GetXML ----
        {"DocumentGetXMLWithoutDocument", docGetXml, kDocumentClaim, Drive::kInput,
         [](Fixture& fx) {
             // Closing first takes the document away while the object lives on, which is the state
             // this row needs.
             fx.doc.Close();
             return static_cast<long>(fx.doc.GetXML(fx.out));
         },
         Out, empty},
        {"DocumentGetXMLEngineFailures", docGetXml, kDocumentClaim, Drive::kEngineCalls, document, Out, empty},
        {"DocumentGetXMLAllocationFailures", docGetXml, kDocumentClaim, Drive::kAllocations, document, Out, empty},

        // ---- value to text: only memory can make them fail ----
        {"CvtInt64ToStringAllocationFailures", "CvtInt64ToString(int64_t value, CString& text);", kToTextClaim,
         Drive::kAllocations, [](Fixture& fx) { return static_cast<long>(CvtInt64ToString(INT64_MIN, fx.out)); }, Out,
         empty, 0, kConversions},
        {"CvtFloatToStringAllocationFailures", "CvtFloatToString(float value, CString& text);", kToTextClaim,
         Drive::kAllocations, [](Fixture& fx) { return static_cast<long>(CvtFloatToString(1e30f, fx.out)); }, Out,
         empty, 0, kConversions},
        {"CvtDoubleToStringAllocationFailures", "CvtDoubleToString(double value, CString& text);", kToTextClaim,
         Drive::kAllocations, [](Fixture& fx) { return static_cast<long>(CvtDoubleToString(1e300, fx.out)); }, Out,
         empty, 0, kConversions},
        {"CvtGuidToStringAllocationFailures", "CvtGuidToString(GUID value, CString& text);", kToTextClaim,
         Drive::kAllocations, [](Fixture& fx) { return static_cast<long>(CvtGuidToString(kGuidSentinel, fx.out)); },
         Out, empty, 0, kConversions},

        // ---- text to value ----
        {"CvtStringToBoolEmpty",
         "CvtStringToBool(CString text, bool& value);",
         kBoolClaim,
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToBool("", fx.flag)); },
         Flag,
         {"value=1"},
         1},
        {"CvtStringToBoolBlanks",
         "CvtStringToBool(CString text, bool& value);",
         kBoolClaim,
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToBool(" false", fx.flag)); },
         Flag,
         {"value=1"},
         1},
        {"CvtStringToBoolDigit",
         "CvtStringToBool(CString text, bool& value);",
         kBoolClaim,
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToBool("0", fx.flag)); },
         Flag,
         {"value=1"},
         1},
        {"CvtStringToShortEmpty",
         "CvtStringToShort(CString text, short& value);",
         kIntegerClaim,
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToShort("", fx.shortValue)); },
         Short,
         {"value=12345"}},
        {"CvtStringToLongEmpty",
         "CvtStringToLong(CString text, int32_t& value);",
         kIntegerClaim,
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToLong("", fx.longValue)); },
         Long,
         {"value=1234567"}},
        {"CvtStringToInt64Empty",
         "CvtStringToInt64(CString text, int64_t& value);",
         kIntegerClaim,
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToInt64("", fx.int64Value)); },
         Int64,
         {"value=123456789012"}},
        {"CvtStringToFloatEmpty",
         "CvtStringToFloat(CString text, float& value);",
         "0, with `value` untouched, only for an empty text.",
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToFloat("", fx.floatValue)); },
         Float,
         {"value=1.250000"}},
        {"CvtStringToDoubleEmpty",
         "CvtStringToDouble(CString text, double& value);",
         "0, with `value` untouched, only for an empty text.",
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToDouble("", fx.doubleValue)); },
         Double,
         {"value=2.750000"}},
        {"CvtStringToGuidEmpty",
         "CvtStringToGuid(CString text, GUID& value);",
         kGuidClaim,
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToGuid("", fx.guid)); },
         Guid,
         {"value=sentinel"}},
        {"CvtStringToGuidInBraces",
         "CvtStringToGuid(CString text, GUID& value);",
         kGuidClaim,
         Drive::kInput,
         [](Fixture& fx) {
             // The digits and hyphens are well formed; the braces are the one reason for refusal.
             return static_cast<long>(CvtStringToGuid("{01234567-89ab-cdef-0123-456789abcdef}", fx.guid));
         },
         Guid,
         {"value=sentinel"}},
        {"CvtStringToGuidBadDigit",
         "CvtStringToGuid(CString text, GUID& value);",
         kGuidClaim,
         Drive::kInput,
         [](Fixture& fx) {
             // Has the full 36 characters and the hyphens in place; the last character, g, is the
             // one that is not a hex digit. The next row has good digits but is one character
             // short.
             return static_cast<long>(CvtStringToGuid("01234567-89ab-cdef-0123-456789abcdeg", fx.guid));
         },
         Guid,
         {"value=sentinel"}},
        {"CvtStringToGuidShort",
         "CvtStringToGuid(CString text, GUID& value);",
         kGuidClaim,
         Drive::kInput,
         [](Fixture& fx) { return static_cast<long>(CvtStringToGuid("01234567-89ab-cdef-0123-456789abcde", fx.guid)); },
         Guid,
         {"value=sentinel"}},
    };
}

// ---- the header's words ----

// A comment line without its slashes (two, or the reference's three) and
// indentation; "" for other lines.
std::string CommentText(const std::string& line) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 2, "//") != 0) return "";
    size_t slashes = line.compare(start, 3, "///") == 0 ? 3 : 2;
    size_t text = line.find_first_not_of(' ', start + slashes);
    return text == std::string::npos ? " " : line.substr(text);
}

// Splits at newlines and keeps empty lines, which CommentFor needs in order to see where a group
// of declarations ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The test is <= so that the part behind a final newline is kept: "a\n" gives "a" and "", and
    // an empty text gives one empty line. Setting start to end + 1 then passes size() and ends the
    // loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The comment above the declaration that holds `declaration` (over the
// declarations it shares that comment with), or the comment block whose
// first line starts with `section`, its lines joined by blanks.
std::string CommentFor(const std::string& header, const char* declaration, const char* section) {
    std::vector<std::string> lines = Lines(header);
    // One past the last index stands for "not found".
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        bool found = section ? lines[i].rfind(section, 0) == 0 : lines[i].find(declaration) != std::string::npos;
        // The loop does not stop at a match, so the last matching line wins if the text occurs
        // more than once.
        if (found) at = i;
    }
    if (at == lines.size()) return "";
    std::string comment;
    if (section) {
        // Reads downwards from the matching line to the first line that is not a comment.
        for (size_t i = at; i < lines.size() && !CommentText(lines[i]).empty(); ++i)
            comment += CommentText(lines[i]) + " ";
        return comment;
    }
    size_t i = at;
    while (i > 0 && CommentText(lines[i - 1]).empty() && lines[i - 1].find_first_not_of(' ') != std::string::npos)
        --i;  // the declarations sharing the comment
    size_t end = i;
    while (i > 0 && !CommentText(lines[i - 1]).empty()) --i;
    // Each line adds one blank, so a claim may run across a line break. A bare "//" adds more
    // blanks, so a claim cannot run across paragraphs.
    for (; i < end; ++i) comment += CommentText(lines[i]) + " ";
    return comment;
}

// ---- running a row ----

struct Outcome {
    bool raised = false;
    // Stays 0 when the call raises, because the assignment is then not reached.
    long result = 0;
    long count = 0;  // engine calls or allocations the call made
    std::string out;
};

// Runs the row's call once on a new fixture, so that no run sees what an earlier one wrote. A
// failAt of 0 arms nothing, which gives the run without a fault; the sweep passes 1 and up.
Outcome RunOnce(const Row& row, Drive drive, long failAt) {
    Fixture fx;
    Outcome run;
    // Comes after the fixture is built, so that failAt counts from the first engine call or
    // allocation of the row's own call.
    fault::ResetCount();
    fault::ResetAllocations();
    if (drive == Drive::kEngineCalls) fault::FailCall(failAt);
    if (drive == Drive::kAllocations) fault::FailAllocation(failAt);
    // A raise is an outcome to judge, so it is recorded and the out-arguments are still read
    // below. Exceptions of other types pass through and fail the test.
    try {
        run.result = row.op(fx);
    } catch (const _com_error&) {
        run.raised = true;
    }
    // Taken before the reader runs, since building its text may allocate too.
    run.count = drive == Drive::kAllocations ? fault::AllocationCount() : fault::CallCount();
    // Both faults are disarmed before the reader and the fixture's destructor run; a fault still
    // pending could otherwise strike there instead of in the call under test.
    fault::FailCall(0);
    fault::FailAllocation(0);
    run.out = row.read(fx);
    return run;
}

bool Allowed(const Row& row, const std::string& out) {
    for (const std::string& state : row.allowed)
        if (out == state) return true;
    return false;
}

class OutArguments : public ::testing::TestWithParam<Row> {};

// Checks the promise first and the behaviour second. A missing header or comment ends the test,
// but changed wording is reported without stopping, so the failures are still driven and both
// problems show in one run.
TEST_P(OutArguments, AFailureLeavesWhatTheHeaderSays) {
    const Row& row = GetParam();
    const std::string header = ReadFile(KORVAN_HEADER_FILE);
    ASSERT_FALSE(header.empty()) << KORVAN_HEADER_FILE;
    std::string comment = CommentFor(header, row.call, row.section);
    ASSERT_FALSE(comment.empty()) << "no comment for " << row.call;
    EXPECT_NE(comment.find(row.claim), std::string::npos) << "the header no longer says: " << row.claim;

    if (row.drive == Drive::kInput) {
        Outcome run = RunOnce(row, Drive::kInput, 0);
        // A bad input must be answered by the return value alone; a raise is not accepted here,
        // unlike in the sweeps.
        EXPECT_FALSE(run.raised);
        EXPECT_EQ(run.result, row.failure);
        EXPECT_TRUE(Allowed(row, run.out)) << run.out;
        return;
    }
    // Counted on a run without a failure; each run then fails one more.
    Outcome unfaulted = RunOnce(row, row.drive, 0);
    // The count is meaningful only if the call ran to its end, so a run without a fault has to
    // succeed before its count is used.
    ASSERT_FALSE(unfaulted.raised);
    ASSERT_EQ(unfaulted.result, 1);
    long count = unfaulted.count;
    ASSERT_GT(count, 0) << "nothing to make fail";
    long failures = 0;
    // Positions start at 1. With a count of 3 there are three runs, failing the first, the second
    // and the third step in turn, each on a new fixture.
    for (long n = 1; n <= count; ++n) {
        Outcome run = RunOnce(row, row.drive, n);
        // The call may get by without the step that failed and still succeed; its out-arguments
        // then hold real results, which the allowed states do not cover.
        if (!run.raised && run.result != 0) continue;  // this one's failure was survived
        ++failures;
        EXPECT_TRUE(Allowed(row, run.out)) << "failure " << n << " of " << count << ": " << run.out;
    }
    // Keeps the sweep from passing without a check: if every fault were survived, the loop would
    // have compared nothing.
    EXPECT_GT(failures, 0) << "no run failed";
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }
// Found through the namespace of Row. It makes googletest print the row's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Makes one test of each row, so a broken promise is reported under the name of its own row and
// the other rows still run.
INSTANTIATE_TEST_SUITE_P(Calls, OutArguments, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
