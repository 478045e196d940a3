#include "workloads.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <malloc.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Korvan.h"

namespace bench {
namespace {

const Inputs* g_inputs = nullptr;

const char* const kFlatNames[3] = {"10k", "100k", "1M"};

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// ---------------------------------------------------------------------------
// The raw engine, used the way Korvan uses it: the file read through a
// descriptor with the network off, files replaced atomically and durably.
// ---------------------------------------------------------------------------

xmlDocPtr RawRead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    xmlDocPtr doc = xmlReadFd(fd, nullptr, nullptr, XML_PARSE_NONET);
    ::close(fd);
    return doc;
}

// Writes `doc` to a temporary file beside `path`, syncs it, renames it over
// `path` and syncs the folder: the durability Korvan's Save gives.
bool RawSave(xmlDocPtr doc, const std::string& path, const char* encoding) {
    std::string temp = path + ".raw-XXXXXX";
    int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;
    xmlSaveCtxtPtr save = xmlSaveToFd(fd, encoding, 0);
    bool ok = save != nullptr && xmlSaveDoc(save, doc) >= 0;
    if (save && xmlSaveClose(save) < 0) ok = false;
    if (::fsync(fd) != 0) ok = false;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    std::string dir = path.substr(0, path.rfind('/'));
    int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Freeing a large document leaves millions of small chunks in glibc's fast
// bins, which it merges at the next large request: a pause of hundreds of
// milliseconds that lands in whichever timed region comes next. Doing it
// here, untimed, after every free gives both sides the same heap to start
// from (without it both sides flip between two modes, 0.6 s and 1 s).
void SettleHeap() {
    void* p = std::malloc(4096);
    benchmark::DoNotOptimize(p);
    std::free(p);
}

xmlNodePtr FirstChildElement(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0) return c;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Documents opened once and kept for the whole run (never freed: the process
// ends right after the benchmarks).
// ---------------------------------------------------------------------------

CXMLDocment& KorvanCatalog() {
    static CXMLDocment* doc = [] {
        auto* d = new CXMLDocment;
        if (!d->Open(g_inputs->catalog.c_str())) throw std::runtime_error("Korvan cannot open the catalog");
        return d;
    }();
    return *doc;
}

xmlDocPtr RawCatalog() {
    static xmlDocPtr doc = [] {
        xmlDocPtr d = RawRead(g_inputs->catalog);
        if (d == nullptr) throw std::runtime_error("libxml2 cannot read the catalog");
        return d;
    }();
    return doc;
}

xmlXPathContextPtr RawCatalogContext() {
    static xmlXPathContextPtr ctx = xmlXPathNewContext(RawCatalog());
    return ctx;
}

CXMLNode KorvanFlatRoot(int which) {
    static CXMLDocment* docs[3] = {};
    if (docs[which] == nullptr) {
        docs[which] = new CXMLDocment;
        if (!docs[which]->Open(g_inputs->flat[which].c_str()))
            throw std::runtime_error("Korvan cannot open a flat document");
    }
    return docs[which]->GetRoot();
}

xmlNodePtr RawFlatRoot(int which) {
    static xmlDocPtr docs[3] = {};
    if (docs[which] == nullptr) {
        docs[which] = RawRead(g_inputs->flat[which]);
        if (docs[which] == nullptr) throw std::runtime_error("libxml2 cannot read a flat document");
    }
    return xmlDocGetRootElement(docs[which]);
}

// ---------------------------------------------------------------------------
// parse: Open vs reading the file
// ---------------------------------------------------------------------------

// Freeing the document is not part of the work measured, on either side.
void ParseKorvan(benchmark::State& state) {
    HandBackFreedMemory();
    for (auto _ : state) {
        auto* doc = new CXMLDocment;
        if (!doc->Open(g_inputs->catalog.c_str())) state.SkipWithError("Open failed");
        state.PauseTiming();
        delete doc;
        HandBackFreedMemory();
        state.ResumeTiming();
    }
}

void ParseRaw(benchmark::State& state) {
    HandBackFreedMemory();
    for (auto _ : state) {
        xmlDocPtr doc = RawRead(g_inputs->catalog);
        if (doc == nullptr) state.SkipWithError("xmlReadFd failed");
        state.PauseTiming();
        xmlFreeDoc(doc);
        HandBackFreedMemory();
        state.ResumeTiming();
    }
}

// ---------------------------------------------------------------------------
// serialise: GetXML vs dumping the document to memory
// ---------------------------------------------------------------------------

void SerialiseKorvan(benchmark::State& state) {
    CXMLDocment& doc = KorvanCatalog();
    for (auto _ : state) {
        CString xml;
        if (!doc.GetXML(xml)) state.SkipWithError("GetXML failed");
        benchmark::DoNotOptimize(xml.GetLength());
    }
}

void SerialiseRaw(benchmark::State& state) {
    xmlDocPtr doc = RawCatalog();
    for (auto _ : state) {
        xmlChar* text = nullptr;
        int size = 0;
        xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
        if (text == nullptr) state.SkipWithError("xmlDocDumpMemoryEnc failed");
        benchmark::DoNotOptimize(size);
        xmlFree(text);
    }
}

// ---------------------------------------------------------------------------
// save: Save vs writing the file, synced and renamed into place
// ---------------------------------------------------------------------------

void SaveKorvan(benchmark::State& state) {
    static CXMLDocment* doc = [] {
        auto* d = new CXMLDocment;
        if (!d->Open(g_inputs->catalogSaved.c_str())) throw std::runtime_error("Korvan cannot open the catalog copy");
        return d;
    }();
    for (auto _ : state)
        if (!doc->Save()) state.SkipWithError("Save failed");
}

void SaveRaw(benchmark::State& state) {
    xmlDocPtr doc = RawCatalog();
    std::string path = g_inputs->dir + "/catalog-save-raw.xml";
    for (auto _ : state)
        if (!RawSave(doc, path, "UTF-8")) state.SkipWithError("saving failed");
}

// ---------------------------------------------------------------------------
// iterate: every record's id attribute and name text
// ---------------------------------------------------------------------------

void IterateKorvan(benchmark::State& state) {
    CXMLDocment& doc = KorvanCatalog();
    for (auto _ : state) {
        size_t bytes = 0;
        CXMLNodes records = doc.SelectNodes("//record");
        int32_t count = records.GetCount();
        for (int32_t i = 0; i < count; ++i) {
            CXMLNode record = records.GetItem(i);
            CString id;
            record.GetAttribute("id", id);
            CXMLNode name = record.GetChild("name");
            CString text;
            name.GetValue(text);
            bytes += static_cast<size_t>(id.GetLength() + text.GetLength());
        }
        if (static_cast<size_t>(count) != g_inputs->catalogRecords) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(bytes);
    }
}

void IterateRaw(benchmark::State& state) {
    xmlXPathContextPtr ctx = RawCatalogContext();
    xmlXPathCompExprPtr all = xmlXPathCtxtCompile(ctx, X("//record"));
    for (auto _ : state) {
        size_t bytes = 0;
        ctx->node = reinterpret_cast<xmlNodePtr>(RawCatalog());
        xmlXPathObjectPtr found = xmlXPathCompiledEval(all, ctx);
        xmlNodeSetPtr set = found ? found->nodesetval : nullptr;
        int count = set ? set->nodeNr : 0;
        for (int i = 0; i < count; ++i) {
            xmlNodePtr record = set->nodeTab[i];
            xmlChar* id = xmlGetProp(record, X("id"));
            xmlNodePtr name = FirstChildElement(record, "name");
            xmlChar* text = name ? xmlNodeGetContent(name) : nullptr;
            bytes += std::strlen(reinterpret_cast<char*>(id)) + (text ? std::strlen(reinterpret_cast<char*>(text)) : 0);
            xmlFree(id);
            xmlFree(text);
        }
        if (static_cast<size_t>(count) != g_inputs->catalogRecords) state.SkipWithError("wrong record count");
        xmlXPathFreeObject(found);
        benchmark::DoNotOptimize(bytes);
    }
    xmlXPathFreeCompExpr(all);
}

// ---------------------------------------------------------------------------
// lookup: GetChild("name") vs compiling and evaluating "name" each time
// ---------------------------------------------------------------------------

// One record from the middle of the catalog is the context every time.
void LookupKorvan(benchmark::State& state) {
    static CXMLNode record = [] {
        CXMLNodes all = KorvanCatalog().SelectNodes("//record");
        return all.GetItem(all.GetCount() / 2);
    }();
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i) {
            CXMLNode name = record.GetChild("name");
            found += name.IsNull() ? 0 : 1;
        }
        if (found != static_cast<size_t>(kLookups)) state.SkipWithError("a lookup failed");
    }
}

void LookupRaw(benchmark::State& state) {
    xmlXPathContextPtr ctx = RawCatalogContext();
    static xmlNodePtr record = [ctx] {
        ctx->node = reinterpret_cast<xmlNodePtr>(RawCatalog());
        xmlXPathObjectPtr all = xmlXPathEvalExpression(X("//record"), ctx);
        xmlNodePtr middle = all->nodesetval->nodeTab[all->nodesetval->nodeNr / 2];
        xmlXPathFreeObject(all);
        return middle;
    }();
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i) {
            xmlXPathCompExprPtr expr = xmlXPathCtxtCompile(ctx, X("name"));
            ctx->node = record;
            xmlXPathObjectPtr hit = xmlXPathCompiledEval(expr, ctx);
            if (hit && hit->nodesetval && hit->nodesetval->nodeNr > 0 && hit->nodesetval->nodeTab[0]) ++found;
            xmlXPathFreeObject(hit);
            xmlXPathFreeCompExpr(expr);
        }
        if (found != static_cast<size_t>(kLookups)) state.SkipWithError("a lookup failed");
    }
}

