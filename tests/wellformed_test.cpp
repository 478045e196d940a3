// What opens: every well-formed document, whatever validity errors libxml2
// notices on the way, and nothing that is not well-formed. And what comes
// back out: references to entities that are never read stay as written,
// attribute values and namespace names with references get their literal
// value's normalisation, and the internal subset goes out as it came in.
#include <gtest/gtest.h>

#include <string>

#include "Korvan.h"
#include "support/TestFiles.h"

using namespace korvan_test;

namespace {

// Opens `text` from a file, saves it, opens the saved file; the markup must
// stay the same throughout.
void ExpectRoundTrip(const std::string& text) {
    TempDir dir;
    WriteFile(dir / "in.xml", text);
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open((dir / "in.xml").c_str())) << Text(doc.GetLastError());
    std::string first = XmlOf(doc);
    ASSERT_EQ(1, doc.SaveAs((dir / "out.xml").c_str()));
    CXMLDocment again;
    ASSERT_EQ(1, again.Open((dir / "out.xml").c_str())) << Text(again.GetLastError());
    EXPECT_EQ(first, XmlOf(again));
}

std::string AttributeValue(CXMLDocment& doc, const char* expression, const char* name) {
    CString value;
    CXMLNode node = doc.SelectSingleNode(expression);
    return !node.IsNull() && node.GetAttribute(name, value) ? Text(value) : "(none)";
}

}  // namespace

TEST(WellFormed, LoadsDespiteValidityErrors) {
    struct Row {
        const char* name;
        const char* text;
    };
    const Row rows[] = {
        {"an element declared twice", "<!DOCTYPE a [<!ELEMENT a ANY><!ELEMENT a EMPTY>]><a/>"},
        {"a default that fails its type", "<!DOCTYPE a [<!ATTLIST a x IDREF \"42\">]><a/>"},
        {"a repeated enumeration token", "<!DOCTYPE a [<!ATTLIST a x (one|one) #IMPLIED>]><a/>"},
        {"a repeated ID", "<!DOCTYPE a [<!ATTLIST b id ID #IMPLIED>]><a><b id='x'/><b id='x'/></a>"},
        {"two ID attributes on one element type", "<!DOCTYPE a [<!ATTLIST a i ID #IMPLIED j ID #IMPLIED>]><a/>"},
        {"a system literal that is no URI",
         "<!DOCTYPE a [<!NOTATION n SYSTEM 'd:\\x\\y.gif'><!ENTITY e SYSTEM 'd:\\x\\y.gif' NDATA n>]><a/>"},
        {"an entity the external subset may declare", "<!DOCTYPE a SYSTEM 'a.dtd'><a>x&u;y</a>"},
        {"a parameter entity that is never read",
         "<!DOCTYPE a [<!ENTITY % p SYSTEM 'p.ent'> %p; <!ENTITY e 'x'>]><a>&e;</a>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXMLDocment doc;
        EXPECT_EQ(1, doc.OpenXML(row.text)) << Text(doc.GetLastError());
        ExpectRoundTrip(row.text);
    }
}

TEST(WellFormed, RefusesAnEntityThatMustBeDeclared) {
    const char* texts[] = {
        "<a>&u;</a>",
        "<!DOCTYPE a [<!ELEMENT a ANY>]><a>&u;</a>",
        "<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'a.dtd'><a>&u;</a>",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CXMLDocment doc;
        EXPECT_EQ(0, doc.OpenXML(text));
        EXPECT_NE(std::string::npos, Text(doc.GetLastError()).find("'u'")) << Text(doc.GetLastError());
    }
}

// A parameter entity must be declared where nothing of the DTD is unread:
// a reference to an external parameter entity, which is never read, does
// not count as a part that might declare it (libxml2 from 2.13 counts it).
TEST(WellFormed, RefusesAParameterEntityThatMustBeDeclared) {
    const char* texts[] = {
        "<!DOCTYPE a [%u;]><a/>",
        "<!DOCTYPE a [<!-- c --> %u;]><a/>",
        "<!DOCTYPE a [<!ENTITY % x SYSTEM 'x.ent'> %x; %u;]><a/>",
        "<!DOCTYPE a [<!ENTITY % x SYSTEM 'x.ent'> %x;]><a>&u;</a>",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CXMLDocment doc;
        EXPECT_EQ(0, doc.OpenXML(text));
        EXPECT_NE(std::string::npos, Text(doc.GetLastError()).find("u")) << Text(doc.GetLastError());
    }
    // Declared in the internal subset, or where an external subset may
    // declare it, a reference stands.
    for (const char* text : {"<!DOCTYPE a [<!ENTITY % u ''> %u;]><a/>", "<!DOCTYPE a SYSTEM 'a.dtd' [%u;]><a/>"}) {
        SCOPED_TRACE(text);
        CXMLDocment doc;
        EXPECT_EQ(1, doc.OpenXML(text)) << Text(doc.GetLastError());
    }
}

// A predefined entity may be declared again only as XML says (its character
// as a character reference, or '>', quotes and apostrophes as they are);
// otherwise the document is refused (libxml2 from 2.12 only warns).
TEST(WellFormed, PredefinedEntitiesAreDeclaredAgainOnlyAsXmlSays) {
    for (const char* text : {"<!DOCTYPE r [<!ENTITY lt '<'>]><r/>", "<!DOCTYPE r [<!ENTITY amp '&#38;'>]><r/>",
                             "<!DOCTYPE r [<!ENTITY quot 'q'>]><r/>"}) {
        SCOPED_TRACE(text);
        CXMLDocment doc;
        EXPECT_EQ(0, doc.OpenXML(text));
        EXPECT_NE(std::string::npos, Text(doc.GetLastError()).find("predefined entity")) << Text(doc.GetLastError());
    }
    for (const char* text :
         {"<!DOCTYPE r [<!ENTITY lt '&#38;#60;'>]><r>&lt;</r>", "<!DOCTYPE r [<!ENTITY amp '&#38;#x26;'>]><r/>",
          "<!DOCTYPE r [<!ENTITY gt '>'>]><r/>", "<!DOCTYPE r [<!ENTITY quot '\"'>]><r/>"}) {
        SCOPED_TRACE(text);
        CXMLDocment doc;
        EXPECT_EQ(1, doc.OpenXML(text)) << Text(doc.GetLastError());
    }
}

// An empty CDATA section leaves no node, and saves as nothing.
TEST(WellFormed, EmptyCDataSectionsLeaveNoNode) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<a><![CDATA[]]>x<![CDATA[]]><![CDATA[y]]><![CDATA[]]></a>"));
    EXPECT_EQ("<a>x<![CDATA[y]]></a>\n", XmlOf(doc));
}

