// Arbitrary bytes, opened as a file and as text. Whatever opens must
// serialise, save, and read back from the saved file to the same markup;
// whatever does not open must say why. Along the way every kind of node
// the document holds is read through the handles, and the engine's markup
// writer is held against libxml2's serialiser.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Korvan.h"
#include "engine/parse/Parse.h"
#include "support/MarkupDifferential.h"

namespace {

using korvan_test::Text;

// Reads one node through every read-only operation. Those documented to let
// engine failures through are allowed to raise; the others are not.
void ReadNode(CXMLNode node) {
    CString s;
    node.IsNull();
    try {
        node.GetName(s);
    } catch (const _com_error&) {
    }
    try {
        node.GetValue(s);
    } catch (const _com_error&) {
    }
    node.GetXML(s);
    node.GetParent();
    try {
        node.HasChilds();
        int32_t count = node.GetAttributeCount();
        for (int32_t i = 0; i < count && i < 4; ++i) {
            CString name, value;
            FUZZ_REQUIRE(node.GetAttribute(i, name, value) == 1);
            CString byName;
            node.GetAttribute(name, byName);
        }
    } catch (const _com_error&) {
    }
    CXMLNodes children = node.GetChilds();
    try {
        int32_t count = children.GetCount();
        for (int32_t i = 0; i < count && i < 4; ++i) FUZZ_REQUIRE(children.GetItem(i).IsNull() == 0);
        children.Reset();
        children.Next();
        children.GetItem("#text");
    } catch (const _com_error&) {
    }
    node.GetChild("*");
}

void ReadDocument(CXMLDocment& doc) {
    try {
        doc.GetRoot();
    } catch (const _com_error&) {
    }
    // Every kind of node, attributes and namespace nodes included; a handful
    // of each is enough to reach the code for that kind.
    static const char* const kKinds[] = {
        "//*", "//@*", "//namespace::*", "//text()", "//comment()", "//processing-instruction()", "/node()",
    };
    for (const char* kind : kKinds) {
        for (int k = 1; k <= 3; ++k) {
            std::string expression = "(" + std::string(kind) + ")[" + std::to_string(k) + "]";
            CXMLNode node = doc.SelectSingleNode(expression.c_str());
            if (node.IsNull()) break;
            ReadNode(node);
        }
    }
    CXMLNodes all = doc.SelectNodes("//node()");
    FUZZ_REQUIRE(all.IsNull() == 0);
    try {
        all.GetCount();
    } catch (const _com_error&) {
    }
}

// The encoding the document's declaration names, or "" when it names none.
std::string DeclaredEncoding(const std::string& xml) {
    if (xml.compare(0, 6, "<?xml ") != 0) return "";
    std::string declaration = xml.substr(0, xml.find("?>"));
    size_t at = declaration.find("encoding");
    if (at == std::string::npos) return "";
    size_t quote = declaration.find_first_of("'\"", at);
    if (quote == std::string::npos) return "";
    size_t end = declaration.find(declaration[quote], quote + 1);
    return declaration.substr(quote + 1, end == std::string::npos ? std::string::npos : end - quote - 1);
}

std::string Upper(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

bool IsUtf8(const std::string& name) { return name.empty() || Upper(name) == "UTF-8" || Upper(name) == "UTF8"; }

// Encodings a file can be written in and read back from; others (UTF-7,
// UTF-32, EBCDIC) hide the declaration from the parser, and the library
// refuses to save in them.
bool IsCommon(const std::string& name) {
    static const char* const kCommon[] = {
        "UTF-16",     "UTF-16LE",    "UTF-16BE",  "US-ASCII",     "ASCII",        "ISO-8859-1", "ISO-8859-2",
        "ISO-8859-5", "ISO-8859-15", "LATIN1",    "WINDOWS-1252", "WINDOWS-1251", "GB2312",     "GBK",
        "GB18030",    "BIG5",        "SHIFT_JIS", "EUC-JP",       "EUC-KR",       "KOI8-R",
    };
    for (const char* common : kCommon)
        if (Upper(name) == common) return true;
    return IsUtf8(name);
}

// `fromFile`: the text was decoded from the encoding its declaration names,
// so every character in it can be written in that encoding again. Text given
// in memory is taken as it is, whatever its declaration says, and may hold
// characters that encoding lacks: there a refusal to save is the right answer.
void Check(CXMLDocment& doc, int opened, bool fromFile) {
    FUZZ_REQUIRE(doc.IsOpen() == 1);
    CString xml;
    FUZZ_REQUIRE(doc.GetXML(xml) == 1);
    if (opened != 1) {
        FUZZ_REQUIRE(!doc.GetLastError().IsEmpty());
        return;
    }
    FUZZ_REQUIRE(doc.GetLastError().IsEmpty());
    ReadDocument(doc);
    std::string saved = fuzz::Scratch::Get().Path("saved.xml");
    ::unlink(saved.c_str());
    if (!fuzz::SaveAndCompare(doc, saved)) {
        // Only a document with nothing in it has nothing to write.
        std::string encoding = DeclaredEncoding(Text(xml));
        if (IsUtf8(encoding) || (fromFile && IsCommon(encoding)))
            FUZZ_REQUIRE(xml.IsEmpty(), Text(xml), "(the save failed)");
        return;
    }
    // Saving is deterministic: the reloaded document writes the same bytes.
    CXMLDocment back;
    FUZZ_REQUIRE(back.Open(saved.c_str()) == 1);
    std::string again = fuzz::Scratch::Get().Path("again.xml");
    FUZZ_REQUIRE(back.SaveAs(again.c_str()) == 1);
    std::string first, second;
    FUZZ_REQUIRE(korvan_test::ReadFile(saved, first) && korvan_test::ReadFile(again, second));
    FUZZ_REQUIRE(first == second, first, second);
    ::unlink(again.c_str());
    ::unlink(saved.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string input = fuzz::Scratch::Get().Path("input.xml");
    korvan_test::WriteFile(input, bytes);
    {
        CXMLDocment doc;
        int opened = doc.Open(input.c_str());
        Check(doc, opened, true);
    }
    ::unlink(input.c_str());
    {
        CXMLDocment doc;
        int opened = doc.OpenXML(CString(bytes.data(), static_cast<int>(bytes.size())));
        Check(doc, opened, false);
    }
    // The engine's own markup writer and libxml2's serialiser agree on
    // whatever tree the parser builds.
    korvan::engine::ParseOutcome parsed = korvan::engine::ParseText(bytes.data(), bytes.size());
    if (parsed.doc) {
        std::string difference = korvan_test::MarkupDifference(parsed.doc.get());
        FUZZ_REQUIRE(difference.empty(), difference);
    }
    return 0;
}
