// Saving a document: which file Save and SaveAs write, and the bytes they
// write in the encoding the document declares.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Korvan.h"
#include "support/DocumentFiles.h"
#include "support/TreeHelpers.h"

using korvan_test::DocumentFiles;
using korvan_test::kGbDeclaration;
using korvan_test::ListDir;
using korvan_test::NameOf;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::ValueOf;
using korvan_test::WriteFile;
using korvan_test::XmlOf;

namespace {

// ---------------------------------------------------------------------------
// Save and SaveAs
// ---------------------------------------------------------------------------

TEST(DocumentSave, SaveAsWritesElsewhereAndSaveStillWritesTheOpenedFile) {
    // Open ties the document to files.good, and OpenXML then swaps the content without changing
    // that path. SaveAs writes files.other, and the good file must still hold its original bytes.
    DocumentFiles files;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open(files.good.c_str()));
    ASSERT_EQ(1, doc.OpenXML("<first/>"));
    EXPECT_EQ(1, doc.SaveAs(files.other.c_str()));
    EXPECT_EQ("<first/>\n", ReadFile(files.other));
    EXPECT_EQ("<?xml version='1.0' encoding='gb2312'?>\n<root>good</root>\n", ReadFile(files.good));

    // New content tells the two targets apart. Save must put it in the opened file, not in the
    // last SaveAs target, which keeps the first text.
    ASSERT_EQ(1, doc.OpenXML("<second/>"));
    EXPECT_EQ(1, doc.Save());
    EXPECT_EQ("<second/>\n", ReadFile(files.good));
    EXPECT_EQ("<first/>\n", ReadFile(files.other));
}

// The expected file has no declaration, because the gb2312 declaration of the opened file goes
// with the content that OpenXML replaces.
TEST(DocumentSave, OpenXMLReplacesTheContentOfTheOpenedFile) {
    DocumentFiles files;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open(files.good.c_str()));
    ASSERT_EQ(1, doc.OpenXML("<replaced>text</replaced>"));
    EXPECT_EQ(1, doc.Save());
    EXPECT_EQ("<replaced>text</replaced>\n", ReadFile(files.good));
}

// Each row puts its declaration before the same body, saves, compares the whole file byte for
// byte, then reads it into a second document, which must give the same XML as the first.
TEST(EngineDocument, SaveWritesTheDeclaredEncoding) {
    // e-acute (in GB2312 and Latin-1), a Chinese character (GB2312 only) and
    // a-umlaut (Latin-1 only); what an encoding lacks becomes a reference.
    const std::string body = "<a x=\"\xC3\xA9\">\xC3\xA9\xE4\xB8\xAD\xC3\xA4</a>\n";
    // Builds the expected UTF-16 file: the byte order mark FF FE, then each code unit with its low
    // byte first, so U+4E2D becomes 2D 4E.
    auto utf16le = [](const std::u16string& s) {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : s) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return bytes;
    };
    struct Row {
        const char* name;
        std::string declaration;
        std::string file;
    };
    // A reference holds the decimal code point: a-umlaut is U+00E4, so &#228;, and the Chinese
    // character is U+4E2D, so &#20013;. GB2312 writes e-acute as the two bytes A8 A6, where
    // Latin-1 needs the single byte E9.
    const Row rows[] = {
        {"gb2312", "<?xml version='1.0' encoding='gb2312'?>\n",
         "<?xml version='1.0' encoding='gb2312'?>\n<a x=\"\xA8\xA6\">\xA8\xA6\xD6\xD0&#228;</a>\n"},
        {"GB2312 in capitals", "<?xml version='1.0' encoding='GB2312'?>\n",
         "<?xml version='1.0' encoding='GB2312'?>\n<a x=\"\xA8\xA6\">\xA8\xA6\xD6\xD0&#228;</a>\n"},
        {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?>\n",
         "<?xml version='1.0' encoding='ISO-8859-1'?>\n<a x=\"\xE9\">\xE9&#20013;\xE4</a>\n"},
        {"US-ASCII", "<?xml version='1.0' encoding='US-ASCII'?>\n",
         "<?xml version='1.0' encoding='US-ASCII'?>\n<a x=\"&#233;\">&#233;&#20013;&#228;</a>\n"},
        {"UTF-8", "<?xml version='1.0' encoding='UTF-8'?>\n", "<?xml version='1.0' encoding='UTF-8'?>\n" + body},
        {"declaration without an encoding", "<?xml version='1.0'?>\n", "<?xml version='1.0'?>\n" + body},
        {"no declaration", "", body},
        {"UTF-16", "<?xml version='1.0' encoding='UTF-16'?>\n",
         utf16le(u"<?xml version='1.0' encoding='UTF-16'?>\n<a x=\"\u00E9\">\u00E9\u4E2D\u00E4</a>\n")},
    };
    // A failed ASSERT leaves the whole test, so the rows after it do not run; the trace names the
    // row that failed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        CXMLDocment doc;
        // The text passed in is UTF-8 whatever encoding its declaration names; the declaration
        // decides the bytes only when the file is written.
        ASSERT_EQ(1, doc.OpenXML((row.declaration + body).c_str()));
        ASSERT_EQ(1, doc.SaveAs(path.c_str()));
        EXPECT_EQ(row.file, ReadFile(path));
        CXMLDocment back;
        ASSERT_EQ(1, back.Open(path.c_str())) << Text(back.GetLastError());
        EXPECT_EQ(XmlOf(doc), XmlOf(back));
    }
}

