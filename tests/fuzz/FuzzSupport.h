// What both fuzz targets share: a private scratch folder (on the tests' file
// helpers), the comparison of two serialisations, and how a broken promise is
// reported (a message on standard error, then abort(), which libFuzzer
// records as a crash with the input that caused it).
#ifndef KORVAN_FUZZ_SUPPORT_H
#define KORVAN_FUZZ_SUPPORT_H

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Korvan.h"
#include "support/TestFiles.h"
#include "support/Utf8.h"

namespace fuzz {

[[noreturn]] inline void Broken(const char* what, const std::string& left = "", const std::string& right = "") {
    std::fprintf(stderr, "\n*** broken: %s\n", what);
    // Written whole, zero bytes included, up to a length a terminal can take.
    auto show = [](const char* title, const std::string& text) {
        std::fprintf(stderr, "--- %s (%zu bytes):\n", title, text.size());
        std::fwrite(text.data(), 1, text.size() < 4000 ? text.size() : 4000, stderr);
        std::fputc('\n', stderr);
    };
    if (!left.empty() || !right.empty()) {
        show("first", left);
        show("second", right);
    }
    std::abort();
}

// FUZZ_REQUIRE(condition) or FUZZ_REQUIRE(condition, left, right): the two
// texts are shown when the condition fails. The blanks and the 0 padded on
// fill the arguments the second form leaves out, in standard C++17.
#define FUZZ_REQUIRE(...) FUZZ_REQUIRE_SHOWING(__VA_ARGS__, "", "", 0)
#define FUZZ_REQUIRE_SHOWING(condition, left, right, ...)          \
    do {                                                           \
        if (!(condition)) ::fuzz::Broken(#condition, left, right); \
    } while (0)

// A folder of this process's own, removed with what is in it at exit. Saves
// go to a RAM-backed file system when there is one, so fsync costs nothing.
class Scratch {
public:
    static Scratch& Get() {
        static Scratch scratch;
        return scratch;
    }
    std::string Path(const char* name) const { return m_dir / name; }
    size_t EntryCount() const { return korvan_test::ListDir(m_dir.path()).size(); }

private:
    static std::string Base() {
        if (const char* base = std::getenv("KORVAN_FUZZ_TMPDIR")) return base;
        struct stat st;
        return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    }
    Scratch() : m_dir(Base()) {}
    korvan_test::TempDir m_dir;
};

// The one thing a save and a reload may legitimately change: an element
// whose only content is an empty text node is written as <a></a> and reads
// back with no child at all, as <a/>. Everything else must come back as it
// was. Both sides are normalised the same way, so a stray match inside a
// comment or CDATA section cannot hide a difference.
//
// And one more: a character the declared encoding lacks is written as a
// character reference, which the file's DTD then keeps in that form (an
// entity's value as written), while it is the same character. So a
// reference to a character beyond ASCII counts as the character itself.
using korvan_test::AppendUtf8;

inline std::string Normalise(const std::string& xml) {
    std::string out;
    out.reserve(xml.size());
    size_t i = 0;
    while (i < xml.size()) {
        if (xml.compare(i, 2, "&#") == 0) {
            bool hex = i + 2 < xml.size() && xml[i + 2] == 'x';
            size_t digits = i + (hex ? 3 : 2);
            size_t end = xml.find(';', digits);
            if (end != std::string::npos && end > digits && end - digits <= 8) {
                std::string number = xml.substr(digits, end - digits);
                char* stop = nullptr;
                unsigned long c = std::strtoul(number.c_str(), &stop, hex ? 16 : 10);
                if (*stop == '\0' && c >= 0x80 && c <= 0x10FFFF) {
                    AppendUtf8(out, c);
                    i = end + 1;
                    continue;
                }
            }
        }
        if (xml[i] == '>' && xml.compare(i + 1, 2, "</") == 0) {
            size_t end = xml.find('>', i + 3);
            size_t open = out.rfind('<');
            if (end != std::string::npos && open != std::string::npos) {
                std::string name = xml.substr(i + 3, end - i - 3);
                size_t after = open + 1 + name.size();
                bool isStartTag = !name.empty() && out.back() != '/' && out.compare(open + 1, name.size(), name) == 0 &&
                                  (after == out.size() || out[after] == ' ' || out[after] == '\t' ||
                                   out[after] == '\n' || out[after] == '\r');
                if (isStartTag) {
                    out += "/>";
                    i = end + 1;
                    continue;
                }
            }
        }
        out += xml[i++];
    }
    return out;
}

using korvan_test::ReadFile;
using korvan_test::Text;

// Saves `doc` to `path` and checks the promises of a save: on success the
// file opens again, as a whole, to the same markup; on failure the file that
// was there is byte-for-byte as before and no temporary file is left beside
// it. Returns whether the save succeeded.
inline bool SaveAndCompare(CXMLDocment& doc, const std::string& path) {
    CString before;
    int gotBefore = doc.GetXML(before);
    if (doc.IsOpen()) FUZZ_REQUIRE(gotBefore == 1);
    std::string previous;
    bool hadPrevious = ReadFile(path, previous);
    const size_t entriesBefore = Scratch::Get().EntryCount();

    if (doc.SaveAs(path.c_str()) != 1) {
        std::string now;
        bool hasNow = ReadFile(path, now);
        FUZZ_REQUIRE(hasNow == hadPrevious, previous, now);
        FUZZ_REQUIRE(now == previous, previous, now);
        FUZZ_REQUIRE(Scratch::Get().EntryCount() == entriesBefore);
        return false;
    }
    FUZZ_REQUIRE(Scratch::Get().EntryCount() == entriesBefore + (hadPrevious ? 0 : 1));

    CXMLDocment back;
    int reopened = back.Open(path.c_str());
    FUZZ_REQUIRE(reopened == 1, Text(before), back.GetLastError().GetString());
    CString after;
    FUZZ_REQUIRE(back.GetXML(after) == 1);
    FUZZ_REQUIRE(Normalise(Text(before)) == Normalise(Text(after)), Text(before), Text(after));
    return true;
}

}  // namespace fuzz

#endif
