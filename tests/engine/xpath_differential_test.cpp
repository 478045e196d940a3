// Every XPath answer the library gives, against libxml2's own evaluation of
// the same expression over the same tree, node for node and in the same
// order: SelectNodes (every node of the list, and its elements through
// GetCount and GetItem and through Next), SelectSingleNode, GetChild from
// nodes of every kind, and GetChilds. The expressions cover every axis, node
// test, kind of predicate, union, set comparison and function family
// (support/XPathCases.h); the documents are small trees made to part
// document orders, the fixtures, the fuzz corpora, the W3C suite's documents
// and a sample of the XML files the system's packages brought, each also
// after random edits, since what the engine keeps of the document order
// outlives edits, and each also with the engine's memos of earlier answers
// turned off. The budget may refuse an expression; it may never change an
// answer.
//
// The test command checks a sample, the same on every run;
// KORVAN_XPATH_SWEEP=full checks every document, before a release.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/FaultInjection.h"
#include "support/XPathCases.h"
#include "support/XPathDifferential.h"

using namespace korvan_test::xpath;

namespace {

bool FullSweep() {
    const char* sweep = std::getenv("KORVAN_XPATH_SWEEP");
    return sweep && std::string(sweep) == "full";
}
// A bounded count in the test command's sample; everything in a full sweep.
size_t Bounded(size_t count) { return FullSweep() ? 0 : count; }

// Differences found over a run, the first few of them spelled out.
class Findings {
public:
    void Add(const std::string& where, const std::string& expression, const std::string& difference) {
        if (difference.empty()) return;
        if (++m_count <= 12) m_text += "\n" + where + "\n  " + expression + "\n  " + difference;
    }
    void Tell(const Tally& tally, long documents, const char* what) {
        std::printf(
            "%s: %ld documents, %ld answers as libxml2's, %ld refused by the budget, %ld beyond libxml2's "
            "allowance\n",
            what, documents, tally.compared, tally.refused, tally.costly);
        EXPECT_EQ(0, m_count) << m_count << " answers differ from libxml2's:" << m_text;
    }

private:
    long m_count = 0;
    std::string m_text;
};

// Every expression of the tables asked of the open `doc`, and GetChilds of
// every context; false when the document cannot be compared.
bool CheckOpen(CXMLDocment& doc, const std::string& where, Findings& findings, Tally& tally) {
    DocumentCheck check(doc);
    if (!check.Usable()) return false;
    const Vocabulary words = VocabularyOf(check.order());
    for (const std::string& expression : DocumentExpressions()) {
        std::string filled = Fill(expression, words);
        findings.Add(where, filled, check.Select(filled));
    }
    for (CXMLNode context : ContextsOf(doc)) {
        // The child lists of elements and of the document (its DTD among
        // them); an attribute's holds its value's text, which XPath leaves out.
        xmlElementType kind = RawNode(context)->type;
        if (kind == XML_ELEMENT_NODE || kind == XML_DOCUMENT_NODE)
            findings.Add(where, "GetChilds", check.GetChilds(context));
        for (const std::string& expression : NodeExpressions()) {
            std::string filled = Fill(expression, words);
            findings.Add(where, filled, check.GetChild(context, filled));
        }
    }
    tally.Add(check.tally());
    return true;
}

// The same after each of a few rounds of random edits, with the answers of
// the unedited document asked first, so that the engine has taken the
// document order before the edits.
void CheckEdited(CXMLDocment& doc, const std::string& where, unsigned seed, Findings& findings, Tally& tally) {
    if (!CheckOpen(doc, where, findings, tally)) return;
    std::mt19937 random(seed);
    for (int round = 1; round <= 3; ++round) {
        Vocabulary words;
        {
            DocumentCheck check(doc);
            words = VocabularyOf(check.order());
        }
        EditAtRandom(doc, random, 4 * round, words);
        CheckOpen(doc, where + " after edit round " + std::to_string(round), findings, tally);
    }
}

// Small trees whose document order libxml2's shortcuts get wrong or that
// hold every kind of node: character data after an element with content,
// attributes of the elements inside, instructions and comments at the top,
// namespaces, IDs, entities, CDATA and adjacent text nodes, and an element
// that an entity's text leaves bound to no namespace (libxml2 2.9 gives it a
// declaration without a URI).
const char* const kSmallTrees[] = {
    "<r><a><b/></a><!--c--></r>",
    "<r><a><b/></a>t<x/></r>",
    "<r><a><b/><b2/></a>t<a><b/></a>u</r>",
    "<r><a><b x='1'/></a><?p?><a><b y='2'/></a>u<a/>v</r>",
    "<r><a><b><c/></b>t1</a>t2<a>t3<b/>t4</a><!--t5--></r>",
    "<!--before--><?top?><r a='1' b='2'><!--c--><e a='3'>t<f/>u</e>v<![CDATA[w]]><e/></r><!--after--><?end?>",
    "<r xmlns='urn:d' xmlns:p='urn:p'><p:a p:x='1'><b xmlns=''/></p:a>t<a/><p:b/></r>",
    ("<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED><!ENTITY w 'word'>]><r><e id='v'>&w;</e><e id='x'>t</e>"
     "<e id='y' xml:id='z'/><g xml:id='v'/></r>"),
    "<!DOCTYPE r [<!ENTITY e '<a><b/></a>t'>]><r>&e;<c/>&e;</r>",
    "<!DOCTYPE r [<!ENTITY e 'e<c/>t'>]><r xmlns:p='urn:p'><a xmlns='urn:d'>&e;</a></r>",
    "<r>a<![CDATA[b]]>c<!--d-->e<?f g?>h<i/>j</r>",
    "<a><a><a><a/>1</a>2</a>3<a><a/>4</a>5</a>",
    "<r><s><t><u/></t></s><s><t/></s><s/>x<s><t><u/>y</t>z</s></r>",
    "<r xml:lang='en'><a xml:lang='de'>t</a><b/></r>",
};

TEST(XPathDifferential, SmallTrees) {
    Findings findings;
    Tally tally;
    long documents = 0;
    for (const char* xml : kSmallTrees) {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(xml)) << xml;
        if (CheckOpen(doc, xml, findings, tally)) ++documents;
        CXMLDocment edited;
        ASSERT_EQ(1, edited.OpenXML(xml)) << xml;
        CheckEdited(edited, xml, 22, findings, tally);
    }
    findings.Tell(tally, documents, "small trees");
}