// An XHTML page read without its DTD: the references stay where they stood,
// in text and in attribute values, and the file saves byte for byte.
TEST(WellFormed, XhtmlPageWithNbspRoundTrips) {
    const std::string page =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
        "<body><p title=\"x&nbsp;y\">a&nbsp;b</p></body></html>\n";
    TempDir dir;
    WriteFile(dir / "page.xhtml", page);
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open((dir / "page.xhtml").c_str())) << Text(doc.GetLastError());
    EXPECT_EQ(page, XmlOf(doc));
    ASSERT_EQ(1, doc.Save());
    EXPECT_EQ(page, ReadFile(dir / "page.xhtml"));
    CXMLDocment again;
    ASSERT_EQ(1, again.Open((dir / "page.xhtml").c_str())) << Text(again.GetLastError());
    EXPECT_EQ(page, XmlOf(again));
}

TEST(WellFormed, AttributeValuesWithReferencesAreNormalised) {
    struct Row {
        const char* name;
        const char* text;
        const char* value;
    };
    const Row rows[] = {
        {"a line feed in the replacement text", "<!DOCTYPE d [<!ENTITY e '\n'>]><d a='x&e;y'/>", "x y"},
        {"two characters, two spaces", "<!DOCTYPE d [<!ENTITY e '&#13;&#10;'>]><d a='x&e;y'/>", "x  y"},
        {"a tab through a nested entity", "<!DOCTYPE d [<!ENTITY t '&#9;'><!ENTITY e '[&t;]'>]><d a='&e;'/>", "[ ]"},
        {"a character reference in the replacement text stays", "<!DOCTYPE d [<!ENTITY e '&#38;#10;'>]><d a='x&e;y'/>",
         "x\ny"},
        {"a type other than CDATA collapses",
         "<!DOCTYPE d [<!ATTLIST d a NMTOKENS #IMPLIED><!ENTITY e '  b \n  c '>]><d a=' a  &e; '/>", "a b c"},
        {"an ID collapses",
         "<!DOCTYPE d [<!ATTLIST d a ID #IMPLIED><!ENTITY e ' id&n; '><!ENTITY n '42'>]><d a=' &e; '/>", "id42"},
        {"CDATA keeps its spaces", "<!DOCTYPE d [<!ENTITY e '  b  '>]><d a=' &e; '/>", "   b   "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(row.text)) << Text(doc.GetLastError());
        EXPECT_EQ(row.value, AttributeValue(doc, "/d", "a"));
        CXMLDocment again;
        ASSERT_EQ(1, again.OpenXML(XmlOf(doc).c_str()));
        EXPECT_EQ(row.value, AttributeValue(again, "/d", "a")) << XmlOf(doc);
    }
}

