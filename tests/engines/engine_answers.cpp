// One host's answers over a corpus of files, written as text, so that the
// library built against different libxml2 releases can be held to the same
// bytes: scripts/test.sh runs it with each build over the same files and
// compares the outputs with those of the system's libxml2 (and so those of
// xpath_answers, whose sections it reads the same way).
//
// For each file: whether Open and OpenXML load it; for each document that
// loads, its markup (GetXML and the saved file), its tree as the handles
// read it (names, text, attributes by position), the markup of each node
// of every kind on its own, and the markup after a few edits. Texts of
// errors (GetLastError) are libxml2's own words and are left out: they may
// differ between releases.
//
//   engine_answers answer OUTPUT SCRATCH_FOLDER FILE_OR_FOLDER...
//   engine_answers compare VERSION DIFFERENCES BASELINE OTHER
//
// `compare` holds OTHER, the answers of a build against libxml2 VERSION,
// to BASELINE section by section (a section starts with "== NAME" or
// "# NAME"), and fails on any section that differs unless DIFFERENCES lists
// it for that version, and on any listed one that no longer differs.
#include <Korvan.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace fs = std::filesystem;
using korvan_test::ReadFile;

namespace {

std::string Str(const CString& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }

// Each call of the handles, with what it raised in place of a result.
template <class F>
std::string Call(F&& f) {
    try {
        return f();
    } catch (const _com_error& e) {
        return "<raised " + std::to_string(e.Error()) + ">";
    }
}

// FNV-1a, so that the digest is the same in every build.
std::string Digest(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// A node's markup: its first bytes, and the digest of all of them.
std::string Markup(CXMLNode node) {
    return Call([&] {
        CString xml;
        if (!node.GetXML(xml)) return std::string("<no markup>");
        const std::string all = Str(xml);
        if (all.size() <= 160) return all;
        return all.substr(0, 160) + "... (" + std::to_string(all.size()) + " bytes, " + Digest(all) + ")";
    });
}

std::string Describe(CXMLNode node) {
    if (node.IsNull()) return "null";
    return Call([&] {
        CString name, value;
        node.GetName(name);
        node.GetValue(value);
        return Str(name) + " = [" + Str(value) + "] " + Markup(node);
    });
}

std::string DescribeList(CXMLNodes list) {
    if (list.IsNull()) return "null list";
    return Call([&] {
        std::string out = std::to_string(list.GetCount()) + ":";
        for (int32_t i = 0, n = list.GetCount(); i < n; ++i) out += "\n    " + Describe(list.GetItem(i));
        return out;
    });
}

// The tree as the handles read it, with the element names met on the way.
void Tree(CXMLNode node, int depth, std::string& out) {
    if (node.IsNull() || depth > 300) return;
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + Call([&] {
               CString name, value;
               node.GetName(name);
               node.GetValue(value);
               std::string line = "<" + Str(name) + "> [" + Str(value) + "]";
               for (int32_t i = 0, n = node.GetAttributeCount(); i < n; ++i) {
                   CString attribute, text;
                   if (node.GetAttribute(i, attribute, text)) line += " " + Str(attribute) + "=[" + Str(text) + "]";
               }
               return line;
           }) +
           "\n";
    CXMLNodes children = node.GetChilds();
    if (children.IsNull()) return;
    Call([&] {
        for (int32_t i = 0, n = children.GetCount(); i < n; ++i) Tree(children.GetItem(i), depth + 1, out);
        return std::string();
    });
}

// Nodes of every kind, each written on its own (XPath's own answers are
// compared by xpath_answers).
const char* const kNodes[] = {"//*", "//@*", "//text()", "//comment()", "//processing-instruction()"};

void Document(CXMLDocment& doc, const fs::path& scratch, std::string& out) {
    CString xml;
    out += "xml: " + (doc.GetXML(xml) ? Str(xml) : std::string("<none>")) + "\n";
    const fs::path saved = scratch / "saved.xml";
    fs::remove(saved);
    const int savedOk = doc.SaveAs(saved.c_str());
    out += "saved " + std::to_string(savedOk) + ": " + (savedOk ? ReadFile(saved.string()) : std::string()) + "\n";
    CXMLNode rootNode;
    try {
        rootNode = doc.GetRoot();
    } catch (const _com_error& e) {
        out += "root raised " + std::to_string(e.Error()) + "\n";
    }
    Tree(rootNode, 0, out);
    for (const char* expression : kNodes)
        out += std::string("nodes ") + expression + ": " +
               Call([&] { return DescribeList(doc.SelectNodes(expression)); }) + "\n";
    // A few edits, and the markup they leave.
    if (!rootNode.IsNull()) {
        out += Call([&] {
            std::string edits;
            CXMLNode added = rootNode.AddChild("added", "text & <more>");
            edits += "add " + Describe(added) + "\n";
            edits += "set " + std::to_string(rootNode.SetAttribute("attr", "v \"'<&>")) + "\n";
            CXMLNodes children = rootNode.GetChilds();
            if (!children.IsNull() && children.GetCount() > 1) {
                CXMLNode first = children.GetItem(0);
                edits += "remove " + std::to_string(rootNode.RemoveChild(first)) + "\n";
            }
            CString after;
            edits += "after: " + (doc.GetXML(after) ? Str(after) : std::string("<none>")) + "\n";
            return edits;
        });
    }
}

void Answer(const fs::path& file, const std::string& shown, const fs::path& scratch, std::string& out) {
    out += "== " + shown + "\n";
    CXMLDocment fromFile;
    const int opened = fromFile.Open(file.c_str());
    out += "open " + std::to_string(opened) + "\n";
    if (opened) Document(fromFile, scratch, out);
    const std::string bytes = ReadFile(file.string());
    if (bytes.find('\0') != std::string::npos) return;  // not text
    CXMLDocment fromText;
    const int parsed = fromText.OpenXML(bytes.c_str());
    out += "openxml " + std::to_string(parsed) + "\n";
    if (parsed) Document(fromText, scratch, out);
}

}  // namespace

// "2.12.10" as 21210, as LIBXML_VERSION writes it.
long VersionNumber(const std::string& text) {
    long parts[3] = {0, 0, 0};
    std::istringstream in(text);
    for (long& part : parts) {
        in >> part;
        if (in.peek() == '.') in.get();
    }
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

std::map<std::string, std::string> Sections(const std::string& path) {
    std::map<std::string, std::string> sections;
    std::istringstream in(ReadFile(path));
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.rfind("== ", 0) == 0 || line.rfind("# ", 0) == 0) {
            name = line.substr(line.find(' ') + 1);
            sections[name];
        } else {
            sections[name] += line + "\n";
        }
    }
    return sections;
}