// Opens every file of `paths` it can and compares them; with `editSeed`,
// also an edited copy of every `editEvery`-th.
void CheckFiles(const std::vector<std::string>& paths, const char* what, size_t editEvery = 0) {
    Findings findings;
    Tally tally;
    long documents = 0;
    size_t opened = 0;
    for (const std::string& path : paths) {
        CXMLDocment doc;
        if (doc.Open(path.c_str()) != 1) continue;
        if (!CheckOpen(doc, path, findings, tally)) continue;
        ++documents;
        if (editEvery && opened++ % editEvery == 0) {
            CXMLDocment edited;
            if (edited.Open(path.c_str()) == 1)
                CheckEdited(edited, path, static_cast<unsigned>(opened), findings, tally);
        }
    }
    findings.Tell(tally, documents, what);
}

std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> files;
    FindFiles(folder, {""}, 1 << 30, files);
    return files;
}

TEST(XPathDifferential, Fixtures) {
    std::vector<std::string> files = FilesUnder(KORVAN_TESTS_DIR "/fixtures");
    ASSERT_FALSE(files.empty());
    CheckFiles(files, "fixtures", 1);
}

TEST(XPathDifferential, FuzzCorpora) {
    CheckFiles(FilesUnder(KORVAN_TESTS_DIR "/fuzz/corpus/roundtrip"), "fuzz corpus", 2);
}