TEST(WellFormed, NamespaceNamesAreTheExpandedValue) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<!DOCTYPE p:a [<!ENTITY t 'x y'>]><p:a xmlns:p='urn:&t;&#x41;'><p:b/></p:a>"));
    EXPECT_FALSE(doc.SelectSingleNode("/*[namespace-uri()='urn:x yA']/*[namespace-uri()='urn:x yA']").IsNull())
        << XmlOf(doc);
    CXMLDocment again;
    ASSERT_EQ(1, again.OpenXML(XmlOf(doc).c_str())) << XmlOf(doc);
    EXPECT_FALSE(again.SelectSingleNode("/*[namespace-uri()='urn:x yA']").IsNull());

    // The binding is checked again once expanded.
    const char* refused[] = {
        "<!DOCTYPE x [<!ENTITY e 'v'>]><x xmlns:a='urn:&e;' xmlns:b='urn:v' a:z='1' b:z='2'/>",
        "<!DOCTYPE x [<!ENTITY e 'namespace'>]><x xmlns:p='http://www.w3.org/XML/1998/&e;'/>",
        "<!DOCTYPE x [<!ENTITY e '2000/xmlns/'>]><x xmlns='http://www.w3.org/&e;'/>",
        "<!DOCTYPE x [<!ENTITY e ''>]><x xmlns:p='&e;'/>",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        CXMLDocment bad;
        EXPECT_EQ(0, bad.OpenXML(text));
        EXPECT_NE("", Text(bad.GetLastError()));
    }
}

TEST(WellFormed, ByteOrderMarkMustAgreeWithTheDeclaration) {
    struct Row {
        std::string bytes;
        int result;
        const char* mark;      // named in the error
        const char* declared;  // named in the error
    };
    auto utf16le = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += std::string(1, c) + '\0';
        return out;
    };
    const Row rows[] = {
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='iso-8859-1'?><x/>", 0, "UTF-8", "iso-8859-1"},
        {utf16le("<?xml version='1.0' encoding='utf-8'?><x/>"), 0, "UTF-16", "utf-8"},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?><x/>", 1, "", ""},
        {utf16le("<?xml version='1.0' encoding='UTF-16'?><x/>"), 1, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes.substr(0, 8));
        TempDir dir;
        WriteFile(dir / "doc.xml", row.bytes);
        CXMLDocment doc;
        EXPECT_EQ(row.result, doc.Open((dir / "doc.xml").c_str())) << Text(doc.GetLastError());
        std::string error = Text(doc.GetLastError());
        EXPECT_NE(std::string::npos, error.find(row.mark)) << error;
        EXPECT_NE(std::string::npos, error.find(row.declared)) << error;
    }
}

// libxml2 would write notations in the order of a hash table with a random
// seed, and a default that fails its type in a form that does not parse.
TEST(WellFormed, TheInternalSubsetGoesOutAsItCameIn) {
    const std::string text =
        "<!DOCTYPE d [\n"
        "  <!NOTATION zeta SYSTEM 'z'>  <!-- kept -->\n"
        "  <!NOTATION alpha PUBLIC 'a'>\n"
        "  <!NOTATION mu SYSTEM 'm'> <!NOTATION beta SYSTEM 'b'> <!NOTATION kappa SYSTEM 'k'>\n"
        "  <!ATTLIST d x IDREF \"42\">\n"
        "]>\n"
        "<d/>\n";
    for (int run = 0; run < 8; ++run) {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(text.c_str())) << Text(doc.GetLastError());
        EXPECT_EQ(text, XmlOf(doc));
    }
    ExpectRoundTrip(text);
}