// The same over 100000 different records, shown only: this one is bound by
// memory latency (the records span 40 MB), which is the same on both sides.
void LookupSpreadKorvan(benchmark::State& state) {
    static std::vector<CXMLNode> records = [] {
        std::vector<CXMLNode> out;
        CXMLNodes all = KorvanCatalog().SelectNodes("//record");
        for (int32_t i = 0, n = all.GetCount(); i < n && i < kLookups; ++i) out.push_back(all.GetItem(i));
        return out;
    }();
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i) {
            CXMLNode name = records[static_cast<size_t>(i) % records.size()].GetChild("name");
            found += name.IsNull() ? 0 : 1;
        }
        if (found != static_cast<size_t>(kLookups)) state.SkipWithError("a lookup failed");
    }
}

void LookupSpreadRaw(benchmark::State& state) {
    xmlXPathContextPtr ctx = RawCatalogContext();
    static std::vector<xmlNodePtr> records = [ctx] {
        std::vector<xmlNodePtr> out;
        ctx->node = reinterpret_cast<xmlNodePtr>(RawCatalog());
        xmlXPathObjectPtr all = xmlXPathEvalExpression(X("//record"), ctx);
        for (int i = 0; i < all->nodesetval->nodeNr && i < kLookups; ++i) out.push_back(all->nodesetval->nodeTab[i]);
        xmlXPathFreeObject(all);
        return out;
    }();
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i) {
            xmlXPathCompExprPtr expr = xmlXPathCtxtCompile(ctx, X("name"));
            ctx->node = records[static_cast<size_t>(i) % records.size()];
            xmlXPathObjectPtr hit = xmlXPathCompiledEval(expr, ctx);
            if (hit && hit->nodesetval && hit->nodesetval->nodeNr > 0 && hit->nodesetval->nodeTab[0]) ++found;
            xmlXPathFreeObject(hit);
            xmlXPathFreeCompExpr(expr);
        }
        if (found != static_cast<size_t>(kLookups)) state.SkipWithError("a lookup failed");
    }
}

