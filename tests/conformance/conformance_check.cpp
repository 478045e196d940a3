// Runs every TEST of the W3C XML Conformance Test Suite's catalogue through
// the library and compares the outcome with the suite's verdict and with the
// table of known differences.
//
//   conformance_check SUITE_DIR EXPECTATIONS SCRATCH_DIR [--table]
//
// SUITE_DIR holds xmlconf.xml. Each test document is opened with Open, and,
// when it is UTF-8 text, with OpenXML too. A not-wf document must be refused
// by both; a valid or invalid one (well-formed, since the library does not
// validate) must load; an error one may do either. A document that loads
// must save to a file that opens again with the same canonical form, and
// where the test names an OUTPUT file, that canonical form must equal it.
//
// The table lists, one line each, the tests allowed to differ, with the
// reason. A test not in the table must pass, and a test in it must fail, so
// the table stays true. --table prints a line for every failing test, in the
// table's form, for writing the table.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Canonical.h"
#include "Korvan.h"

namespace {

const char* const kGroups[] = {
    "core",                       // XML 1.0 5th edition, namespaces on, nothing external
    "external entities or DTDs",  // needs entities or a DTD from outside the document
    "XML 1.1",                    //
    "namespaces off",             // the document is not namespace-well-formed on purpose
    "editions before the 5th",    // verdicts the 5th edition changed
};
constexpr int kGroupCount = sizeof kGroups / sizeof kGroups[0];

struct Test {
    std::string id, type, path, output, entities, edition, version, recommendation, namespaces;
    int group = 0;
};

bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return true;
}

std::string Directory(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string Attribute(CXMLNode node, const char* name) {
    CString value;
    return node.GetAttribute(name, value) ? std::string(value.GetString()) : std::string();
}

int GroupOf(const Test& t) {
    if (t.version == "1.1" || t.recommendation == "XML1.1" || t.recommendation == "NS1.1") return 2;
    if (t.namespaces == "no") return 3;
    if (!t.edition.empty() && t.edition.find('5') == std::string::npos) return 4;
    if (!t.entities.empty() && t.entities != "none") return 1;
    return 0;
}

// The catalogue pulls its parts in as external entities, which the library
// (rightly) never reads: the entity declarations are taken from its text, and
// each part is opened on its own, its tests' documents relative to it.
bool ReadCatalogue(const std::string& suite, std::vector<Test>& tests, std::string& error) {
    std::string top;
    if (!ReadFile(suite + "/xmlconf.xml", top)) {
        error = "cannot read " + suite + "/xmlconf.xml";
        return false;
    }
    std::map<std::string, std::string> parts;
    std::regex declaration(R"(<!ENTITY\s+([^\s]+)\s+SYSTEM\s+"([^"]+)\")");
    for (std::sregex_iterator m(top.begin(), top.end(), declaration), end; m != end; ++m) parts[(*m)[1]] = (*m)[2];
    size_t body = top.find("<TESTSUITE");
    std::regex reference(R"(&([^\s;&]+);)");
    for (std::sregex_iterator m(top.begin() + static_cast<long>(body), top.end(), reference), end; m != end; ++m) {
        auto part = parts.find((*m)[1]);
        if (part == parts.end()) continue;
        std::string file = suite + "/" + part->second;
        // A part is an external parsed entity: a text declaration, then
        // TESTCASES and TEST elements side by side, so it reads as a
        // document once wrapped in one element.
        std::string text;
        if (!ReadFile(file, text)) {
            error = "cannot read the catalogue part " + file;
            return false;
        }
        if (text.compare(0, 5, "<?xml") == 0) text.erase(0, text.find("?>") + 2);
        CXMLDocment doc;
        if (!doc.OpenXML(("<part>" + text + "</part>").c_str())) {
            error = "cannot read the catalogue part " + file + ": " + doc.GetLastError().GetString();
            return false;
        }
        CXMLNodes list = doc.SelectNodes("//TEST");
        for (CXMLNode n = list.Next(); !n.IsNull(); n = list.Next()) {
            Test t;
            t.id = Attribute(n, "ID");
            t.type = Attribute(n, "TYPE");
            t.path = Directory(file) + Attribute(n, "URI");
            if (!Attribute(n, "OUTPUT").empty()) t.output = Directory(file) + Attribute(n, "OUTPUT");
            t.entities = Attribute(n, "ENTITIES");
            t.edition = Attribute(n, "EDITION");
            t.version = Attribute(n, "VERSION");
            t.recommendation = Attribute(n, "RECOMMENDATION");
            t.namespaces = Attribute(n, "NAMESPACE");
            t.group = GroupOf(t);
            tests.push_back(t);
        }
    }
    if (tests.empty()) error = "no TEST found in " + suite + "/xmlconf.xml";
    return !tests.empty();
}

// Well-formed UTF-8 without zero bytes: no overlong forms, surrogates or
// code points past U+10FFFF (the library repairs such host text, so it is
// not the document the file holds).
bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == 0) return false;
        size_t n = c < 0x80                   ? 1
                   : (c >= 0xC2 && c <= 0xDF) ? 2
                   : (c >= 0xE0 && c <= 0xEF) ? 3
                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                              : 0;
        if (n == 0 || i + n > s.size()) return false;
        unsigned long cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n;
    }
    return true;
}

// Text that OpenXML should read as the file reads: UTF-8, and declaring no
// other encoding.
bool IsUtf8Text(const std::string& bytes) {
    if (!IsUtf8(bytes)) return false;
    std::smatch m;
    std::string head = bytes.substr(0, 200);
    static const std::regex encoding(R"(^(\xEF\xBB\xBF)?<\?xml[^?]*encoding\s*=\s*["']([^"']*)["'])");
    if (!std::regex_search(head, m, encoding)) return true;
    std::string name = m[2];
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    return name == "UTF-8" || name == "UTF8";
}

