// Documents written to hurt whoever reads them: entity bombs, references to
// files and servers outside the document, nesting deeper than the engine
// reads, and very large values. None of them may crash, hang, reach outside
// the document, or leave a saved file that cannot be read back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Korvan.h"
#include "support/TestFiles.h"
#include "support/TreeHelpers.h"

namespace {

using korvan_test::Exists;
using korvan_test::NothingPrinted;
using korvan_test::ReadFile;
using korvan_test::Text;
using korvan_test::WriteFile;
using korvan_test::XmlOf;
using Folder = korvan_test::TempDir;

// The engine's deepest element nesting; the tree builder keeps to it too.
constexpr int kDepthLimit = 257;

// Hang guard only: a bomb that is not stopped takes minutes or exhausts
// memory, while a refused one takes milliseconds alone and a few seconds in
// an instrumented build on a loaded two-core machine. The bound only turns a
// hang into a failure; it says nothing about speed.
constexpr double kHangGuardSeconds = 60.0;

double SecondsFor(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Repeat(const std::string& s, int times) {
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// Ten entities, each ten references to the one before: 10^9 "lol"s.
std::string BillionLaughsDeclarations() {
    std::string d = "<!ENTITY lol0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        d += "<!ENTITY lol" + std::to_string(i) + " \"" + Repeat("&lol" + std::to_string(i - 1) + ";", 10) + "\">";
    return d;
}

// One 100 KB entity referenced 20000 times: 2 GB of text from 180 KB.
std::string QuadraticBlowup(bool inAttribute, size_t entitySize = 100000, int references = 20000) {
    std::string body = Repeat("&big;", references);
    std::string decl = "<!DOCTYPE r [<!ENTITY big \"" + std::string(entitySize, 'q') + "\">]>";
    return decl + (inAttribute ? "<r a=\"" + body + "\"/>" : "<r>" + body + "</r>");
}

struct BombRow {
    const char* name;
    std::function<std::string()> document;
};
void PrintTo(const BombRow& row, std::ostream* out) { *out << row.name; }

class EntityBomb : public ::testing::TestWithParam<BombRow> {};

// Each bomb is refused with a parse error, as text and as a file, and fast.
TEST_P(EntityBomb, FailsToOpenQuicklyWithAParseError) {
    const std::string bomb = GetParam().document();
    Folder folder;
    WriteFile(folder / "bomb.xml", bomb);
    struct Way {
        const char* name;
        std::function<int(CXMLDocment&)> open;
    } ways[] = {
        {"OpenXML", [&](CXMLDocment& d) { return d.OpenXML(bomb.c_str()); }},
        {"Open", [&](CXMLDocment& d) { return d.Open((folder / "bomb.xml").c_str()); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        CXMLDocment doc;
        int opened = -1;
        double seconds = SecondsFor([&] { opened = way.open(doc); });
        EXPECT_EQ(0, opened);
        EXPECT_EQ(1, doc.IsOpen());
        EXPECT_FALSE(doc.GetLastError().IsEmpty());
        EXPECT_LT(seconds, kHangGuardSeconds);
        EXPECT_EQ(std::string::npos, XmlOf(doc).find("lollollol"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bombs, EntityBomb,
    ::testing::Values(BombRow{"BillionLaughsInText",
                              [] { return "<!DOCTYPE r [" + BillionLaughsDeclarations() + "]><r>&lol9;</r>"; }},
                      BombRow{"BillionLaughsInAnAttribute",
                              [] { return "<!DOCTYPE r [" + BillionLaughsDeclarations() + "]><r a=\"&lol9;\"/>"; }},
                      BombRow{"BillionLaughsThroughParameterEntities",
                              [] {
                                  std::string d = "<!ENTITY % p0 \"lol\">";
                                  for (int i = 1; i <= 9; ++i)
                                      d += "<!ENTITY % p" + std::to_string(i) + " \"" +
                                           Repeat("%p" + std::to_string(i - 1) + ";", 10) + "\">";
                                  return "<!DOCTYPE r [" + d + "<!ENTITY e \"%p9;\">]><r>&e;</r>";
                              }},
                      BombRow{"QuadraticBlowupInText", [] { return QuadraticBlowup(false); }},
                      BombRow{"QuadraticBlowupInAnAttribute", [] { return QuadraticBlowup(true); }},
                      // Many small expansions side by side: each must not copy the text
                      // gathered so far, or refusing this takes minutes.
                      BombRow{"QuadraticBlowupOfASmallEntity", [] { return QuadraticBlowup(false, 1000, 50000); }},
                      // An over-long name before the declarations makes the engine read the
                      // document again with its size limits lifted; the bomb must still fail.
                      BombRow{"BillionLaughsBehindAnOverLongName",
                              [] {
                                  return "<!DOCTYPE r [<!ELEMENT " + std::string(60000, 'n') + " ANY>" +
                                         BillionLaughsDeclarations() + "]><r a=\"&lol9;\">&lol9;</r>";
                              }},
                      BombRow{"QuadraticBlowupBehindAnOverLongName",
                              [] {
                                  return "<!DOCTYPE r [<!ELEMENT " + std::string(60000, 'n') + " ANY>" +
                                         QuadraticBlowup(true).substr(std::string("<!DOCTYPE r [").size());
                              }}),
    [](const ::testing::TestParamInfo<BombRow>& tested) { return std::string(tested.param.name); });

// --- Nothing outside the document is read or connected to -----------------

// A listening socket on the loopback interface: any connection the engine
// made would be waiting in its queue.
class LoopbackListener {
public:
    LoopbackListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(m_fd); }
    int port() const { return m_port; }
    bool SomethingConnected() const {
        int client = ::accept(m_fd, nullptr, nullptr);
        if (client < 0) return !(errno == EAGAIN || errno == EWOULDBLOCK);
        ::close(client);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Watches files for any opening or reading.
class AccessWatch {
public:
    AccessWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~AccessWatch() { ::close(m_fd); }
    bool Add(const std::string& path) { return ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_ACCESS) >= 0; }
    bool SomethingTouched() const {
        char buffer[4096];
        return ::read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd;
};

struct ReachRow {
    const char* name;
    // The document, given the secret file's path, the external DTD's path and
    // the loopback URL prefix.
    std::function<std::string(const std::string&, const std::string&, const std::string&)> document;
};
void PrintTo(const ReachRow& row, std::ostream* out) { *out << row.name; }

class OutsideReference : public ::testing::TestWithParam<ReachRow> {};

TEST_P(OutsideReference, IsNeverReadOrConnectedTo) {
    const char kSecret[] = "TOP-SECRET-7f3a";
    Folder folder;
    const std::string secret = folder / "secret.txt";
    const std::string dtd = folder / "outside.dtd";
    WriteFile(secret, kSecret);
    WriteFile(dtd, std::string("<!ENTITY leak \"") + kSecret + "\"><!ENTITY % file SYSTEM \"" + secret + "\">");
    LoopbackListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    const std::string document = GetParam().document(secret, dtd, url);
    WriteFile(folder / "doc.xml", document);

    AccessWatch watch;
    ASSERT_TRUE(watch.Add(secret) && watch.Add(dtd));

    struct Way {
        const char* name;
        std::function<int(CXMLDocment&)> open;
    } ways[] = {
        {"OpenXML", [&](CXMLDocment& d) { return d.OpenXML(document.c_str()); }},
        {"Open", [&](CXMLDocment& d) { return d.Open((folder / "doc.xml").c_str()); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        CXMLDocment doc;
        way.open(doc);  // well-formed or not: either way nothing outside is touched
        EXPECT_EQ(1, doc.IsOpen());
        std::string everything = XmlOf(doc);
        CXMLNodes nodes = doc.SelectNodes("//node() | //@*");
        for (int32_t i = 0; !nodes.IsNull() && i < nodes.GetCount(); ++i) {
            CString value;
            nodes.GetItem(i).GetValue(value);
            everything += Text(value);
        }
        CXMLNode root = doc.SelectSingleNode("/*");
        CString text;
        if (!root.IsNull()) root.GetXML(text);
        everything += Text(text);
        if (!doc.SaveAs((folder / "saved.xml").c_str())) WriteFile(folder / "saved.xml", "");
        everything += ReadFile(folder / "saved.xml");
        EXPECT_EQ(std::string::npos, everything.find(kSecret)) << everything;
    }
    EXPECT_FALSE(watch.SomethingTouched()) << "the secret file or the outside DTD was opened";
    EXPECT_FALSE(listener.SomethingConnected()) << "the engine connected to " << url;
}

INSTANTIATE_TEST_SUITE_P(
    References, OutsideReference,
    ::testing::Values(ReachRow{"ExternalEntityByPath",
                               [](const std::string& secret, const std::string&, const std::string&) {
                                   return "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r>&x;</r>";
                               }},
                      ReachRow{"ExternalEntityByFileUrl",
                               [](const std::string& secret, const std::string&, const std::string&) {
                                   return "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>&x;</r>";
                               }},
                      ReachRow{"ExternalEntityByRelativeName",
                               [](const std::string&, const std::string&, const std::string&) {
                                   return std::string("<!DOCTYPE r [<!ENTITY x SYSTEM \"secret.txt\">]><r>&x;</r>");
                               }},
                      ReachRow{"ExternalEntityInAnAttribute",
                               [](const std::string& secret, const std::string&, const std::string&) {
                                   return "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r a=\"&x;\"/>";
                               }},
                      ReachRow{"ExternalParameterEntity",
                               [](const std::string& secret, const std::string&, const std::string&) {
                                   return "<!DOCTYPE r [<!ENTITY % x SYSTEM \"" + secret + "\"> %x;]><r/>";
                               }},
                      ReachRow{"ExternalDtdByPath",
                               [](const std::string&, const std::string& dtd, const std::string&) {
                                   return "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&leak;</r>";
                               }},
                      ReachRow{"ExternalDtdByPublicIdentifier",
                               [](const std::string&, const std::string& dtd, const std::string&) {
                                   return "<!DOCTYPE r PUBLIC \"-//Korvan//Hostile//EN\" \"file://" + dtd +
                                          "\"><r>&leak;</r>";
                               }},
                      ReachRow{"ExternalDtdOverLoopback",
                               [](const std::string&, const std::string&, const std::string& url) {
                                   return "<!DOCTYPE r SYSTEM \"" + url + "outside.dtd\"><r>&leak;</r>";
                               }},
                      ReachRow{"ExternalEntityOverLoopback",
                               [](const std::string&, const std::string&, const std::string& url) {
                                   return "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "secret.txt\">]><r>&x;</r>";
                               }},
                      ReachRow{"ExternalParameterEntityOverLoopback",
                               [](const std::string&, const std::string&, const std::string& url) {
                                   return "<!DOCTYPE r [<!ENTITY % x SYSTEM \"" + url + "p.ent\"> %x;]><r/>";
                               }},
                      ReachRow{"XIncludeOfTheSecret",
                               [](const std::string& secret, const std::string&, const std::string&) {
                                   return "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" +
                                          secret + "\" parse=\"text\"/></r>";
                               }},
                      ReachRow{"NamespaceAndSchemaLocationOverLoopback",
                               [](const std::string&, const std::string&, const std::string& url) {
                                   return "<r xmlns=\"" + url +
                                          "ns\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                          "xsi:schemaLocation=\"" +
                                          url + "ns " + url + "s.xsd\"/>";
                               }}),
    [](const ::testing::TestParamInfo<ReachRow>& tested) { return std::string(tested.param.name); });

// --- Depth ------------------------------------------------------------------

std::string Nested(int depth, const std::string& inner = "") {
    return Repeat("<d>", depth) + inner + Repeat("</d>", depth);
}

struct DepthRow {
    const char* name;
    std::function<std::string()> document;
    int opens;  // the result Open and OpenXML must give
};
void PrintTo(const DepthRow& row, std::ostream* out) { *out << row.name; }

class Nesting : public ::testing::TestWithParam<DepthRow> {};

TEST_P(Nesting, OpensUpToTheLimitAndFailsBeyondWithAParseError) {
    const std::string text = GetParam().document();
    Folder folder;
    WriteFile(folder / "deep.xml", text);
    CXMLDocment fromText, fromFile;
    double seconds = SecondsFor([&] {
        EXPECT_EQ(GetParam().opens, fromText.OpenXML(text.c_str()));
        EXPECT_EQ(GetParam().opens, fromFile.Open((folder / "deep.xml").c_str()));
    });
    EXPECT_LT(seconds, kHangGuardSeconds);
    for (CXMLDocment* doc : {&fromText, &fromFile}) {
        EXPECT_EQ(GetParam().opens == 0, !doc->GetLastError().IsEmpty()) << Text(doc->GetLastError());
        if (GetParam().opens) {
            // What opens also saves and opens again.
            ASSERT_EQ(1, doc->SaveAs((folder / "saved.xml").c_str()));
            CXMLDocment back;
            EXPECT_EQ(1, back.Open((folder / "saved.xml").c_str())) << Text(back.GetLastError());
            EXPECT_EQ(XmlOf(*doc), XmlOf(back));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, Nesting,
    ::testing::Values(
        DepthRow{"AtTheLimit", [] { return Nested(kDepthLimit); }, 1},
        DepthRow{"OneBeyondTheLimit", [] { return Nested(kDepthLimit + 1); }, 0},
        DepthRow{"HundredThousandLevels", [] { return Nested(100000); }, 0},
        DepthRow{"HundredThousandLevelsUnclosed", [] { return Repeat("<d>", 100000); }, 0},
        DepthRow{"HundredThousandLevelsWithAHugeText", [] { return Nested(100000, std::string(11'000'000, 't')); }, 0},
        // Deep only once the entity is expanded.
        DepthRow{"BeyondTheLimitThroughAnEntity",
                 [] { return "<!DOCTYPE d [<!ENTITY deep \"" + Nested(200) + "\">]>" + Nested(100, "&deep;"); }, 0}),
    [](const ::testing::TestParamInfo<DepthRow>& tested) { return std::string(tested.param.name); });

// The tree builder refuses to nest deeper than the engine reads, so a tree
// built deep through the handles still saves to a file that opens again.
TEST(DeepTree, BuiltThroughTheApiStopsAtTheLimitAndStillRoundTrips) {
    Folder folder;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<d/>"));
    CXMLNode deepest = doc.GetRoot();
    int depth = 1, refused = 0;
    for (int i = 0; i < 100000; ++i) {
        CXMLNode child = deepest.AddChild("d", "");
        if (child.IsNull()) {
            ++refused;
            continue;
        }
        EXPECT_EQ(0, refused) << "a child was added after one was refused";
        deepest = child;
        ++depth;
    }
    EXPECT_EQ(kDepthLimit, depth);
    EXPECT_EQ(100000 - (kDepthLimit - 1), refused);
    // Siblings at the limit are refused as well; above it, children are not.
    EXPECT_EQ(1, deepest.AddChild("d", "").IsNull());
    EXPECT_EQ(0, deepest.GetParent().AddChild("sibling", "x").IsNull());

    CString xml;
    ASSERT_EQ(1, doc.GetXML(xml));
    ASSERT_EQ(1, doc.SaveAs((folder / "deep.xml").c_str()));
    {
        CXMLDocment back;
        ASSERT_EQ(1, back.Open((folder / "deep.xml").c_str())) << Text(back.GetLastError());
        EXPECT_EQ(Text(xml), XmlOf(back));
    }
    // Destroying the document while a handle holds the deepest node, and
    // then the handle, frees everything (the leak checker watches).
    doc.Close();
    deepest = CXMLNode();
}

// --- What the round-trip fuzz target found --------------------------------------

struct FoundRow {
    const char* name;
    const char* bytes;
    size_t size;
    bool saves;  // false: the save must be refused, leaving no file
};

void PrintTo(const FoundRow& row, std::ostream* out) { *out << row.name; }

class RoundTripFinding : public ::testing::TestWithParam<FoundRow> {};

// Each of these once opened and then saved a file that did not open again.
TEST_P(RoundTripFinding, OpensAndEitherReadsBackOrIsNotSaved) {
    const FoundRow& row = GetParam();
    Folder folder;
    WriteFile(folder / "found.xml", std::string(row.bytes, row.size));
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open((folder / "found.xml").c_str())) << Text(doc.GetLastError());
    EXPECT_EQ(row.saves ? 1 : 0, doc.SaveAs((folder / "saved.xml").c_str()));
    if (!row.saves) {
        EXPECT_FALSE(Exists(folder / "saved.xml"));
        return;
    }
    CXMLDocment back;
    ASSERT_EQ(1, back.Open((folder / "saved.xml").c_str())) << Text(back.GetLastError());
    EXPECT_EQ(XmlOf(doc), XmlOf(back));
}

#define KORVAN_BYTES(literal) literal, sizeof literal - 1
INSTANTIATE_TEST_SUITE_P(
    Found, RoundTripFinding,
    ::testing::Values(
        // UTF-7 writes '<' as "+ADw-": the parser could not find the
        // declaration again, so the library refuses to write such a file.
        FoundRow{"DeclaredUtf7", KORVAN_BYTES("<?xml version=\"1.0\" encoding=\"UTF-7\"?><r a=\"1\">text</r>"), false},
        // UTF-16 whose first characters ("<?xm\u016C ...?>", an instruction)
        // look like a declaration to a reader of every other byte: no
        // declaration may be made up from it.
        FoundRow{"Utf16LookalikeDeclaration",
                 KORVAN_BYTES("\xff\xfe<\0?\0x\0m\0l\x01 \0v\0=\0\"\0\x31\0\"\0?\0>\0<\0r\0/\0>\0"), true},
        // libxml2 writes a DTD's attribute defaults as it holds them, decoded.
        FoundRow{"AttributeDefaultWithReferences",
                 KORVAN_BYTES("<!DOCTYPE d [<!ATTLIST d x CDATA \"&lt;a&#10;b&#9;c&#13;\">]><d/>"), true}),
    [](const ::testing::TestParamInfo<FoundRow>& tested) { return std::string(tested.param.name); });
#undef KORVAN_BYTES

// What a save wrote and libxml2 2.9 refused to read back in pieces: a
// processing instruction full of non-ASCII characters, one of them across
// the boundary between two reads. Files are read whole, so wherever the
// boundary falls (moved here by leading blanks), the file opens.
TEST(RoundTripFindingInAFile, InstructionAcrossAReadBoundaryOpens) {
    std::string source = __FILE__;
    std::string saved =
        ReadFile(source.substr(0, source.rfind('/')) + "/fuzz/corpus/roundtrip/instruction-across-a-read-boundary.xml");
    ASSERT_GT(saved.size(), 8000u);
    Folder folder;
    for (int shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        WriteFile(folder / "saved.xml", std::string(static_cast<size_t>(shift), ' ') + saved);
        CXMLDocment doc;
        EXPECT_EQ(1, doc.Open((folder / "saved.xml").c_str())) << Text(doc.GetLastError());
    }
}

// A namespace declaration the DTD gives as a default is applied even though
// DTDs are otherwise not applied; libxml2 writes its name unescaped, so a
// name with '<' or a line break is refused there as it is in a tag.
TEST(RoundTripFindingInAFile, NamespaceDefaultFromTheDtdMustBeWritable) {
    Folder folder;
    WriteFile(folder / "bad.xml", "<!DOCTYPE d [<!ATTLIST d xmlns:x CDATA \"a&lt;b\">]><d/>");
    WriteFile(folder / "good.xml", "<!DOCTYPE d [<!ATTLIST d xmlns:x CDATA \"urn:x\">]><d><x:e/></d>");
    CXMLDocment bad, good;
    EXPECT_EQ(0, bad.Open((folder / "bad.xml").c_str()));
    EXPECT_FALSE(bad.GetLastError().IsEmpty());
    ASSERT_EQ(1, good.Open((folder / "good.xml").c_str())) << Text(good.GetLastError());
    ASSERT_EQ(1, good.SaveAs((folder / "saved.xml").c_str()));
    CXMLDocment back;
    ASSERT_EQ(1, back.Open((folder / "saved.xml").c_str())) << Text(back.GetLastError());
    EXPECT_EQ(XmlOf(good), XmlOf(back));
}

// libxml2 2.9 decodes only the first 44 characters of a UTF-16 file before
// it has read the declaration; a declaration that runs past them can fail
// to read, so it is not saved in UTF-16 (text in memory can carry one).
// From 2.12 libxml2 reads such a declaration, and the file is saved.
TEST(RoundTripFindingInText, DeclarationTooLongForUtf16IsNotSaved) {
    Folder folder;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<?xml version='1.0000000000000000000000' encoding='UTF-16'?><r/>"));
    if (KORVAN_LIBXML2_VERSION < 21200) {
        EXPECT_EQ(0, doc.SaveAs((folder / "long.xml").c_str()));
        EXPECT_FALSE(Exists(folder / "long.xml"));
    } else {
        ASSERT_EQ(1, doc.SaveAs((folder / "long.xml").c_str()));
        CXMLDocment back;
        EXPECT_EQ(1, back.Open((folder / "long.xml").c_str())) << Text(back.GetLastError());
    }
    ASSERT_EQ(1, doc.OpenXML("<?xml version='1.0' encoding='UTF-16'?><r/>"));
    ASSERT_EQ(1, doc.SaveAs((folder / "short.xml").c_str()));
    CXMLDocment back;
    EXPECT_EQ(1, back.Open((folder / "short.xml").c_str())) << Text(back.GetLastError());
    EXPECT_EQ(XmlOf(doc), XmlOf(back));
}

// Text given in memory may hold characters its declared encoding lacks. In
// an entity's value they are written as character references, but not in
// the name of a reference there: such a document is not saved at all.
TEST(RoundTripFindingInText, ReferenceNameTheEncodingLacksIsNotSaved) {
    Folder folder;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<?xml version='1.0' encoding='gb2312'?>"
                             "<!DOCTYPE d [<!ENTITY e 'text &\xC3\xA4; &#xE4; \xC3\xA4'>]><d/>"));
    EXPECT_EQ(0, doc.SaveAs((folder / "saved.xml").c_str()));
    EXPECT_FALSE(Exists(folder / "saved.xml"));
    // Without the reference the same characters are written as references.
    ASSERT_EQ(1, doc.OpenXML("<?xml version='1.0' encoding='gb2312'?>"
                             "<!DOCTYPE d [<!ENTITY e 'text &#xE4; \xC3\xA4'>]><d>&e;</d>"));
    ASSERT_EQ(1, doc.SaveAs((folder / "saved.xml").c_str()));
    CXMLDocment back;
    ASSERT_EQ(1, back.Open((folder / "saved.xml").c_str())) << Text(back.GetLastError());
    CString value;
    back.GetRoot().GetValue(value);
    EXPECT_EQ("text \xC3\xA4 \xC3\xA4", Text(value));
}

// libxml2 reads text in memory with its declared encoding ignored, and
// then skips a check it makes in a file; the declaration is saved as
// written, so text is held to what a file must be.
TEST(RoundTripFindingInText, DeclarationAFileCouldNotHaveIsRefused) {
    CXMLDocment doc;
    EXPECT_EQ(0, doc.OpenXML("<?xml version='1.0' encoding='ASCII'standalone='yes'?><r/>"));
    EXPECT_FALSE(doc.GetLastError().IsEmpty());
    EXPECT_EQ(1, doc.OpenXML("<?xml version='1.0' encoding='ASCII' standalone='yes'?><r/>"));
}

// Found by the operations fuzz target: the preceding axis, from the handle
// of an attribute that was removed from its element, crashed libxml2. That
// axis now fails to start there (a null handle); every other expression
// still works, and an attribute still on a removed element is unaffected.
TEST(OperationsFinding, PrecedingAxisFromARemovedAttributeFailsWithoutACrash) {
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r><p/><e a='1' b='2'/><q/></r>"));
    CXMLNode a = doc.SelectSingleNode("//@a");
    CXMLNode b = doc.SelectSingleNode("//@b");
    ASSERT_EQ(0, a.IsNull());
    EXPECT_EQ(0, a.GetChild("preceding::node()").IsNull());
    ASSERT_EQ(1, doc.SelectSingleNode("//e").DelAttribute("a"));
    for (const char* expression : {"preceding::node()", "preceding :: *", "self::node()[preceding::p]"})
        EXPECT_EQ(1, a.GetChild(expression).IsNull()) << expression;
    for (const char* expression : {"self::node()", ".", "/r/q", "self::node()[not(preceding-sibling::*)]"})
        EXPECT_EQ(0, a.GetChild(expression).IsNull()) << expression;
    EXPECT_EQ(1, a.GetChild("following::node()").IsNull());  // nothing follows what is in no tree
    ASSERT_EQ(1, doc.SelectSingleNode("//e").Remove());
    EXPECT_EQ(1, b.GetChild("preceding::node()").IsNull());  // nothing precedes a removed element
    EXPECT_EQ(0, b.GetChild("..").IsNull());
}

// --- Many attributes -----------------------------------------------------------

// The most attributes and namespace declarations one element may carry.
constexpr int kAttributeLimit = 1024;

std::string Attributes(int count, const std::string& value = "v") {
    std::string out;
    for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + "='" + value + "'";
    return out;
}

std::string Utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

struct AttributeRow {
    const char* name;
    std::function<std::string()> document;
    int opens;
    bool fileOnly;  // bytes that are not text in the host's character set
};

void PrintTo(const AttributeRow& row, std::ostream* out) { *out << row.name; }

class AttributeFlood : public ::testing::TestWithParam<AttributeRow> {};

// libxml2 takes time in the square of a start tag's attributes to read it,
// so a tag of tens of thousands is refused before it is read, as text or
// as a file, whatever the encoding; up to the limit, everything opens.
TEST_P(AttributeFlood, IsRefusedQuicklyBeyondTheLimit) {
    const AttributeRow& row = GetParam();
    const std::string text = row.document();
    Folder folder;
    WriteFile(folder / "doc.xml", text);
    CXMLDocment fromText, fromFile;
    double seconds = SecondsFor([&] {
        if (!row.fileOnly) {
            EXPECT_EQ(row.opens, fromText.OpenXML(text.c_str())) << Text(fromText.GetLastError());
        }
        EXPECT_EQ(row.opens, fromFile.Open((folder / "doc.xml").c_str())) << Text(fromFile.GetLastError());
    });
    EXPECT_LT(seconds, kHangGuardSeconds);
    if (!row.opens) {
        EXPECT_FALSE(fromFile.GetLastError().IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tags, AttributeFlood,
    ::testing::Values(
        AttributeRow{"AtTheLimit", [] { return "<r" + Attributes(kAttributeLimit) + "/>"; }, 1, false},
        AttributeRow{"OneBeyondTheLimit", [] { return "<r" + Attributes(kAttributeLimit + 1) + "/>"; }, 0, false},
        AttributeRow{"FiftyThousand", [] { return "<r" + Attributes(50000) + "/>"; }, 0, false},
        AttributeRow{"NamespaceDeclarationsCount",
                     [] {
                         std::string ns;
                         for (int i = 0; i < 25; ++i)
                             ns += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
                         return "<r" + Attributes(1000) + ns + "/>";
                     },
                     0, false},
        AttributeRow{"InsideAnEntityValue",
                     [] { return "<!DOCTYPE r [<!ENTITY e \"<x" + Attributes(5000) + "/>\">]><r>&e;</r>"; }, 0, false},
        AttributeRow{"InUtf16", [] { return Utf16le("<r" + Attributes(5000) + "/>"); }, 0, true},
        AttributeRow{"EqualsSignsInValuesCommentsAndText",
                     [] {
                         return "<r" + Attributes(kAttributeLimit, "x=y=z") + "><!-- " + Repeat("a=b ", 5000) +
                                " --><![CDATA[" + Repeat("=", 5000) + "]]><?pi " + Repeat("=", 5000) + "?>" +
                                Repeat("c=d ", 5000) + "</r>";
                     },
                     1, false}),
    [](const ::testing::TestParamInfo<AttributeRow>& tested) { return std::string(tested.param.name); });

// The tree builder keeps to the same limit, so what it builds reads back.
TEST(AttributeLimit, BuiltThroughTheApiStopsAtTheLimitAndStillRoundTrips) {
    Folder folder;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<r/>"));
    CXMLNode root = doc.GetRoot();
    for (int i = 0; i < kAttributeLimit; ++i) ASSERT_EQ(1, root.SetAttribute(("a" + std::to_string(i)).c_str(), "v"));
    EXPECT_EQ(0, root.SetAttribute("one-more", "v"));
    EXPECT_EQ(0, root.AddAttribute("one-more", "v"));
    EXPECT_EQ(1, root.SetAttribute("a7", "replaced"));  // replacing adds nothing
    EXPECT_EQ(kAttributeLimit, root.GetAttributeCount());
    ASSERT_EQ(1, doc.SaveAs((folder / "doc.xml").c_str()));
    CXMLDocment back;
    ASSERT_EQ(1, back.Open((folder / "doc.xml").c_str())) << Text(back.GetLastError());
    EXPECT_EQ(XmlOf(doc), XmlOf(back));
}

// --- Large values -----------------------------------------------------------

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVAN_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVAN_UNDER_ASAN 1
#endif

#ifdef KORVAN_UNDER_ASAN
// The same limits are crossed with less memory: the sanitizer's shadow makes
// the full size slow without testing anything more.
constexpr size_t kHugeText = 24u << 20;
#else
constexpr size_t kHugeText = 100u << 20;
#endif

struct LargeRow {
    const char* name;
    // Writes the large value into a new document's root `r`.
    std::function<bool(CXMLNode&, const std::string&)> write;
    // Reads it back from the reopened document.
    std::function<std::string(CXMLDocment&)> read;
    size_t size;
    bool anyText;  // the value may hold any character text may (not only name characters)
};
void PrintTo(const LargeRow& row, std::ostream* out) { *out << row.name; }

class LargeValue : public ::testing::TestWithParam<LargeRow> {};

// Values above the engine's default limits (10 MB for a text node or an
// attribute value, 50000 characters for a name) save to a file that opens
// again with the same value.
TEST_P(LargeValue, SavesAndReadsBack) {
    const LargeRow& row = GetParam();
    Folder folder;
    std::string big(row.size, 'v');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    // Values also hold every character that needs escaping or normalising.
    if (row.anyText)
        for (size_t i = 0; i < big.size(); i += 4099) big[i] = "<&>\"'\t\n"[i % 7];
    NothingPrinted quiet;
    {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.Open((folder / "big.xml").c_str()));  // a new document: no file there yet
        CXMLNode root = doc.CreateRoot("r", "");
        ASSERT_TRUE(row.write(root, big));
        ASSERT_EQ(1, doc.SaveAs((folder / "big.xml").c_str()));
    }
    CXMLDocment back;
    ASSERT_EQ(1, back.Open((folder / "big.xml").c_str())) << Text(back.GetLastError());
    std::string read = row.read(back);
    EXPECT_EQ(big.size(), read.size());
    EXPECT_TRUE(read == big);
    CString all;
    EXPECT_EQ(1, back.GetXML(all));
    CXMLDocment again;
    EXPECT_EQ(1, again.OpenXML(all));
}

INSTANTIATE_TEST_SUITE_P(
    Values, LargeValue,
    ::testing::Values(LargeRow{"Text", [](CXMLNode& r, const std::string& v) { return r.SetValue(v.c_str()) == 1; },
                               [](CXMLDocment& d) {
                                   CString v;
                                   d.GetRoot().GetValue(v);
                                   return Text(v);
                               },
                               kHugeText, true},
                      LargeRow{"AttributeValue",
                               [](CXMLNode& r, const std::string& v) { return r.SetAttribute("a", v.c_str()) == 1; },
                               [](CXMLDocment& d) {
                                   CString v;
                                   d.GetRoot().GetAttribute("a", v);
                                   return Text(v);
                               },
                               kHugeText, true},
                      LargeRow{"ElementName",
                               [](CXMLNode& r, const std::string& v) { return !r.AddChild(v.c_str(), "x").IsNull(); },
                               [](CXMLDocment& d) {
                                   CString v;
                                   CXMLNodes children = d.GetRoot().GetChilds();
                                   children.GetItem(0).GetName(v);
                                   return Text(v);
                               },
                               60000, false}),
    [](const ::testing::TestParamInfo<LargeRow>& tested) { return std::string(tested.param.name); });

// A large text next to entity declarations: the second read that lifts the
// size limits keeps the amplification budget, so this document opens while
// the bombs above, which cross the same limits, still fail.
TEST(LargeTextWithEntities, SavesAndReadsBackWhileBombsStillFail) {
    Folder folder;
    {
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML("<!DOCTYPE r [<!ENTITY e \"entity\">]><r a=\"&e;\">&e;<t/></r>"));
        ASSERT_EQ(1, doc.SelectSingleNode("//t").SetValue(std::string(11'000'000, 'x').c_str()));
        ASSERT_EQ(1, doc.SaveAs((folder / "big.xml").c_str()));
    }
    CXMLDocment back;
    ASSERT_EQ(1, back.Open((folder / "big.xml").c_str())) << Text(back.GetLastError());
    CString value;
    back.SelectSingleNode("//t").GetValue(value);
    EXPECT_EQ(11'000'000, value.GetLength());
    back.GetRoot().GetAttribute("a", value);
    EXPECT_EQ("entity", Text(value));
}

}  // namespace