// ---------------------------------------------------------------------------
// build: a new document of 200000 children, each with text and an
// attribute, saved (in the gb2312 a new Korvan document declares)
// ---------------------------------------------------------------------------

void BuildKorvan(benchmark::State& state) {
    const BuildTexts& texts = Texts();
    std::string path = g_inputs->dir + "/build-korvan.xml";
    ::unlink(path.c_str());  // Open starts a new document only for a missing file
    SettleHeap();
    for (auto _ : state) {
        auto* doc = new CXMLDocment;
        doc->Open(path.c_str());
        {
            CXMLNode root = doc->CreateRoot("catalog", "");
            for (int i = 0; i < kBuildChildren; ++i) {
                CXMLNode child = root.AddChild("item", texts.text[static_cast<size_t>(i)].c_str());
                child.SetAttribute("id", texts.id[static_cast<size_t>(i)].c_str());
            }
        }
        if (!doc->Save()) state.SkipWithError("Save failed");
        state.PauseTiming();
        delete doc;
        ::unlink(path.c_str());
        SettleHeap();
        state.ResumeTiming();
    }
}

void BuildRaw(benchmark::State& state) {
    const BuildTexts& texts = Texts();
    std::string path = g_inputs->dir + "/build-raw.xml";
    SettleHeap();
    for (auto _ : state) {
        xmlDocPtr doc = xmlNewDoc(X("1.0"));
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("catalog"), nullptr);
        xmlDocSetRootElement(doc, root);
        for (int i = 0; i < kBuildChildren; ++i) {
            xmlNodePtr child = xmlNewDocNode(doc, nullptr, X("item"), nullptr);
            xmlAddChild(child, xmlNewDocText(doc, X(texts.text[static_cast<size_t>(i)].c_str())));
            xmlAddChild(root, child);
            xmlNewProp(child, X("id"), X(texts.id[static_cast<size_t>(i)].c_str()));
        }
        if (!RawSave(doc, path, "gb2312")) state.SkipWithError("saving failed");
        state.PauseTiming();
        xmlFreeDoc(doc);
        SettleHeap();
        state.ResumeTiming();
    }
}