// Names must be converted as well as values and text: the three bytes E6 96 87 of the element name
// become the two bytes CE C4 in both its start and end tag.
TEST(NonAsciiDocument, Gb2312DocumentIsWrittenAsGb2312Bytes) {
    TempDir dir;
    const std::string path = dir / "zh.xml";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML((std::string(kGbDeclaration) + "<\xE6\x96\x87 \xE5\x90\x8D=\"\xE4\xB8\xAD\">\xE4\xB8\xAD"
                                                            "\xE6\x96\x87</\xE6\x96\x87>")
                                 .c_str()));
    ASSERT_EQ(1, doc.SaveAs(path.c_str()));
    EXPECT_EQ(std::string(kGbDeclaration) + "<\xCE\xC4 \xC3\xFB=\"\xD6\xD0\">\xD6\xD0\xCE\xC4</\xCE\xC4>\n",
              ReadFile(path));

    // Reading goes the other way: names and values come back as UTF-8, not as the GB2312 bytes in
    // the file.
    CXMLDocment back;
    ASSERT_EQ(1, back.Open(path.c_str()));
    EXPECT_EQ("\xE6\x96\x87", NameOf(back.GetRoot()));
    EXPECT_EQ("\xE4\xB8\xAD\xE6\x96\x87", ValueOf(back.GetRoot()));
    EXPECT_EQ(XmlOf(doc), XmlOf(back));
}

TEST(NonAsciiDocument, CharacterGb2312LacksIsWrittenAsAReference) {
    struct Row {
        const char* name;
        const char* utf8;
        const char* onDisk;
    };
    // The emoji is U+1F600, which gives one reference, &#128512;, and not one for each half of a
    // surrogate pair.
    const Row rows[] = {
        {"a-umlaut", "\xC3\xA4", "&#228;"},
        {"emoji", "\xF0\x9F\x98\x80", "&#128512;"},
        {"euro sign", "\xE2\x82\xAC", "&#8364;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        const std::string text = std::string(kGbDeclaration) + "<a x=\"" + row.utf8 + "\">" + row.utf8 + "</a>\n";
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(text.c_str()));
        ASSERT_EQ(1, doc.SaveAs(path.c_str()));
        EXPECT_EQ(std::string(kGbDeclaration) + "<a x=\"" + row.onDisk + "\">" + row.onDisk + "</a>\n", ReadFile(path));
        CXMLDocment back;
        ASSERT_EQ(1, back.Open(path.c_str()));
        EXPECT_EQ(row.utf8, ValueOf(back.GetRoot()));
        // The reread document must show the character itself, in the attribute too, so the
        // reference exists only in the file.
        EXPECT_EQ(text, XmlOf(back));
    }
}