// "got '...' where OUTPUT has '...'", from a little before the first
// difference on.
std::string FirstDifference(const std::string& got, const std::string& expected) {
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    size_t from = at > 20 ? at - 20 : 0;
    auto shown = [from](const std::string& s) {
        std::string part = s.substr(std::min(from, s.size()), 60), out;
        for (char c : part) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out;
    };
    return "got '" + shown(got) + "' where OUTPUT has '" + shown(expected) + "'";
}

bool CanonicalOf(CXMLDocment& doc, std::string& canonical) {
    CString xml;
    return doc.GetXML(xml) && conformance::Canonicalize(xml.GetString(), canonical);
}

// Empty when the test gives the suite's verdict, else what went wrong.
std::string Run(const Test& t, const std::string& scratch) {
    std::string bytes;
    if (!ReadFile(t.path, bytes)) return "cannot read " + t.path;
    bool mustLoad = t.type == "valid" || t.type == "invalid";
    bool mustRefuse = t.type == "not-wf";
    std::string problems;
    auto note = [&](const std::string& what) { problems += (problems.empty() ? "" : "; ") + what; };

    CXMLDocment doc;
    bool loaded = doc.Open(t.path.c_str()) == 1;
    if (mustRefuse && loaded) note("Open loads it");
    if (mustLoad && !loaded) note(std::string("Open refuses it: ") + doc.GetLastError().GetString());
    if (IsUtf8Text(bytes)) {
        CXMLDocment text;
        bool textLoaded = text.OpenXML(bytes.c_str()) == 1;
        if (mustRefuse && textLoaded) note("OpenXML loads it");
        if (mustLoad && !textLoaded) note(std::string("OpenXML refuses it: ") + text.GetLastError().GetString());
    }
    if (!loaded) return problems;

    std::string canonical;
    if (!CanonicalOf(doc, canonical)) return problems + (problems.empty() ? "" : "; ") + "GetXML gives no markup";
    std::string saved = scratch + "/" + t.id + ".xml";
    if (doc.SaveAs(saved.c_str())) {
        CXMLDocment again;
        std::string reread;
        if (!again.Open(saved.c_str()))
            note(std::string("the saved file does not open: ") + again.GetLastError().GetString());
        else if (!CanonicalOf(again, reread) || reread != canonical)
            note("the saved file reads back different");
    }
    std::remove(saved.c_str());
    if (!t.output.empty()) {
        std::string expected;
        if (!ReadFile(t.output, expected))
            note("cannot read " + t.output);
        else if (canonical != expected)
            note("canonical form differs from OUTPUT: " + FirstDifference(canonical, expected));
    }
    return problems;
}

// "ID reason..." lines; '#' starts a comment line.
bool ReadTable(const std::string& path, std::map<std::string, std::string>& table, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        size_t blank = line.find_first_of(" \t");
        std::string id = line.substr(0, blank);
        size_t reason = blank == std::string::npos ? blank : line.find_first_not_of(" \t", blank);
        if (reason == std::string::npos || !table.emplace(id, line.substr(reason)).second) {
            error = path + ":" + std::to_string(number) + ": a row is a test id, a reason, and appears once";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SUITE_DIR EXPECTATIONS SCRATCH_DIR [--table]\n", argv[0]);
        return 2;
    }
    std::string suite = argv[1], scratch = argv[3];
    bool printTable = argc > 4 && std::string(argv[4]) == "--table";
    std::vector<Test> tests;
    std::map<std::string, std::string> table;
    std::string error;
    if (!ReadCatalogue(suite, tests, error) || !ReadTable(argv[2], table, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ::mkdir(scratch.c_str(), 0755);

    int total[kGroupCount] = {}, passed[kGroupCount] = {}, listed[kGroupCount] = {};
    int unexpected = 0;
    std::set<std::string> seen;
    for (const Test& t : tests) {
        seen.insert(t.id);
        std::string problems = Run(t, scratch);
        auto row = table.find(t.id);
        ++total[t.group];
        if (problems.empty()) ++passed[t.group];
        if (printTable) {
            if (!problems.empty()) std::printf("%s\t[%s] %s\n", t.id.c_str(), kGroups[t.group], problems.c_str());
            continue;
        }
        if (row != table.end()) {
            ++listed[t.group];
            if (problems.empty()) {
                ++unexpected;
                std::printf("PASSES BUT LISTED  %s (%s): %s\n", t.id.c_str(), t.path.c_str(), row->second.c_str());
            }
        } else if (!problems.empty()) {
            ++unexpected;
            std::printf("FAILS  %s [%s] %s (%s): %s\n", t.id.c_str(), kGroups[t.group], t.type.c_str(), t.path.c_str(),
                        problems.c_str());
        }
    }
    for (const auto& [id, reason] : table)
        if (!seen.count(id)) {
            ++unexpected;
            std::printf("NO SUCH TEST  %s: %s\n", id.c_str(), reason.c_str());
        }
    if (printTable) return 0;

    std::printf("%-28s %6s %6s %6s %6s\n", "group", "tests", "pass", "listed", "other");
    int all = 0, allPassed = 0;
    for (int g = 0; g < kGroupCount; ++g) {
        std::printf("%-28s %6d %6d %6d %6d\n", kGroups[g], total[g], passed[g], listed[g],
                    total[g] - passed[g] - listed[g]);
        all += total[g];
        allPassed += passed[g];
    }
    std::printf("%-28s %6d %6d %6zu\n", "all", all, allPassed, table.size());
    if (unexpected) std::printf("%d test(s) disagree with the table\n", unexpected);
    return unexpected ? 1 : 0;
}
