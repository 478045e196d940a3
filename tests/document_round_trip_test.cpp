// What the engine keeps of a document between reading and writing it: every
// character of text, the declaration, documents without a root element, and
// files that save back as they were read.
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
using korvan_test::OpenTextOrNewDocument;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::ValueOf;
using korvan_test::WriteFile;
using korvan_test::XmlOf;

namespace {

// ---------------------------------------------------------------------------
// What the engine keeps between reading and writing
// ---------------------------------------------------------------------------

TEST(EngineDocument, EveryCharacterOfTextIsKept) {
    // The text mixes blanks, tabs and line feeds, both between elements and inside them, and has
    // no final line end.
    const char text[] = "<a>\n  <b> x  y </b>\n\t<c/>  \n<d>\t</d></a>";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(text));
    // The one difference allowed is the line feed that the engine adds after the last top-level
    // node.
    EXPECT_EQ(std::string(text) + "\n", XmlOf(doc));
    // Selects the first text child of the root and requires it to be exactly a line feed and two
    // blanks. IsNull gives 0 when the node was found, so a parser that drops layout text fails
    // here.
    EXPECT_EQ(0, doc.SelectSingleNode("/a/text()[1][.='\n  ']").IsNull()) << "whitespace-only text was dropped";
    // The blanks at both ends and the double blank in the middle must survive, so the value is
    // neither trimmed nor collapsed.
    EXPECT_EQ(" x  y ", ValueOf(doc.SelectSingleNode("/a/b")));
    EXPECT_EQ("\t", ValueOf(doc.SelectSingleNode("/a/d")));
}

TEST(EngineDocument, UneditedDocumentSavesBackAsItWasRead) {
    // `saved` is null where the file comes back byte for byte. The other rows
    // are what libxml2 normalises, by XML's rules or by its way of writing:
    // line ends, blanks outside the root element, a byte order mark, quoting
    // and spacing inside tags, empty elements, character references, '>' in
    // text, whitespace in attribute values; and internal entities, which the
    // engine expands on reading.
    struct Row {
        const char* name;
        std::string file;
        const char* saved;
    };
    // Some rows differ only in how a character was spelled. A raw tab in an attribute value is
    // read as a blank, so "a\tb\nc" is saved as "a b c", while a tab given as &#9; stays a tab and
    // is written as a reference again. A carriage return in text also needs its reference, since a
    // raw one would be read back as a line feed.
    const Row rows[] = {
        {"layout and blank text",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b x=\"1\">t</b>\n\t<c/>  \n</a>\n", nullptr},
        {"declaration as written", "<?xml version='1.0' encoding='gb2312'?>\n<a>\n</a>\n", nullptr},
        {"standalone declaration", "<?xml version=\"1.0\" standalone=\"yes\"?>\n<a/>\n", nullptr},
        {"comments, instructions and CDATA",
         "<!-- head -->\n<?pi data?>\n<a><![CDATA[ <x> & ]]><!-- in --><?p q?></a>\n<!-- tail -->\n", nullptr},
        {"document type with internal subset",
         "<!DOCTYPE a [\n<!ELEMENT a (#PCDATA)>\n<!ATTLIST a x CDATA \"d\">\n]>\n<a/>\n", nullptr},
        {"external document type", "<!DOCTYPE a PUBLIC \"-//x//y\" \"a.dtd\">\n<a/>\n", nullptr},
        {"namespaces", "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\"><b xml:lang=\"en\"/></p:a>\n", nullptr},
        {"escapes", "<a x=\"&lt;&amp;&quot;&gt;'\">&lt;&amp;&gt;\"'</a>\n", nullptr},
        {"references for CR and tab in attributes", "<a x=\"&#9;&#13;\">&#13;</a>\n", nullptr},
        {"non-ASCII UTF-8", "<a x=\"\xC3\xA9\">\xE4\xB8\xAD\xF0\x9F\x98\x80</a>\n", nullptr},
        {"CRLF line ends", "<a>\r\n</a>\r\n", "<a>\n</a>\n"},
        {"blank lines between top-level nodes", "<?xml version='1.0'?>\n\n<!-- c -->\n\n<a/>",
         "<?xml version='1.0'?>\n<!-- c -->\n<a/>\n"},
        {"no final line end", "<a/>", "<a/>\n"},
        {"byte order mark", "\xEF\xBB\xBF<a/>\n", "<a/>\n"},
        {"quoting and spacing inside tags", "<a  x = 'q' ></a >\n", "<a x=\"q\"/>\n"},
        {"empty element pair", "<a><b></b></a>\n", "<a><b/></a>\n"},
        {"character references", "<a>&#65;&#x42;&#9;</a>\n", "<a>AB\t</a>\n"},
        {"greater-than in text", "<a>x > y</a>\n", "<a>x &gt; y</a>\n"},
        {"double quote in a single-quoted attribute", "<a x='\"'/>\n", "<a x=\"&quot;\"/>\n"},
        {"whitespace in attribute values", "<a x=\"a\tb\nc\"/>\n", "<a x=\"a b c\"/>\n"},
        {"blanks before the end of the declaration", "<?xml version=\"1.0\" ?>\n<a/>\n",
         "<?xml version=\"1.0\"?>\n<a/>\n"},
        {"internal entity", "<!DOCTYPE a [\n<!ENTITY e \"ent\">\n]>\n<a>&e;</a>\n",
         "<!DOCTYPE a [\n<!ENTITY e \"ent\">\n]>\n<a>ent</a>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        WriteFile(path, row.file);
        CXMLDocment doc;
        ASSERT_EQ(1, doc.Open(path.c_str())) << Text(doc.GetLastError());
        // Taken before Save, so the comparison with the reloaded document further down uses the
        // content as it was loaded.
        const std::string loaded = XmlOf(doc);
        ASSERT_EQ(1, doc.Save());
        const std::string expected = row.saved ? row.saved : row.file;
        EXPECT_EQ(expected, ReadFile(path));
        // GetXML gives UTF-8 text, while Save writes the bytes of the declared encoding. The two
        // are therefore compared only in rows whose input does not contain the word "encoding".
        if (row.file.find("encoding") == std::string::npos) {
            EXPECT_EQ(expected, loaded) << "GetXML and Save differ";
        }
        // The whole listing is compared, so a temporary file left behind by Save would fail the
        // row.
        EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(dir.path()));

        // What was saved reads back to the same document, and saves unchanged.
        CXMLDocment again;
        ASSERT_EQ(1, again.Open(path.c_str()));
        EXPECT_EQ(loaded, XmlOf(again));
        // Normalising must settle after one save. The CRLF row, for example, becomes "<a>\n</a>\n"
        // the first time and has to stay so the second time.
        ASSERT_EQ(1, again.Save());
        EXPECT_EQ(expected, ReadFile(path));
    }
}

