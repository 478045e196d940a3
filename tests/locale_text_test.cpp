// Text crosses the boundary in the character set of the thread's locale: a
// GB2312 host reads and writes GB2312 bytes, a UTF-8 host UTF-8, and what a
// character set cannot hold or decode has a defined answer.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Korvan.h"
#include "support/DocumentFiles.h"
#include "support/Gb2312Locale.h"
#include "support/TreeHelpers.h"

using korvan_test::kGbDeclaration;
using korvan_test::NameOf;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::ThreadLocale;
using korvan_test::ValueOf;
using korvan_test::XmlOf;

namespace {

// ---------------------------------------------------------------------------
// Text at the boundary is in the locale's character set
// ---------------------------------------------------------------------------

class Gb2312LocaleText : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_built = new korvan_test::Gb2312Locale;
        s_locale = s_built->get();
    }
    static void TearDownTestSuite() {
        delete s_built;
        s_built = nullptr;
        s_locale = static_cast<locale_t>(0);
    }
    void SetUp() override {
        if (!s_locale) GTEST_SKIP() << "no zh_CN.GB2312 locale could be built with localedef (locale sources missing?)";
    }
    static korvan_test::Gb2312Locale* s_built;
    static locale_t s_locale;
};
korvan_test::Gb2312Locale* Gb2312LocaleText::s_built = nullptr;
locale_t Gb2312LocaleText::s_locale = static_cast<locale_t>(0);

TEST_F(Gb2312LocaleText, TextIsTakenAndGivenInTheLocaleCharacterSet) {
    const std::string gbText =
        std::string(kGbDeclaration) + "<\xCE\xC4 \xC3\xFB=\"\xD6\xD0\">\xD6\xD0\xCE\xC4</\xCE\xC4>\n";
    const std::string utf8Text =
        std::string(kGbDeclaration) +
        "<\xE6\x96\x87 \xE5\x90\x8D=\"\xE4\xB8\xAD\">\xE4\xB8\xAD\xE6\x96\x87</\xE6\x96\x87>\n";
    CXMLDocment doc;
    {
        ThreadLocale gb(s_locale);
        ASSERT_EQ(1, doc.OpenXML(gbText.c_str())) << Text(doc.GetLastError());
        EXPECT_EQ(gbText, XmlOf(doc));
        EXPECT_EQ("\xCE\xC4", NameOf(doc.GetRoot()));
        EXPECT_EQ("\xD6\xD0\xCE\xC4", ValueOf(doc.GetRoot()));
        EXPECT_EQ(0, doc.SelectSingleNode("/\xCE\xC4[@\xC3\xFB='\xD6\xD0']").IsNull()) << "XPath text not converted";
    }
    // The engine holds the characters, not the bytes: a UTF-8 host reads them as UTF-8.
    EXPECT_EQ(utf8Text, XmlOf(doc));
}

// ASCII and Chinese names side by side: every name of the list crosses the
// boundary for the comparison, plain ASCII as it is.
TEST_F(Gb2312LocaleText, LookupByNameComparesInTheLocaleCharacterSet) {
    CXMLDocment doc;
    ThreadLocale gb(s_locale);
    ASSERT_EQ(1, doc.OpenXML("<r><a>1</a><\xCE\xC4>2</\xCE\xC4>x<b id=\"i\">3</b></r>"));
    CXMLNodes children = doc.GetRoot().GetChilds();
    EXPECT_EQ("2", ValueOf(children.GetItem(CString("\xCE\xC4"))));
    EXPECT_EQ("3", ValueOf(children.GetItem(CString("b"))));
    EXPECT_EQ("#text", NameOf(children.GetItem(CString("#text"))));
    EXPECT_EQ(1, children.GetItem(CString("\xD6\xD0")).IsNull());
    CString id;
    EXPECT_EQ(1, children.GetItem(CString("b")).GetAttribute("id", id));
    EXPECT_STREQ("i", id.GetString());
    EXPECT_EQ("a", NameOf(doc.GetRoot().GetChild("a")));
}

