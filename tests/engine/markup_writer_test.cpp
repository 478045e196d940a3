// The engine's markup writer gives libxml2's bytes for every document it
// writes: documents as the parser builds them, trees only the API builds,
// and sizes that cross its buffers.
#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <string>

#include "engine/parse/Parse.h"
#include "engine/tree/Tree.h"
#include "engine/write/MarkupWriter.h"
#include "support/MarkupDifferential.h"

namespace engine = korvan::engine;
using engine::MarkupWritten;
using korvan_test::MarkupDifference;

namespace {

// One row of a test table: the document as XML text, and a name that SCOPED_TRACE adds to failure
// messages, so that a mismatch can be traced to its row.
struct Case {
    const char* name;
    std::string xml;
};

// A parse failure is only recorded here, because ASSERT cannot be used in a function that returns
// a value. The caller gets whatever document the outcome holds, so it must check for null before
// it reads the tree.
engine::OwnedDoc Parsed(const std::string& xml) {
    engine::ParseOutcome outcome = engine::ParseText(xml.data(), xml.size());
    EXPECT_TRUE(outcome.parsed) << xml;
    return std::move(outcome.doc);
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// What the writer writes for `doc` into a string.
std::string Written(xmlDocPtr doc) {
    std::string text;
    return engine::WriteMarkup(doc, text) == MarkupWritten::kDone ? text : "<not written>";
}

// libxml2's per-thread setting, as a host sets it (deprecated from 2.14,
// which offers save options in its place; hosts still set it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void SetSaveNoEmptyTags(int value) { xmlSaveNoEmptyTags = value; }
#pragma GCC diagnostic pop

TEST(MarkupWriter, WritesParsedDocumentsAsLibxml2Does) {
    // The parser settles some things before the writer sees them. A literal CR LF becomes a single
    // LF, so a carriage return reaches the tree only through a character reference. In the CDATA
    // row, the sections after the empty one arrive as "a]]" and ">b", split just where joining
    // them would form the end mark.
    const Case cases[] = {
        {"empty root", "<r/>"},
        {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>t</r>"},
        {"legacy declaration", "<?xml version='1.0' encoding='gb2312'?><r a='1'>t</r>"},
        {"standalone", "<?xml version=\"1.0\" standalone=\"yes\"?><r/>"},
        {"text escapes", "<r>a &lt; b &gt; c &amp; d \" ' &#13; &#9;\n&#10;x</r>"},
        {"attribute escapes", "<r a=\"&lt;&gt;&amp;&quot;'&#9;&#10;&#13;x\" b='\"' c='' d=' sp  aced '/>"},
        {"non-ASCII", "<r \xc3\xa4=\"\xc3\xbc \xe6\x97\xa5\">\xe6\x97\xa5\xe6\x9c\xac gr\xc3\xb6\xc3\x9f\xc3\xa9r</r>"},
        {"Chinese",
         "<?xml version='1.0' encoding='gb2312'?><\xe6\x96\x87 a='\xe4\xb8\xad'>\xe4\xb8\xad\xe6\x96\x87 "
         "x<!--\xe6\x96\x87-->"
         "<?p \xe6\x96\x87?><![CDATA[\xe4\xb8\xad]]>a\xe4\xb8\xad</\xe6\x96\x87>"},
        {"Latin-1", "<r a='\xc3\xa9'>\xc3\xbc \xc3\x9f<\xc3\xa9/></r>"},
        {"non-ASCII names",
         "<gr\xc3\xb6\xc3\x9f\xc3\xa9><\xe6\x97\xa5 \xe6\x9c\xac='x'/></gr\xc3\xb6\xc3\x9f\xc3\xa9>"},
        {"outside the BMP", "<r a='&#x1F600;'>&#x1F600;\xf0\x9f\x98\x80</r>"},
        {"namespaces",
         "<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:a=\"1\" b=\"2\"><p:c xmlns:q='u\"v' q:x='y'/><d/>"
         "<e xmlns=''/></p:r>"},
        {"xml prefix",
         "<r xml:lang=\"en\" xml:space=\"preserve\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>"},
        {"comments and instructions",
         "<!--top--><?pi?><?pi data  more ?><r><!----><!-- c - d --><?x y?></r><!--after--><?end?>"},
        {"CDATA", "<r><![CDATA[]]><![CDATA[a]]]]><![CDATA[>b]]><![CDATA[<&>\r\n]]>x<![CDATA[]]]]]></r>"},
        {"mixed and nested", "<a>1<b>2<c>3<d/>4</c>5</b>6<e><f><g/></f></e>7</a>"},
        {"whitespace", "<r>\n  <a> </a>\n\t<b>\r\n</b>\n</r>"},
        {"entities replaced", "<r a='&amp;&lt;&gt;&apos;&quot;'>&amp;&lt;&gt;&apos;&quot;</r>"},
        {"many attributes", "<r a='1' b='2' c='3' d='4' e='5' f='6' g='7' h='8' i='9' j='10'/>"},
        {"markup characters in text", "<r>]]&gt; ]] &gt; ?&gt; --&gt;</r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::OwnedDoc doc = Parsed(c.xml);
        ASSERT_NE(nullptr, doc);
        // Starts at the opposite of the expected value, so a helper that never sets it fails the
        // test. Equal bytes alone would not show that the engine's writer produced them.
        bool covered = false;
        EXPECT_EQ("", MarkupDifference(doc.get(), &covered));
        EXPECT_TRUE(covered);
    }
}

// A namespace name with a double quote, which libxml2 2.9 writes in single
// quotes and later releases as an attribute value: 2.9's bytes on every
// version.
TEST(MarkupWriter, WritesNamespaceNamesAs29Does) {
    engine::OwnedDoc doc = Parsed("<p:c xmlns:p='urn:p' xmlns:q='u\"v' xmlns:r=\"a'b\" q:x='y'/>");
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ("<p:c xmlns:p=\"urn:p\" xmlns:q='u\"v' xmlns:r=\"a'b\" q:x=\"y\"/>\n", Written(doc.get()));
    EXPECT_EQ("", MarkupDifference(doc.get()));
}

// A document type with its internal subset as read, or with none, as
// libxml2 writes it with the subset's text in place of its declarations.
TEST(MarkupWriter, WritesDocumentTypesAsLibxml2Does) {
    const Case cases[] = {
        {"bare", "<!DOCTYPE r><r/>"},
        {"external", "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>"},
        {"public", "<!DOCTYPE r PUBLIC \"-//K//r\" 'r \"1\".dtd'><r/>"},
        {"empty subset", "<!DOCTYPE r []><r/>"},
        {"internal subset", "<!DOCTYPE r [<!ENTITY e 'x'><!ATTLIST r a CDATA 'd'>]><r>&e;</r>"},
        {"subset on lines", "<!DOCTYPE r [\r\n  <!ELEMENT r ANY>\n  <!-- c -->\n]>\n<r/>"},
        {"external and internal", "<!DOCTYPE r SYSTEM 'r.dtd' [<!NOTATION n SYSTEM 'n'><!ENTITY % p ''>]><r/>"},
        {"after a comment", "<!--c--><!DOCTYPE r [<!ELEMENT r ANY>]><r/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::OwnedDoc doc = Parsed(c.xml);
        ASSERT_NE(nullptr, doc);
        bool covered = false;
        EXPECT_EQ("", MarkupDifference(doc.get(), &covered));
        EXPECT_TRUE(covered);
    }
}

// A subset that has only its declarations, not the text they were read
// from (one the API built), is libxml2's to write.
TEST(MarkupWriter, LeavesSubsetsOfDeclarationsToLibxml2) {
    engine::OwnedDoc doc(xmlNewDoc(X("1.0")));
    xmlCreateIntSubset(doc.get(), X("r"), nullptr, nullptr);
    xmlAddDocEntity(doc.get(), X("e"), XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, X("x"));
    xmlDocSetRootElement(doc.get(), xmlNewDocNode(doc.get(), nullptr, X("r"), nullptr));
    bool covered = true;
    EXPECT_EQ("", MarkupDifference(doc.get(), &covered));
    EXPECT_FALSE(covered);
}

// Every node of the parsed documents on its own, as libxml2 writes one: in
// a document read from text, which records no encoding, an attribute
// value's characters beyond ASCII as references.
TEST(MarkupWriter, WritesEachNodeAsLibxml2Does) {
    const char* const documents[] = {
        "<p:r xmlns:p='urn:p' xmlns='urn:d' p:a='1' b='\xc3\xa9 &lt;&amp;>\"'>t \xe6\x97\xa5 &amp;<!--c--><?p d?>"
        "<![CDATA[x]]><e xmlns='' f='\xf0\x9f\x98\x80'/></p:r>",
        "<!DOCTYPE r [<!ENTITY e 'x'>]><r a='&e;\xc3\xbc'>&e;<s xml:lang='de'>\xc3\xa4</s></r>",
    };
    for (const char* xml : documents) {
        SCOPED_TRACE(xml);
        engine::OwnedDoc doc = Parsed(xml);
        ASSERT_NE(nullptr, doc);
        engine::WalkSiblings(doc->children, engine::Reach::kAttributesToo, [&](xmlNodePtr n, int) {
            if (n->type != XML_DTD_NODE) {
                EXPECT_EQ("", korvan_test::NodeMarkupDifference(n));
            }
            return n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE ? engine::Step::kSkip
                                                                             : engine::Step::kEnter;
        });
    }
    // The first one's root, whatever libxml2 writes.
    engine::OwnedDoc doc = Parsed(documents[0]);
    std::string text;
    ASSERT_EQ(MarkupWritten::kDone, engine::WriteNodeMarkup(xmlDocGetRootElement(doc.get()), text));
    EXPECT_EQ(
        "<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:a=\"1\" b=\"&#xE9; &lt;&amp;&gt;&quot;\">t \xe6\x97\xa5 &amp;"
        "<!--c--><?p d?><![CDATA[x]]><e xmlns=\"\" f=\"&#x1F600;\"/></p:r>",
        text);
}

// What only the API builds: a document with no encoding, text written
// unescaped, nodes without content, entity references (also in an
// attribute value), namespace names with quotes, bytes that are not UTF-8,
// and a text node at the top.
TEST(MarkupWriter, WritesBuiltTreesAsLibxml2Does) {
    engine::OwnedDoc doc(xmlNewDoc(X("1.0")));
    xmlNodePtr d = reinterpret_cast<xmlNodePtr>(doc.get());
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, X("root"), nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlNewProp(root, X("plain"), X("\xc3\xa4 <&>\"\t\n\r"));
    xmlNodePtr raw = xmlNewDocText(doc.get(), X("<raw & unescaped>"));
    raw->name = xmlStringTextNoenc;
    xmlAddChild(root, raw);
    xmlAddChild(root, xmlNewDocComment(doc.get(), nullptr));
    xmlAddChild(root, xmlNewDocPI(doc.get(), X("empty"), nullptr));
    xmlAddChild(root, xmlNewDocPI(doc.get(), X("full"), X("")));
    xmlAddChild(root, xmlNewCDataBlock(doc.get(), X("a]]>b]]]>c]]"), 12));
    xmlAddChild(root, xmlNewCDataBlock(doc.get(), nullptr, 0));
    xmlAddChild(root, xmlNewReference(doc.get(), X("&ent;")));
    auto* withReference = reinterpret_cast<xmlNodePtr>(xmlNewProp(root, X("refs"), X("a")));
    xmlAddChild(withReference, xmlNewReference(doc.get(), X("e")));
    xmlAddChild(withReference, xmlNewDocText(doc.get(), X("b\"")));
    xmlNodePtr child = xmlNewChild(root, nullptr, X("child"), nullptr);
    xmlNewNs(child, X("u\"v'w"), X("both"));
    xmlNewNs(child, X("only\"double"), X("dq"));
    xmlNewNs(child, nullptr, X("nohref"));
    xmlNewNs(child, X("urn:default"), nullptr);
    xmlNsPtr prefixed = xmlNewNs(child, X("urn:p"), X("p"));
    xmlSetNsProp(child, prefixed, X("at"), X("v"));
    xmlAddChild(child, xmlNewDocText(doc.get(), X("bad \xff\xfe utf-8 \x01 control")));
    xmlNodePtr element = xmlNewChild(child, prefixed, X("el"), nullptr);
    xmlNewProp(element, X("bad"), X("\xc3"));
    xmlAddChild(d, xmlNewDocText(doc.get(), X("top text")));
    xmlAddChild(d, xmlNewDocComment(doc.get(), X("top comment")));

    bool covered = false;
    EXPECT_EQ("", MarkupDifference(doc.get(), &covered));
    EXPECT_TRUE(covered);
    // libxml2 from 2.13 writes the namespace names, and from 2.15 the control
    // character, otherwise; the writer keeps 2.9's bytes on every version.
    EXPECT_EQ(
        "<root plain=\"\xC3\xA4 &lt;&amp;&gt;&quot;&#9;&#10;&#13;\" refs=\"a&e;b&quot;\"><raw & unescaped><?empty?>"
        "<?full ?><![CDATA[a]]]]><![CDATA[>b]]]]]><![CDATA[>c]]]]><![CDATA[]]>&ent;<child xmlns:both=\"u&quot;v'w\" "
        "xmlns:dq='only\"double' xmlns=\"urn:default\" xmlns:p=\"urn:p\" p:at=\"v\">bad \xFF\xFE utf-8 \x01 control"
        "<p:el bad=\"\xC3\"/></child></root>\ntop text\n<!--top comment-->\n",
        Written(doc.get()));

    // libxml2's per-thread setting for empty elements changes the rules.
    SetSaveNoEmptyTags(1);
    EXPECT_EQ("", MarkupDifference(doc.get(), &covered));
    EXPECT_FALSE(covered);
    SetSaveNoEmptyTags(0);
}

// Pieces below, at and beyond the writer's buffers, and a document larger
// than its steps of growth.
TEST(MarkupWriter, CrossesItsBuffersAsLibxml2Does) {
    for (size_t big : {size_t{100}, size_t{64 * 1024 - 7}, size_t{64 * 1024}, size_t{300 * 1024}}) {
        SCOPED_TRACE(big);
        std::string xml = "<r>";
        // Thousands of short pieces, over 100 KB in total, fill the buffers gradually, while the
        // large elements after them arrive as single long runs.
        for (int i = 0; i < 3000; ++i)
            xml += "<item id=\"i" + std::to_string(i) + "\" note='a&amp;b'>text " + std::to_string(i) + " &lt;</item>";
        xml += "<big>" + std::string(big, 'x') + "</big><big a='" + std::string(big, 'y') + "'/>";
        xml += "<big><![CDATA[" + std::string(big, 'z') + "]]></big>";
        // Each turn adds 7 bytes, so the length is the first multiple of 7 not below big: 105 for
        // 100. Counted from the start of the string, 64 * 1024 leaves a remainder of 2, which
        // falls inside a character.
        std::string chinese;  // three bytes a character, so that the buffers end inside characters
        while (chinese.size() < big) chinese += "\xe4\xb8\xad\xe6\x96\x87x";
        xml += "<big a='" + chinese + "'>" + chinese + "</big></r>";
        engine::OwnedDoc doc = Parsed(xml);
        ASSERT_NE(nullptr, doc);
        EXPECT_EQ("", MarkupDifference(doc.get()));
    }
}

// A piece that ends in a Japanese character, where a converter to
// ISO-2022-JP has shifted away from ASCII, before a piece all ASCII.
TEST(MarkupWriter, KeepsTheConverterStateFromPieceToPiece) {
    // 65533 letters and one three-byte character make exactly 64 * 1024 bytes of text, so a piece
    // of that size ends right after the character.
    engine::OwnedDoc doc =
        Parsed("<r>" + std::string(64 * 1024 - 3, 'x') + "\xe4\xb8\xad" + std::string(70000, 'y') + "</r>");
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ("", MarkupDifference(doc.get()));
}

// An output callback reports failure with a negative result; this one accepts nothing, from the
// first call on.
int Refuse(void*, const char*, int) { return -1; }

TEST(MarkupWriter, SaysWhenTheCallbackFails) {
    engine::OwnedDoc doc = Parsed("<r>" + std::string(100 * 1024, 'x') + "</r>");
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(MarkupWritten::kWriteFailed, engine::WriteMarkup(doc.get(), nullptr, &Refuse, nullptr));
    // The smallest document has to report the failure as well, even if its bytes reach the
    // callback only when the output is finished, and here with an encoding named.
    engine::OwnedDoc small = Parsed("<r/>");
    EXPECT_EQ(MarkupWritten::kWriteFailed, engine::WriteMarkup(small.get(), "GB2312", &Refuse, nullptr));
}

}  // namespace