// ---------------------------------------------------------------------------
// count and cursor walk over 10k, 100k and 1M children
// ---------------------------------------------------------------------------

void CountKorvan(benchmark::State& state, int which) {
    CXMLNode root = KorvanFlatRoot(which);
    for (auto _ : state) {
        int32_t n = root.GetChilds().GetCount();
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

// The same after an edit elsewhere in the document (an attribute of the
// root rewritten): the count cannot come from the last one and walks the
// children again.
void CountAfterEditKorvan(benchmark::State& state, int which) {
    CXMLNode root = KorvanFlatRoot(which);
    for (auto _ : state) {
        root.SetAttribute("edited", "yes");
        int32_t n = root.GetChilds().GetCount();
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void CountRaw(benchmark::State& state, int which) {
    xmlNodePtr root = RawFlatRoot(which);
    for (auto _ : state) {
        unsigned long n = xmlChildElementCount(root);
        if (n != static_cast<unsigned long>(kFlatSizes[which])) state.SkipWithError("wrong count");
    }
}

void WalkKorvan(benchmark::State& state, int which) {
    CXMLNode root = KorvanFlatRoot(which);
    for (auto _ : state) {
        CXMLNodes children = root.GetChilds();
        int n = 0;
        for (CXMLNode child = children.Next(); !child.IsNull(); child = children.Next()) ++n;
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void WalkRaw(benchmark::State& state, int which) {
    xmlNodePtr root = RawFlatRoot(which);
    for (auto _ : state) {
        int n = 0;
        for (xmlNodePtr c = root->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) benchmark::DoNotOptimize(++n);
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

// The loop hosts write first: the count asked again at every step.
void CountLoopKorvan(benchmark::State& state, int which) {
    CXMLNode root = KorvanFlatRoot(which);
    for (auto _ : state) {
        CXMLNodes children = root.GetChilds();
        int n = 0;
        for (int32_t i = 0; i < children.GetCount(); ++i) n += children.GetItem(i).IsNull() ? 0 : 1;
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

// ---------------------------------------------------------------------------
// lookup and iterate with the host in a legacy locale: every name and text
// crosses the boundary through the locale's character set (pure ASCII here)
// ---------------------------------------------------------------------------

constexpr const char* kLegacyLocale = "zh_CN.GB2312";

template <void (*Work)(benchmark::State&)>
void InLegacyLocale(benchmark::State& state) {
    if (std::setlocale(LC_ALL, kLegacyLocale) == nullptr) {
        state.SkipWithError("the zh_CN.GB2312 locale is not installed");
        for (auto _ : state) {
        }
        return;
    }
    Work(state);
    std::setlocale(LC_ALL, "C");
}

void Add(const std::string& name, void (*fn)(benchmark::State&), benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(unit)->UseRealTime();
}

void AddSized(const std::string& name, void (*fn)(benchmark::State&, int), int which, benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name.c_str(), [fn, which](benchmark::State& s) { fn(s, which); })
        ->Unit(unit)
        ->UseRealTime();
}

}  // namespace

// After a parse's tree is freed, the memory is handed back to the kernel,
// so that every repetition, on every side, builds its tree in fresh pages,
// as the first document a process opens does. Otherwise whether glibc
// trims the heap when a tree is freed turns on the heap's layout at that
// moment, not on the parse measured: one side kept its pages from one
// repetition to the next and the other did not, and the side that keeps
// them skips ~150000 page faults, half a second for the catalog.
void HandBackFreedMemory() {
    SettleHeap();
    malloc_trim(0);
}

BuildTexts::BuildTexts() {
    char buffer[64];
    for (int i = 0; i < kBuildChildren; ++i) {
        std::snprintf(buffer, sizeof buffer, i % 8 == 0 ? "产品 %d 号" : "item %d text", i);
        text.emplace_back(buffer);
        std::snprintf(buffer, sizeof buffer, "i%06d", i);
        id.emplace_back(buffer);
    }
}
const BuildTexts& Texts() {
    static BuildTexts texts;
    return texts;
}

void RegisterWorkloads(const Inputs& inputs) {
    g_inputs = &inputs;
    using benchmark::kMicrosecond;
    using benchmark::kMillisecond;
    Add("parse/korvan", ParseKorvan, kMillisecond);
    Add("parse/libxml2", ParseRaw, kMillisecond);
    Add("serialise/korvan", SerialiseKorvan, kMillisecond);
    Add("serialise/libxml2", SerialiseRaw, kMillisecond);
    Add("save/korvan", SaveKorvan, kMillisecond);
    Add("save/libxml2", SaveRaw, kMillisecond);
    Add("iterate/korvan", IterateKorvan, kMillisecond);
    Add("iterate/libxml2", IterateRaw, kMillisecond);
    Add("lookup/korvan", LookupKorvan, kMillisecond);
    Add("lookup/libxml2", LookupRaw, kMillisecond);
    Add("lookup-spread/korvan", LookupSpreadKorvan, kMillisecond);
    Add("lookup-spread/libxml2", LookupSpreadRaw, kMillisecond);
    Add("build/korvan", BuildKorvan, kMillisecond);
    Add("build/libxml2", BuildRaw, kMillisecond);
    Add("iterate-gb2312/korvan", InLegacyLocale<IterateKorvan>, kMillisecond);
    Add("lookup-gb2312/korvan", InLegacyLocale<LookupKorvan>, kMillisecond);
    for (int i = 0; i < 3; ++i) {
        AddSized(std::string("count/korvan/") + kFlatNames[i], CountKorvan, i, kMicrosecond);
        AddSized(std::string("count/libxml2/") + kFlatNames[i], CountRaw, i, kMicrosecond);
        AddSized(std::string("count-after-edit/korvan/") + kFlatNames[i], CountAfterEditKorvan, i, kMicrosecond);
        AddSized(std::string("walk/korvan/") + kFlatNames[i], WalkKorvan, i, kMicrosecond);
        AddSized(std::string("walk/libxml2/") + kFlatNames[i], WalkRaw, i, kMicrosecond);
        AddSized(std::string("count-loop/korvan/") + kFlatNames[i], CountLoopKorvan, i, kMicrosecond);
    }
}

std::vector<Pair> Pairs() {
    std::vector<Pair> pairs = {
        {"parse", "parse/korvan", "parse/libxml2", 1.10, "parse/pugixml", 0},
        {"serialise", "serialise/korvan", "serialise/libxml2", 1.25, "serialise/pugixml", 1.5},
        {"save", "save/korvan", "save/libxml2", 1.15, "save/pugixml", 1.7},
        {"iterate", "iterate/korvan", "iterate/libxml2", 2.0, "iterate/pugixml", 3.5},
        {"lookup", "lookup/korvan", "lookup/libxml2", 0.33, "lookup/pugixml", 2.5},
        {"lookup spread", "lookup-spread/korvan", "lookup-spread/libxml2", 0, "lookup-spread/pugixml", 0},
        {"build", "build/korvan", "build/libxml2", 2.0, "build/pugixml", 3.5},
    };
    // The targets against pugixml hold at 100k children.
    for (int i = 0; i < 3; ++i) {
        pairs.push_back({std::string("count ") + kFlatNames[i], std::string("count/korvan/") + kFlatNames[i],
                         std::string("count/libxml2/") + kFlatNames[i], 0,
                         std::string("count/pugixml/") + kFlatNames[i], i == 1 ? 0.5 : 0});
    }
    for (int i = 0; i < 3; ++i) {
        pairs.push_back(
            {std::string("count edited ") + kFlatNames[i], std::string("count-after-edit/korvan/") + kFlatNames[i],
             std::string("count/libxml2/") + kFlatNames[i], 0, std::string("count/pugixml/") + kFlatNames[i], 0});
    }
    for (int i = 0; i < 3; ++i) {
        pairs.push_back({std::string("walk ") + kFlatNames[i], std::string("walk/korvan/") + kFlatNames[i],
                         std::string("walk/libxml2/") + kFlatNames[i], 0, std::string("walk/pugixml/") + kFlatNames[i],
                         i == 1 ? 2.5 : 0});
    }
    return pairs;
}

std::vector<Relative> Relatives() {
    std::vector<Relative> out;
    for (int i = 0; i < 3; ++i)
        out.push_back({std::string("count loop / walk ") + kFlatNames[i],
                       std::string("count-loop/korvan/") + kFlatNames[i], std::string("walk/korvan/") + kFlatNames[i],
                       2.0});
    out.push_back({"lookup gb2312 / C", "lookup-gb2312/korvan", "lookup/korvan", 1.3});
    out.push_back({"iterate gb2312 / C", "iterate-gb2312/korvan", "iterate/korvan", 1.3});
    return out;
}

std::vector<Scaling> Scalings() {
    std::vector<Scaling> out;
    for (const char* kind : {"count", "walk"}) {
        for (int i = 0; i + 1 < 3; ++i) {
            std::string base = std::string(kind) + "/korvan/";
            std::string raw = std::string(kind) + "/libxml2/";
            out.push_back({std::string(kind) + " " + kFlatNames[i] + " -> " + kFlatNames[i + 1], base + kFlatNames[i],
                           base + kFlatNames[i + 1], 12.0, raw + kFlatNames[i], raw + kFlatNames[i + 1]});
        }
    }
    return out;
}

}  // namespace bench