std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string p, q;
    for (int line = 1;; ++line) {
        const bool more = static_cast<bool>(std::getline(x, p)), moreToo = static_cast<bool>(std::getline(y, q));
        if (!more && !moreToo) return "";
        if (!more) p = "<end>";
        if (!moreToo) q = "<end>";
        if (p != q)
            return "  line " + std::to_string(line) + "\n    system:  " + p.substr(0, 240) +
                   "\n    this one: " + q.substr(0, 240) + "\n";
    }
}

int Compare(const std::string& version, const std::string& listPath, const std::string& baseline,
            const std::string& other) {
    // FROM UNTIL NAME WHY: NAME differs from release FROM up to release
    // UNTIL ("-": every later one).
    struct Listed {
        long from, until;
        bool seen = false;
    };
    std::map<std::string, Listed> listed;
    std::istringstream list(ReadFile(listPath));
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string from, until, name;
        fields >> from >> until >> name;
        listed[name] = {VersionNumber(from), until == "-" ? 1000000 : VersionNumber(until)};
    }
    const long release = VersionNumber(version);
    const auto a = Sections(baseline), b = Sections(other);
    int unexpected = 0, expected = 0;
    std::set<std::string> names;
    for (const auto& [name, text] : a) names.insert(name);
    for (const auto& [name, text] : b) names.insert(name);
    for (const std::string& name : names) {
        auto x = a.find(name), y = b.find(name);
        const std::string first = x == a.end() ? "<none>" : x->second, second = y == b.end() ? "<none>" : y->second;
        auto entry = listed.find(name);
        const bool applies = entry != listed.end() && entry->second.from <= release && release <= entry->second.until;
        if (first == second) {
            if (applies) {
                std::printf("listed, but the same: %s\n", name.c_str());
                ++unexpected;
            }
            continue;
        }
        if (applies) {
            ++expected;
            continue;
        }
        std::printf("differs: %s\n%s", name.c_str(), FirstDifference(first, second).c_str());
        ++unexpected;
    }
    std::printf("libxml2 %s: %zu answers compared, %d differ as listed, %d otherwise\n", version.c_str(), names.size(),
                expected, unexpected);
    return unexpected == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "compare" && argc == 6) return Compare(argv[2], argv[3], argv[4], argv[5]);
    if (mode != "answer" || argc < 5) {
        std::fprintf(stderr,
                     "usage: %s answer OUTPUT SCRATCH_FOLDER FILE_OR_FOLDER...\n"
                     "       %s compare VERSION DIFFERENCES BASELINE OTHER\n",
                     argv[0], argv[0]);
        return 2;
    }
    const fs::path scratch = argv[3];
    fs::create_directories(scratch);
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 4; i < argc; ++i) {
        const fs::path given = argv[i];
        std::vector<fs::path> files;
        if (fs::is_directory(given)) {
            for (const auto& entry : fs::recursive_directory_iterator(given))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(given);
        }
        for (const fs::path& file : files) {
            std::string answers;
            Answer(file, fs::is_directory(given) ? fs::relative(file, given).string() : file.string(), scratch,
                   answers);
            out << answers;
        }
    }
    return out ? 0 : 1;
}