TEST(XPathDifferential, ConformanceSuite) {
    std::vector<std::string> files;
    FindFiles(KORVAN_CONFORMANCE_SUITE, {".xml"}, 1 << 20, files);
    if (files.empty()) GTEST_SKIP() << "the conformance suite is not in " KORVAN_CONFORMANCE_SUITE;
    std::vector<std::string> documents;
    for (const std::string& file : files)
        if (file.find("/out/") == std::string::npos) documents.push_back(file);
    CheckFiles(Sample(documents, Bounded(300), 22), "conformance suite", 10);
}

// The system's own files: in the test command a sample of those up to
// 256 kB, two at most of each folder; in a full sweep every one up to 4 MB.
// A machine that lacks a file samples among the others; the test command
// installs packages that bring a few kinds (scripts/test.sh).
TEST(XPathDifferential, SystemFiles) {
    std::vector<std::string> files = SystemXmlFiles(FullSweep() ? 4 << 20 : 256 << 10);
    if (files.empty()) GTEST_SKIP() << "no XML files under /etc and /usr/share";
    if (!FullSweep()) files = Sample(FewPerFolder(files, 2, 22), 40, 22);
    CheckFiles(files, "system files", 8);
}

// Edits enough to have the engine take the document order again, checked
// on the way past that point.
TEST(XPathDifferential, ManyEdits) {
    Findings findings;
    Tally tally;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><a><b/>t</a><!--c--><a x='1'><b/></a>u<b/></r>"));
    ASSERT_TRUE(CheckOpen(doc, "before", findings, tally));
    std::mt19937 random(22);
    for (int round = 1; round <= 6; ++round) {
        Vocabulary words;
        words.element = "a";
        words.attribute = "x";
        EditAtRandom(doc, random, 300, words);
        CheckOpen(doc, "after " + std::to_string(300 * round) + " edits", findings, tally);
    }
    findings.Tell(tally, 1, "many edits");
}

// New elements among a thousand stamped siblings: placing them by the
// tree would take hundreds of steps a comparison, so the engine stamps the
// document again in the middle of an evaluation; the answers stay libxml2's.
TEST(XPathDifferential, NewSiblingsOfMany) {
    std::string xml = "<r>";
    for (int i = 0; i < 1000; ++i) xml += i % 3 ? "<a x='1'/>" : "<b>t</b>";
    xml += "</r>";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(xml.c_str()));
    Findings findings;
    Tally tally;
    ASSERT_TRUE(CheckOpen(doc, "before", findings, tally));
    CXMLNode root = doc.GetRoot();
    for (int i = 0; i < 40; ++i) root.AddChild(i % 2 ? "a" : "b", "new");
    CheckOpen(doc, "after 40 new children", findings, tally);
    findings.Tell(tally, 1, "new siblings of many");
}

// The same answers with the engine's memos of earlier answers off: the
// last selection by a path of names, and the counts and element positions
// of lists.
TEST(XPathDifferential, WithoutMemos) {
    using korvan::engine::Memo;
    using korvan::engine::fault::KeepMemo;
    for (Memo memo : {Memo::kLastSelection, Memo::kCounts}) {
        KeepMemo(memo, false);
        Findings findings;
        Tally tally;
        long documents = 0;
        for (const char* xml : kSmallTrees) {
            CXMLDocment doc;
            ASSERT_EQ(1, doc.OpenXML(xml));
            CheckEdited(doc, xml, 7, findings, tally);
            ++documents;
        }
        for (const std::string& path : FilesUnder(KORVAN_TESTS_DIR "/fixtures")) {
            CXMLDocment doc;
            if (doc.Open(path.c_str()) != 1) continue;
            CheckEdited(doc, path, 7, findings, tally);
            ++documents;
        }
        KeepMemo(memo, true);
        findings.Tell(tally, documents, memo == Memo::kLastSelection ? "without the selection memo" : "without counts");
    }
}

}  // namespace