// A lookup by name reads the thread's locale at every call: switched from
// the C locale (which counts as UTF-8) to GB2312 and back, each name is
// taken in the set of the moment.
TEST_F(Gb2312LocaleText, LookupByNameFollowsTheLocaleFromCallToCall) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><a>1</a><\xE6\x96\x87>2</\xE6\x96\x87></r>"));
    CXMLNode root = doc.GetRoot();
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    ASSERT_NE(static_cast<locale_t>(0), c);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            ThreadLocale inC(c);
            EXPECT_EQ("1", ValueOf(root.GetChild("a")));
            EXPECT_EQ("2", ValueOf(root.GetChild("\xE6\x96\x87")));
            EXPECT_EQ(1, root.GetChild("\xCE\xC4").IsNull());
        }
        ThreadLocale gb(s_locale);
        EXPECT_EQ("1", ValueOf(root.GetChild("a")));
        EXPECT_EQ("2", ValueOf(root.GetChild("\xCE\xC4")));
        EXPECT_EQ(1, root.GetChild("\xE6\x96\x87").IsNull());
    }
    freelocale(c);
}

// Each thread converts with converters of its own, kept from string to
// string and closed when the thread ends (the sanitizer build sees a
// converter left open as a leak).
TEST_F(Gb2312LocaleText, ThreadsConvertWithTheirOwnConverters) {
    std::vector<std::string> wrong(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            ThreadLocale gb(s_locale);
            CXMLDocment doc;
            if (doc.OpenXML("<r a=\"\xD6\xD0\"><x>\xCE\xC4</x></r>") != 1) wrong[t] = "open";
            CXMLNode root = doc.GetRoot();
            for (int i = 0; i < 50 && wrong[t].empty(); ++i) {
                CString value;
                if (root.GetAttribute("a", value) != 1 || std::string(value.GetString()) != "\xD6\xD0") wrong[t] = "a";
                if (ValueOf(root.GetChild("x")) != "\xCE\xC4") wrong[t] = "x";
                if (root.GetChild("x").SetValue("\xCE\xC4\xD6\xD0") != 1) wrong[t] = "set";
                if (ValueOf(root.GetChild("x")) != "\xCE\xC4\xD6\xD0") wrong[t] = "x again";
                root.GetChild("x").SetValue("\xCE\xC4");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& w : wrong) EXPECT_EQ("", w);
}

TEST_F(Gb2312LocaleText, WhatTheCharacterSetCannotHoldBecomesAQuestionMark) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<a>\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA4</a>"));
    ThreadLocale gb(s_locale);
    EXPECT_EQ(
        "<a>\xD6\xD0?"
        "?</a>\n",
        XmlOf(doc));
}

TEST_F(Gb2312LocaleText, InvalidInputBecomesTheReplacementCharacter) {
    CXMLDocment doc;
    {
        ThreadLocale gb(s_locale);
        ASSERT_EQ(1, doc.OpenXML("<a>x\xFFy\xD6\xD0</a>"));
    }
    EXPECT_EQ("x\xEF\xBF\xBDy\xE4\xB8\xAD", ValueOf(doc.GetRoot()));
}

TEST(Utf8LocaleText, HostTextEndsAtItsFirstZeroByte) {
    auto withTail = [](const char* text) {
        CString s;
        std::string bytes = std::string(text) + '\0' + "<tail that is not XML";
        s.SetString(bytes.data(), static_cast<int>(bytes.size()));
        return s;
    };
    CXMLDocment doc;
    EXPECT_EQ(1, doc.OpenXML(withTail("<a>x</a>")));
    EXPECT_EQ("<a>x</a>\n", XmlOf(doc));
    EXPECT_EQ("a", NameOf(doc.SelectSingleNode(withTail("/a"))));
}

TEST(Utf8LocaleText, InvalidUtf8BecomesTheReplacementCharacter) {
    struct Row {
        const char* name;
        const char* bytes;
    };
    const Row rows[] = {
        {"byte never used in UTF-8", "\xFF"}, {"lone continuation byte", "\x80"},
        {"overlong form", "\xC0\xAF"},        {"encoded surrogate", "\xED\xA0\x80"},
        {"truncated sequence", "\xE4\xB8"},   {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML((std::string("<a>x") + row.bytes + "y\xE4\xB8\xAD</a>").c_str()));
        const std::string value = ValueOf(doc.GetRoot());
        ASSERT_GE(value.size(), 2u + 3u + 3u);
        EXPECT_EQ('x', value.front());
        EXPECT_EQ("y\xE4\xB8\xAD", value.substr(value.size() - 4));
        std::string middle = value.substr(1, value.size() - 5);
        ASSERT_EQ(0u, middle.size() % 3) << middle;
        for (size_t i = 0; i < middle.size(); i += 3) EXPECT_EQ("\xEF\xBF\xBD", middle.substr(i, 3));
    }
}

}  // namespace