// A subset saved in an encoding that lacks a character of an entity's value
// goes out as read (libxml2 starts it on a line of its own), the character
// as a reference: what a comment holds (here one that begins as "<!-->")
// is no declaration, and its quotes are no values.
TEST(WellFormed, QuotesInACommentDoNotHideAValueFromTheSave) {
    const std::string subset = "<!--> <!x \"-->\n<!ENTITY  e \"\xE4\xB8\xAD\">";
    const std::string text = "<?xml version='1.0' encoding='ISO-8859-1'?>\n<!DOCTYPE d [" + subset + "]>\n<d/>\n";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(text.c_str())) << Text(doc.GetLastError());
    TempDir dir;
    ASSERT_EQ(1, doc.SaveAs((dir / "saved.xml").c_str()));
    EXPECT_EQ(
        "<?xml version='1.0' encoding='ISO-8859-1'?>\n<!DOCTYPE d [\n<!--> <!x \"-->\n"
        "<!ENTITY  e \"&#20013;\">]>\n<d/>\n",
        ReadFile(dir / "saved.xml"));
}

// A long subset is kept whole, though the parser lets go of its text as it
// reads on.
TEST(WellFormed, ALongSubsetIsKeptWhole) {
    std::string subset;
    for (int i = 0; i < 2000; ++i)
        subset += "<!-- declaration " + std::to_string(i) + " --><!ENTITY e" + std::to_string(i) + " 'v'>\n";
    const std::string text = "<!DOCTYPE d [\n" + subset + "<!ATTLIST d x IDREF \"4 2\">\n]>\n<d/>\n";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(text.c_str())) << Text(doc.GetLastError());
    EXPECT_EQ(text, XmlOf(doc));
    ExpectRoundTrip(text);
}

// The same for a subset the parser decodes, in every encoding the library
// reads: one whose long comment near the end of the file libxml2 lets go of
// before it reports it. Opened from a file it is kept as read, spacing and
// order and all; and a document saved in that encoding saves again to the
// same bytes, where writing the subset from its declarations would change
// it on the second save.
TEST(WellFormed, ALongSubsetTheParserDecodesIsKeptAsRead) {
    const std::string subset =
        "\n<!NOTATION zeta SYSTEM 'z'><!NOTATION alpha SYSTEM 'a'>\n"
        "<!ATTLIST d bar  NMTOKENS #IMPLIED>\n<!-- " +
        std::string(3000, 'x') + " -->\n";
    const struct {
        const char* encoding;
        bool utf16;  // written with two bytes a character, else the subset is ASCII in it
    } rows[] = {{"ISO-8859-1", false}, {"windows-1252", false}, {"GB2312", false},
                {"Shift_JIS", false},  {"UTF-16", true},        {"UTF-8", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.encoding);
        const std::string text = "<?xml version='1.0' encoding='" + std::string(row.encoding) + "'?>\n<!DOCTYPE d [" +
                                 subset + "]>\n<d bar='a  b'>t</d>\n";
        std::string file = text;
        if (row.utf16) {
            file = "\xFF\xFE";
            for (char c : text) file += std::string{c, '\0'};
        }
        TempDir dir;
        WriteFile(dir / "in.xml", file);
        CXMLDocment read;
        ASSERT_EQ(1, read.Open((dir / "in.xml").c_str())) << Text(read.GetLastError());
        EXPECT_NE(std::string::npos, XmlOf(read).find("<!DOCTYPE d [" + subset + "]>")) << XmlOf(read);

        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(text.c_str())) << Text(doc.GetLastError());
        ASSERT_EQ(1, doc.SaveAs((dir / "first.xml").c_str()));
        CXMLDocment again;
        ASSERT_EQ(1, again.Open((dir / "first.xml").c_str())) << Text(again.GetLastError());
        EXPECT_EQ(XmlOf(doc), XmlOf(again));
        ASSERT_EQ(1, again.SaveAs((dir / "second.xml").c_str()));
        EXPECT_EQ(ReadFile(dir / "first.xml"), ReadFile(dir / "second.xml"));
    }
}

// Where the subset was not kept and libxml2 would write a declaration it
// recovered from in a form that does not parse, the save fails and the old
// file stays: a saved file always opens again.
TEST(WellFormed, ASubsetThatWouldNotReadBackIsNotSaved) {
    const std::string text =
        "<!DOCTYPE d [<!ATTLIST d x IDREF \"4 2\">" + std::string(5000, ' ') + "<!NOTATION m SYSTEM 'm'>]>\n<d/>\n";
    TempDir dir;
    WriteFile(dir / "doc.xml", "<old/>");
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(text.c_str())) << Text(doc.GetLastError());
    if (doc.SaveAs((dir / "doc.xml").c_str())) {
        CXMLDocment again;
        EXPECT_EQ(1, again.Open((dir / "doc.xml").c_str())) << ReadFile(dir / "doc.xml");
    } else {
        EXPECT_EQ("<old/>", ReadFile(dir / "doc.xml"));
    }
}
