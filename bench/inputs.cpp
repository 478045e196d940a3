/*
 * Builds large XML documents in memory and keeps them on disk, so that later runs can reuse them.
 * PrepareInputs reads a stamp file to decide whether the stored files still serve; if not, Catalog
 * and Flat generate the texts and WriteFile puts them in place, with the stamp last. The stamp
 * also carries the catalog's record count, which spares a later run from parsing the catalog to
 * learn it. The copy for the save workload is rewritten on every run, whatever the stamp says.
 */
#include "inputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {
namespace {

// Bump when the generated text changes, so stale files are written again.
constexpr int kGeneratorVersion = 1;
// A lower bound: Catalog stops after the first record that reaches it, so the text runs over by at
// most one record and the closing tag, which the extra 4096 reserved bytes cover.
constexpr size_t kCatalogBytes = 40u * 1024u * 1024u;

// A small fixed-seed generator: the same sequence on every machine.
class Lcg {
public:
    explicit Lcg(uint64_t seed) : m_state(seed) {}
    // The shift keeps the top 31 bits of the state, because the low bits of a generator modulo a
    // power of two repeat with short periods.
    uint32_t Next() {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(m_state >> 33);
    }
    // Gives 0 to n - 1; n must not be zero.
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint64_t m_state;
};

// Short texts, some of them outside ASCII (Latin accents, Greek, CJK).
const char* const kMakers[] = {"Acme",         "Müller GmbH",   "Société Générale", "Kraków Tools", "東京製作所",
                               "Nordic Steel", "Ελληνικά Εργα", "Smith & Sons",     "Björk AB",     "上海机械"};
const char* const kCities[] = {"Zürich", "Paris", "Kraków", "東京", "Athens", "Oslo", "São Paulo", "Leeds"};
const char* const kCategories[] = {"tools", "books", "garden", "kitchen", "music", "toys"};
const char* const kWords[] = {"sturdy", "light",  "classic", "compact", "durable", "café",  "naïve",
                              "smart",  "simple", "premium", "budget",  "größer",  "新しい"};

// Escapes the ampersand alone, so table texts must not contain '<'. Working by bytes leaves UTF-8
// intact, since no byte of a multi-byte character equals '&'.
std::string EscapeAmp(const char* s) {
    std::string out;
    for (; *s; ++s) {
        if (*s == '&')
            out += "&amp;";
        else
            out += *s;
    }
    return out;
}

// Writes a sibling file and renames it over the target, so a run killed while writing leaves the
// old file in place. The inner block closes the stream, flushing its buffer, before the rename.
void WriteFile(const std::string& path, const std::string& text) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) throw std::runtime_error("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + temp);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Catalog(size_t& records) {
    std::string xml;
    xml.reserve(kCatalogBytes + 4096);
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
    Lcg rng(20261222);
    char line[512];
    records = 0;
    while (xml.size() < kCatalogBytes) {
        ++records;
        uint32_t price = rng.Below(100000);
        // The literal bounds given to Below must equal the lengths of the tables they index: too
        // large reads past the end, too small leaves entries unused. Price is in hundredths, so 7
        // prints as 0.07.
        std::snprintf(line, sizeof line,
                      "  <record id=\"r%07zu\" category=\"%s\" price=\"%u.%02u\" stock=\"%u\">\n"
                      "    <name>Item %zu %s</name>\n"
                      "    <maker>%s</maker>\n"
                      "    <city>%s</city>\n"
                      "    <note>%s and %s</note>\n"
                      "  </record>\n",
                      records, kCategories[rng.Below(6)], price / 100, price % 100, rng.Below(500), records,
                      kWords[rng.Below(13)], EscapeAmp(kMakers[rng.Below(10)]).c_str(), kCities[rng.Below(8)],
                      kWords[rng.Below(13)], kWords[rng.Below(13)]);
        xml += line;
    }
    xml += "</catalog>\n";
    return xml;
}

std::string Flat(int children) {
    std::string xml;
    xml.reserve(static_cast<size_t>(children) * 32 + 128);
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<items>\n";
    char line[96];
    for (int i = 0; i < children; ++i) {
        std::snprintf(line, sizeof line, "  <item>value %d</item>\n", i);
        xml += line;
    }
    xml += "</items>\n";
    return xml;
}

}  // namespace

Inputs PrepareInputs(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + dir);
    Inputs in;
    in.dir = dir;
    in.catalog = dir + "/catalog.xml";
    in.catalogSaved = dir + "/catalog-save.xml";
    for (int i = 0; i < 3; ++i) in.flat[i] = dir + "/flat-" + std::to_string(kFlatSizes[i]) + ".xml";

    std::string stampPath = dir + "/inputs.stamp";
    std::string stampWanted = "korvan bench inputs v" + std::to_string(kGeneratorVersion) + "\n";
    std::string stamp = ReadFile(stampPath);
    // The newline ending the wanted text keeps version 1 from matching a stamp of version 10. A
    // missing stamp reads as an empty string and so counts as stale.
    bool fresh = stamp.compare(0, stampWanted.size(), stampWanted) == 0;
    struct stat st;
    for (const std::string* p : {&in.catalog, &in.flat[0], &in.flat[1], &in.flat[2]})
        if (::stat(p->c_str(), &st) != 0) fresh = false;
    if (fresh) {
        // The count follows the matched prefix; zero means it is absent or unreadable, and
        // everything is generated again.
        in.catalogRecords = std::strtoull(stamp.c_str() + stampWanted.size(), nullptr, 10);
        if (in.catalogRecords == 0) fresh = false;
    }
    if (!fresh) {
        std::fprintf(stderr, "writing benchmark inputs to %s ...\n", dir.c_str());
        std::string catalog = Catalog(in.catalogRecords);
        WriteFile(in.catalog, catalog);
        for (int i = 0; i < 3; ++i) WriteFile(in.flat[i], Flat(kFlatSizes[i]));
        // Written last, so that a first run cut short leaves no stamp vouching for an incomplete
        // set.
        WriteFile(stampPath, stampWanted + std::to_string(in.catalogRecords) + "\n");
    }
    // The save workload owns this copy; a fresh one each run.
    WriteFile(in.catalogSaved, ReadFile(in.catalog));
    return in;
}

}  // namespace bench
