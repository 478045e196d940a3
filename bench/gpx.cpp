/*
 * Runs one GPS-track job through Korvan, libxml2 and pugixml, and times each as a benchmark.
 * PrepareGpx supplies the input file; RegisterGpxWorkloads keeps its path and the output directory
 * in two globals, which the registered benchmarks read later when they run. RunGpxTask picks the
 * way by name and also serves the peak-memory child processes. The three task functions must keep
 * doing the same reads, edits and save, or their figures stop being comparable. Each returns the
 * number of points handled, with 0 standing for failure.
 */
#include "gpx.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <stdexcept>

#include "Korvan.h"
#include "workloads.h"

namespace bench {
namespace {

// A track as GPS devices write it: one segment, every point with its
// height and time, in GPX's default namespace (so plain XPath names do not
// reach its elements: the walk goes through child lists, as a host's must).
std::string Track(int points) {
    std::string xml;
    // A point at these coordinates takes 127 bytes, so 140 per point leaves room to spare and the
    // appends below never reallocate.
    xml.reserve(static_cast<size_t>(points) * 140 + 512);
    xml +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"korvan-bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        "  <trk>\n    <name>Morning ride</name>\n    <trkseg>\n";
    char line[256];
    for (int i = 0; i < points; ++i) {
        // Seconds into the day; the day itself comes from i / 86400 and wraps after 28, so the
        // date stays valid in May. Point 90000 gives s = 3600 and day 2: 2024-05-02T01:00:00Z.
        int s = i % 86400;
        std::snprintf(line, sizeof line,
                      "      <trkpt lat=\"%.6f\" lon=\"%.6f\">\n"
                      "        <ele>%.1f</ele>\n"
                      "        <time>2024-05-%02dT%02d:%02d:%02dZ</time>\n"
                      "      </trkpt>\n",
                      47.0 + i * 1e-5, 8.0 + i * 2e-5, 400.0 + (i % 1000) * 0.1, 1 + i / 86400 % 28, s / 3600,
                      s / 60 % 60, s % 60);
        xml += line;
    }
    xml += "    </trkseg>\n  </trk>\n</gpx>\n";
    return xml;
}

// False also when the name cannot be read, so callers simply pass over such a node.
bool NameIs(CXMLNode& node, const char* name) {
    CString got;
    return node.GetName(got) && std::strcmp(got.GetString(), name) == 0;
}

// Through Korvan, the way its README teaches: range-for over child lists.
size_t TaskKorvan(const std::string& in, const std::string& out) {
    CXMLDocment doc;
    if (!doc.Open(in.c_str())) return 0;
    size_t points = 0, bytes = 0;
    CXMLNode root = doc.GetRoot();
    for (CXMLNode trk : root.GetChilds()) {
        if (!NameIs(trk, "trk")) continue;
        for (CXMLNode seg : trk.GetChilds()) {
            if (!NameIs(seg, "trkseg")) continue;
            // Children of the segment are counted without a name check, so this relies on the
            // child list leaving out the whitespace text between points. Counting that text would
            // push the total past kGpxPoints and fail the benchmark.
            for (CXMLNode pt : seg.GetChilds()) {
                CString lat, lon, ele, time;
                pt.GetAttribute("lat", lat);
                pt.GetAttribute("lon", lon);
                for (CXMLNode c : pt.GetChilds()) {
                    if (NameIs(c, "ele"))
                        c.GetValue(ele);
                    else if (NameIs(c, "time"))
                        c.GetValue(time);
                }
                bytes += static_cast<size_t>(lat.GetLength() + lon.GetLength() + ele.GetLength() + time.GetLength());
                // Added only after the loop over the point's children has ended, so the list being
                // walked is not changed under it.
                CXMLNode ext = pt.AddChild("extensions", "");
                ext.AddChild("speed", "4.2");
                ++points;
            }
        }
    }
    // Keeps the summed lengths, and with them the reads above, from being optimised away.
    benchmark::DoNotOptimize(bytes);
    return doc.SaveAs(out.c_str()) ? points : 0;
}

// libxml2 directly: the same reads and the same elements, each in no
// namespace below the default one (declared as such, as Korvan's are).
bool LocalNameIs(xmlNodePtr n, const char* name) {
    // The type test comes first because whitespace text nodes sit among the elements. libxml2
    // keeps the prefix and namespace apart from `name`, so this matches the local name in any
    // namespace.
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

size_t TaskRaw(const std::string& in, const std::string& out) {
    int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // xmlReadFd does not close the descriptor, so it is closed here on success and failure alike;
    // the finished tree no longer needs it.
    xmlDocPtr doc = xmlReadFd(fd, nullptr, nullptr, XML_PARSE_NONET);
    ::close(fd);
    if (doc == nullptr) return 0;
    size_t points = 0, bytes = 0;
    for (xmlNodePtr trk = xmlDocGetRootElement(doc)->children; trk; trk = trk->next) {
        if (!LocalNameIs(trk, "trk")) continue;
        for (xmlNodePtr seg = trk->children; seg; seg = seg->next) {
            if (!LocalNameIs(seg, "trkseg")) continue;
            for (xmlNodePtr pt = seg->children; pt; pt = pt->next) {
                if (pt->type != XML_ELEMENT_NODE) continue;
                // xmlGetProp and xmlNodeGetContent return copies that the caller owns, or null
                // when there is nothing to return. The loop after the reads counts and frees all
                // four.
                xmlChar* lat = xmlGetProp(pt, X("lat"));
                xmlChar* lon = xmlGetProp(pt, X("lon"));
                xmlChar *ele = nullptr, *time = nullptr;
                for (xmlNodePtr c = pt->children; c; c = c->next) {
                    if (LocalNameIs(c, "ele"))
                        ele = xmlNodeGetContent(c);
                    else if (LocalNameIs(c, "time"))
                        time = xmlNodeGetContent(c);
                }
                for (xmlChar* s : {lat, lon, ele, time}) {
                    if (s) bytes += std::strlen(reinterpret_cast<char*>(s));
                    xmlFree(s);
                }
                xmlNodePtr ext = xmlNewDocNode(doc, nullptr, X("extensions"), nullptr);
                // Writes xmlns="" on the extension element. Without it the saved element would be
                // read back as part of GPX's default namespace; `speed` lies inside it and needs
                // no declaration of its own.
                xmlNewNs(ext, X(""), nullptr);
                xmlAddChild(pt, ext);
                xmlNodePtr speed = xmlNewDocNode(doc, nullptr, X("speed"), nullptr);
                xmlAddChild(speed, xmlNewDocText(doc, X("4.2")));
                xmlAddChild(ext, speed);
                ++points;
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    // The result is held in a variable so that the document is freed whether or not the save
    // worked.
    bool saved = RawSave(doc, out, "UTF-8");
    xmlFreeDoc(doc);
    return saved ? points : 0;
}

size_t TaskPugi(const std::string& in, const std::string& out) {
    pugi::xml_document doc;
    if (!doc.load_file(in.c_str(), kPugiParseOptions)) return 0;
    size_t points = 0, bytes = 0;
    // pugixml compares names as written, prefix included; the plain names match because the track
    // uses a default namespace without prefixes.
    for (pugi::xml_node trk : doc.document_element().children("trk")) {
        for (pugi::xml_node seg : trk.children("trkseg")) {
            for (pugi::xml_node pt = seg.first_child(); pt; pt = pt.next_sibling()) {
                if (pt.type() != pugi::node_element) continue;
                // These point into the document's own text rather than to copies. Starting from ""
                // keeps strlen valid for a point that lacks the element.
                const char* ele = "";
                const char* time = "";
                for (pugi::xml_node c = pt.first_child(); c; c = c.next_sibling()) {
                    if (std::strcmp(c.name(), "ele") == 0)
                        ele = c.child_value();
                    else if (std::strcmp(c.name(), "time") == 0)
                        time = c.child_value();
                }
                bytes += std::strlen(pt.attribute("lat").value()) + std::strlen(pt.attribute("lon").value()) +
                         std::strlen(ele) + std::strlen(time);
                pugi::xml_node ext = pt.append_child("extensions");
                // pugixml has no notion of namespaces, so the declaration is added as an ordinary
                // attribute to produce the same output as the other two ways.
                ext.append_attribute("xmlns").set_value("");
                ext.append_child("speed").append_child(pugi::node_pcdata).set_value("4.2");
                ++points;
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    return DurableSave(doc, out) ? points : 0;
}

// Set by RegisterGpxWorkloads and read only when a benchmark runs, so registration has to come
// before the run.
std::string g_gpx, g_dir;

// Each repetition is the task as a fresh process would do it: the heap of
// the one before is handed back first, untimed, on every side.
void GpxBenchmark(benchmark::State& state, const char* way) {
    // Each way saves to its own file, so one never overwrites another's result.
    std::string out = g_dir + "/gpx-out-" + way + ".xml";
    HandBackFreedMemory();
    for (auto _ : state) {
        if (RunGpxTask(way, g_gpx, out) != static_cast<size_t>(kGpxPoints)) state.SkipWithError("the task failed");
        state.PauseTiming();
        HandBackFreedMemory();
        state.ResumeTiming();
    }
}

}  // namespace

std::string PrepareGpx(const std::string& dir) {
    // The name says what is in it: a change to Track() takes a new name.
    std::string path = dir + "/track-" + std::to_string(kGpxPoints) + "-v1.gpx";
    // Only existence is checked, not content, which is why a file may appear under this name only
    // once it is complete.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return path;
    std::string text = Track(kGpxPoints);
    // Written under a temporary name in the same directory and then renamed, so an interrupted run
    // leaves at most a .tmp file that the next run overwrites.
    std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may reach the disk only at fclose, so its failure counts as a failed write
    // too.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
    return path;
}

// An unknown way returns 0, just like a failed task. The names must match those in
// RegisterGpxWorkloads and the part after "gpx-" in the peak-memory children's arguments.
size_t RunGpxTask(const std::string& way, const std::string& in, const std::string& out) {
    if (way == "korvan") return TaskKorvan(in, out);
    if (way == "libxml2") return TaskRaw(in, out);
    if (way == "pugixml") return TaskPugi(in, out);
    return 0;
}

void RegisterGpxWorkloads(const std::string& gpx, const std::string& dir) {
    g_gpx = gpx;
    g_dir = dir;
    // The lambda copies only the pointer, which is enough because string literals outlive the
    // loop. Real time is used so that waiting for the disk during the load and save counts.
    for (const char* way : {"korvan", "libxml2", "pugixml"})
        benchmark::RegisterBenchmark((std::string("gpx/") + way).c_str(),
                                     [way](benchmark::State& s) { GpxBenchmark(s, way); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

}  // namespace bench