TEST(NonAsciiDocument, SaveFailsWhereGb2312CannotHoldACharacterAndNoReferenceExists) {
    // a-umlaut, which GB2312 lacks, where XML has no character reference.
    struct Row {
        const char* name;
        const char* body;
        bool mustFail;  // otherwise the file must read back to the same document
    };
    // In these places a reference would not be read as one: in a comment, &#228; would come back
    // as six literal characters. CDATA has the same limit inside the section, but a writer can
    // close the section and put the reference outside it, so that row accepts either a refusal or
    // a faithful file.
    const Row rows[] = {
        {"element name", "<a\xC3\xA4/>", true},
        {"attribute name", "<a b\xC3\xA4=\"1\"/>", true},
        {"namespace prefix", "<p\xC3\xA4:a xmlns:p\xC3\xA4=\"urn:x\"/>", true},
        {"comment", "<a><!--\xC3\xA4--></a>", true},
        {"top-level comment", "<!--\xC3\xA4-->\n<a/>", true},
        {"instruction data", "<a><?p \xC3\xA4?></a>", true},
        {"instruction target", "<a><?p\xC3\xA4 x?></a>", true},
        {"document type name", "<!DOCTYPE a\xC3\xA4><a/>", true},
        {"document type system literal", "<!DOCTYPE a SYSTEM \"f\xC3\xA4.dtd\"><a/>", true},
        {"element declaration", "<!DOCTYPE a [<!ELEMENT a (b\xC3\xA4)*>]><a/>", true},
        {"attribute declaration", "<!DOCTYPE a [<!ATTLIST a x\xC3\xA4 CDATA #IMPLIED>]><a/>", true},
        {"attribute enumeration", "<!DOCTYPE a [<!ATTLIST a x (p|q\xC3\xA4) 'p'>]><a/>", true},
        {"entity name", "<!DOCTYPE a [<!ENTITY e\xC3\xA4 'x'>]><a/>", true},
        {"notation", "<!DOCTYPE a [<!NOTATION n\xC3\xA4 SYSTEM 'x'>]><a/>", true},
        // libxml2 keeps the first of two declarations of one entity; the
        // second is still the document's.
        {"reference in a repeated entity declaration", "<!DOCTYPE a [<!ENTITY e 'x'><!ENTITY e '&f\xC3\xA4;'>]><a/>",
         true},
        {"CDATA section", "<a><![CDATA[\xC3\xA4]]></a>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        const char old[] = "old content, which must survive";
        // The target exists before the save, so a refused save can be seen to leave its bytes
        // alone.
        WriteFile(path, old);
        CXMLDocment doc;
        // Parsing has to succeed first, so that a refusal can only come from the save.
        ASSERT_EQ(1, doc.OpenXML((std::string(kGbDeclaration) + row.body).c_str())) << Text(doc.GetLastError());
        int saved = doc.SaveAs(path.c_str());
        // Checked for both outcomes, and before the UTF-8 save below touches the directory.
        EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(dir.path())) << "a temporary file was left";
        // A mustFail row that saves anyway also comes here and fails on the return value; the
        // CDATA row comes here only when its save was refused.
        if (row.mustFail || saved == 0) {
            EXPECT_EQ(0, saved);
            EXPECT_EQ(old, ReadFile(path));
        } else {
            CXMLDocment back;
            ASSERT_EQ(1, back.Open(path.c_str()));
            EXPECT_EQ(XmlOf(doc), XmlOf(back));
        }
        // The same document saves in UTF-8 once its declaration says so.
        CXMLDocment utf8;
        // Only the declaration differs, which shows that the encoding, not the body, caused the
        // refusal. This save goes to the same path, over whatever the first one left there.
        ASSERT_EQ(1, utf8.OpenXML((std::string("<?xml version='1.0' encoding='UTF-8'?>") + row.body).c_str()));
        EXPECT_EQ(1, utf8.SaveAs(path.c_str()));
    }
}

}  // namespace