// The XPath data model has no node for the XML declaration, but this engine shows it as an
// instruction in front of the other top-level nodes. Code that walks the children of the document
// by position has to allow for it.
TEST(EngineDocument, DeclarationIsTheFirstChildAnInstructionNamedXml) {
    struct Row {
        const char* name;
        const char* text;  // "" for a document started for a missing file
        const char* declaration;
    };
    // The quotes and the standalone part must come back as written. The last row puts a document
    // type right after the declaration, which must still come first.
    const Row rows[] = {
        {"new document", "", "<?xml version='1.0' encoding='gb2312'?>"},
        {"loaded, single quotes", "<?xml version='1.0' encoding='UTF-8'?><a/>",
         "<?xml version='1.0' encoding='UTF-8'?>"},
        {"loaded, double quotes and standalone", "<?xml version=\"1.0\" standalone=\"no\"?>\n<!--c--><a/>",
         "<?xml version=\"1.0\" standalone=\"no\"?>"},
        {"loaded, before a document type", "<?xml version='1.0'?><!DOCTYPE a><a/>", "<?xml version='1.0'?>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DocumentFiles files;
        CXMLDocment doc;
        ASSERT_EQ(1, OpenTextOrNewDocument(doc, row.text, files));
        // Position 1 among all top-level nodes, of whatever kind, so a comment or document type
        // placed before the declaration would be caught.
        CXMLNode first = doc.SelectSingleNode("/node()[1]");
        EXPECT_EQ("xml", NameOf(first));
        CString markup;
        // GetXML on a node gives the markup of that node alone, so no line end follows the
        // declaration here.
        EXPECT_EQ(1, first.GetXML(markup));
        EXPECT_EQ(row.declaration, Text(markup));
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test: 0 means that the text starts with the declaration, and any other result is
        // npos.
        EXPECT_EQ(0, XmlOf(doc).rfind(row.declaration, 0)) << "GetXML does not start with the declaration";
    }

    CXMLDocment withoutDeclaration;
    // A declaration is not made up for text that has none; the first node is then the root element
    // itself.
    ASSERT_EQ(1, withoutDeclaration.OpenXML("<a/>"));
    EXPECT_EQ("a", NameOf(withoutDeclaration.SelectSingleNode("/node()[1]")));
}

TEST(EngineDocument, DocumentWithoutARootElementLoadsSavesAndReloads) {
    struct Row {
        const char* name;
        const char* text;
    };
    // XML itself demands a root element, but the engine accepts these texts because each holds at
    // least one node. Blank input, which holds none, is refused with error 4. The texts end in a
    // line feed, as the engine writes them, so they can be compared unchanged.
    const Row rows[] = {
        {"declaration only", "<?xml version='1.0' encoding='gb2312'?>\n"},
        {"declaration and comment", "<?xml version='1.0'?>\n<!-- nothing yet -->\n"},
        {"comment only", "<!-- c -->\n"},
        {"instruction only", "<?app setting?>\n"},
        {"document type only", "<!DOCTYPE a>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        CXMLDocment fromText;
        ASSERT_EQ(1, fromText.OpenXML(row.text)) << Text(fromText.GetLastError());
        EXPECT_EQ("", Text(fromText.GetLastError()));
        // The root is null although the load succeeded and left no error, so callers must check
        // for a null root even after a result of 1.
        EXPECT_EQ(1, fromText.GetRoot().IsNull());
        EXPECT_EQ(row.text, XmlOf(fromText));
        // The document came from text and has never had a path of its own, so SaveAs supplies one.
        ASSERT_EQ(1, fromText.SaveAs(path.c_str()));
        EXPECT_EQ(row.text, ReadFile(path));
        CXMLDocment fromFile;
        EXPECT_EQ(1, fromFile.Open(path.c_str())) << Text(fromFile.GetLastError());
        EXPECT_EQ(row.text, XmlOf(fromFile));
    }
}

TEST(NonAsciiDocument, RoundTripsThroughFilesAndText) {
    struct Row {
        const char* name;
        std::string text;
    };
    // The texts are UTF-8 in the source, whichever encoding they declare. The second row uses
    // a-umlaut and an emoji, which GB2312 lacks: they go to disk as character references and must
    // be characters again after reading.
    const Row rows[] = {
        {"gb2312, Chinese names and text",
         std::string(kGbDeclaration) +
             "<\xE4\xB9\xA6 \xE5\x90\x8D=\"\xE4\xB8\xAD\xE6\x96\x87\">\n  <\xE7\xAB\xA0>\xE7\xAC\xAC\xE4\xB8\x80 "
             "\xC3\xA9</\xE7\xAB\xA0>\n</\xE4\xB9\xA6>\n"},
        {"gb2312, characters it lacks in text and attributes",
         std::string(kGbDeclaration) +
             "<a x=\"\xC3\xA4\xF0\x9F\x98\x80\">\xC3\xA4 \xF0\x9F\x98\x80 \xE4\xB8\xAD</a>\n"},
        {"UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA4 \xF0\x9F\x98\x80</a>\n"},
        {"no declaration",
         "<\xC3\xA9l\xC3\xA8ve nom=\"\xC3\x89mile\">\xE4\xB8\xAD\xF0\x9F\x98\x80</\xC3\xA9l\xC3\xA8ve>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "doc.xml";
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(row.text.c_str())) << Text(doc.GetLastError());
        // GetXML returns the text in UTF-8 even under a gb2312 declaration, so it can be passed
        // straight back to OpenXML below.
        const std::string xml = XmlOf(doc);
        EXPECT_EQ(row.text, xml);

        CXMLDocment fromText;
        ASSERT_EQ(1, fromText.OpenXML(xml.c_str()));
        EXPECT_EQ(xml, XmlOf(fromText));

        ASSERT_EQ(1, doc.SaveAs(path.c_str()));
        // Kept to be compared with the second save. For the gb2312 rows these bytes differ from
        // row.text, so file has to be compared with file.
        const std::string saved = ReadFile(path);
        CXMLDocment fromFile;
        ASSERT_EQ(1, fromFile.Open(path.c_str())) << Text(fromFile.GetLastError());
        EXPECT_EQ(xml, XmlOf(fromFile));
        // Save takes no path and writes to the file that this object was opened from, replacing
        // the bytes read above.
        ASSERT_EQ(1, fromFile.Save());
        EXPECT_EQ(saved, ReadFile(path)) << "a second save wrote different bytes";
    }
}

}  // namespace
