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

// The rows that edit before each repetition (first-time costs) work on
// documents of their own (`edited`), so that their edits never reach the
// rows that repeat over an unchanged document.
CXMLDocment& KorvanCatalog(bool edited = false) {
    static CXMLDocment* docs[2] = {};
    CXMLDocment*& doc = docs[edited ? 1 : 0];
    if (doc == nullptr) {
        doc = new CXMLDocment;
        if (!doc->Open(g_inputs->catalog.c_str())) throw std::runtime_error("Korvan cannot open the catalog");
    }
    return *doc;
}

xmlDocPtr RawCatalog(bool edited = false) {
    static xmlDocPtr docs[2] = {};
    xmlDocPtr& doc = docs[edited ? 1 : 0];
    if (doc == nullptr) {
        doc = RawRead(g_inputs->catalog);
        if (doc == nullptr) throw std::runtime_error("libxml2 cannot read the catalog");
    }
    return doc;
}

xmlXPathContextPtr RawCatalogContext(bool edited = false) {
    static xmlXPathContextPtr contexts[2] = {};
    xmlXPathContextPtr& ctx = contexts[edited ? 1 : 0];
    if (ctx == nullptr) ctx = xmlXPathNewContext(RawCatalog(edited));
    return ctx;
}

CXMLNode KorvanFlatRoot(int which, bool edited = false) {
    static CXMLDocment* docs[2][3] = {};
    CXMLDocment*& doc = docs[edited ? 1 : 0][which];
    if (doc == nullptr) {
        doc = new CXMLDocment;
        if (!doc->Open(g_inputs->flat[which].c_str())) throw std::runtime_error("Korvan cannot open a flat document");
    }
    return doc->GetRoot();
}

xmlNodePtr RawFlatRoot(int which, bool edited = false) {
    static xmlDocPtr docs[2][3] = {};
    xmlDocPtr& doc = docs[edited ? 1 : 0][which];
    if (doc == nullptr) {
        doc = RawRead(g_inputs->flat[which]);
        if (doc == nullptr) throw std::runtime_error("libxml2 cannot read a flat document");
    }
    return xmlDocGetRootElement(doc);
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

// The same with nothing done to the heap between repetitions: each parse
// starts from whatever the last document's free left behind, as a host
// that opens one document after another does.
void ParseUntrimmedKorvan(benchmark::State& state) {
    for (auto _ : state) {
        auto* doc = new CXMLDocment;
        if (!doc->Open(g_inputs->catalog.c_str())) state.SkipWithError("Open failed");
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
}

void ParseUntrimmedRaw(benchmark::State& state) {
    for (auto _ : state) {
        xmlDocPtr doc = RawRead(g_inputs->catalog);
        if (doc == nullptr) state.SkipWithError("xmlReadFd failed");
        state.PauseTiming();
        xmlFreeDoc(doc);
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

// One pass: the number of records, their bytes added to `bytes`.
int32_t IterateOnceKorvan(CXMLDocment& doc, size_t& bytes) {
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
    return count;
}

int IterateOnceRaw(xmlXPathContextPtr ctx, xmlXPathCompExprPtr all, size_t& bytes) {
    ctx->node = reinterpret_cast<xmlNodePtr>(ctx->doc);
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
    xmlXPathFreeObject(found);
    return count;
}

// The same query over an unchanged document each time: after the first,
// Korvan answers the selection from its memo of the last path.
void IterateKorvan(benchmark::State& state) {
    CXMLDocment& doc = KorvanCatalog();
    for (auto _ : state) {
        size_t bytes = 0;
        int32_t count = IterateOnceKorvan(doc, bytes);
        if (static_cast<size_t>(count) != g_inputs->catalogRecords) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(bytes);
    }
}

void IterateRaw(benchmark::State& state) {
    xmlXPathContextPtr ctx = RawCatalogContext();
    xmlXPathCompExprPtr all = xmlXPathCtxtCompile(ctx, X("//record"));
    for (auto _ : state) {
        size_t bytes = 0;
        int count = IterateOnceRaw(ctx, all, bytes);
        if (static_cast<size_t>(count) != g_inputs->catalogRecords) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(bytes);
    }
    xmlXPathFreeCompExpr(all);
}

// The first selection over a document that has just changed: an attribute
// of the root written (to the value it has after the first time) before
// each pass, on every side, so that nothing of the last pass answers it.
void IterateFirstKorvan(benchmark::State& state) {
    CXMLDocment& doc = KorvanCatalog(true);
    CXMLNode root = doc.GetRoot();
    for (auto _ : state) {
        root.SetAttribute("edited", "yes");
        size_t bytes = 0;
        int32_t count = IterateOnceKorvan(doc, bytes);
        if (static_cast<size_t>(count) != g_inputs->catalogRecords) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(bytes);
    }
}

void IterateFirstRaw(benchmark::State& state) {
    xmlXPathContextPtr ctx = RawCatalogContext(true);
    xmlXPathCompExprPtr all = xmlXPathCtxtCompile(ctx, X("//record"));
    xmlNodePtr root = xmlDocGetRootElement(RawCatalog(true));
    for (auto _ : state) {
        xmlSetProp(root, X("edited"), X("yes"));
        size_t bytes = 0;
        int count = IterateOnceRaw(ctx, all, bytes);
        if (static_cast<size_t>(count) != g_inputs->catalogRecords) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(bytes);
    }
    xmlXPathFreeCompExpr(all);
}

// A document opened and one path selected from it, the way a short-lived
// host works; freeing the document is not measured.
void OpenSelectKorvan(benchmark::State& state) {
    HandBackFreedMemory();
    for (auto _ : state) {
        auto* doc = new CXMLDocment;
        if (!doc->Open(g_inputs->catalog.c_str())) state.SkipWithError("Open failed");
        if (static_cast<size_t>(doc->SelectNodes("//record").GetCount()) != g_inputs->catalogRecords)
            state.SkipWithError("wrong record count");
        state.PauseTiming();
        delete doc;
        HandBackFreedMemory();
        state.ResumeTiming();
    }
}

void OpenSelectRaw(benchmark::State& state) {
    HandBackFreedMemory();
    for (auto _ : state) {
        xmlDocPtr doc = RawRead(g_inputs->catalog);
        if (doc == nullptr) state.SkipWithError("xmlReadFd failed");
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        xmlXPathObjectPtr found = xmlXPathEvalExpression(X("//record"), ctx);
        if (!found || !found->nodesetval || static_cast<size_t>(found->nodesetval->nodeNr) != g_inputs->catalogRecords)
            state.SkipWithError("wrong record count");
        xmlXPathFreeObject(found);
        xmlXPathFreeContext(ctx);
        state.PauseTiming();
        xmlFreeDoc(doc);
        HandBackFreedMemory();
        state.ResumeTiming();
    }
}

// Every element of the catalog, reached through child lists and their
// cursor, its name and its id attribute read; the number of elements.
size_t WalkElementsKorvan(CXMLNode& element, size_t& bytes) {
    CString name, id;
    element.GetName(name);
    element.GetAttribute("id", id);
    bytes += static_cast<size_t>(name.GetLength() + id.GetLength());
    size_t n = 1;
    CXMLNodes children = element.GetChilds();
    for (CXMLNode child = children.Next(); !child.IsNull(); child = children.Next())
        n += WalkElementsKorvan(child, bytes);
    return n;
}

size_t WalkElementsRaw(xmlNodePtr element, size_t& bytes) {
    xmlChar* id = xmlGetProp(element, X("id"));
    bytes +=
        std::strlen(reinterpret_cast<const char*>(element->name)) + (id ? std::strlen(reinterpret_cast<char*>(id)) : 0);
    xmlFree(id);
    size_t n = 1;
    for (xmlNodePtr c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) n += WalkElementsRaw(c, bytes);
    return n;
}

void ElementWalkKorvan(benchmark::State& state) {
    CXMLNode root = KorvanCatalog().GetRoot();
    for (auto _ : state) {
        size_t bytes = 0;
        benchmark::DoNotOptimize(WalkElementsKorvan(root, bytes));
        benchmark::DoNotOptimize(bytes);
    }
}

void ElementWalkRaw(benchmark::State& state) {
    xmlNodePtr root = xmlDocGetRootElement(RawCatalog());
    for (auto _ : state) {
        size_t bytes = 0;
        benchmark::DoNotOptimize(WalkElementsRaw(root, bytes));
        benchmark::DoNotOptimize(bytes);
    }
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
            if (!name.IsNull()) ++found;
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
            if (!name.IsNull()) ++found;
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
// root rewritten): it leaves the children as they were, so the count taken
// before still answers.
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

// The count after the same edit on libxml2: its count walks every time.
void CountAfterEditRaw(benchmark::State& state, int which) {
    xmlNodePtr root = RawFlatRoot(which);
    for (auto _ : state) {
        xmlSetProp(root, X("edited"), X("yes"));
        unsigned long n = xmlChildElementCount(root);
        if (n != static_cast<unsigned long>(kFlatSizes[which])) state.SkipWithError("wrong count");
    }
}

// The count after an edit of the list itself: a child added at the end and
// removed again, on every side, so that no count taken before can answer.
void CountAfterChildEditKorvan(benchmark::State& state, int which) {
    CXMLNode root = KorvanFlatRoot(which);
    for (auto _ : state) {
        root.AddChild("extra", "").Remove();
        int32_t n = root.GetChilds().GetCount();
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void CountAfterChildEditRaw(benchmark::State& state, int which) {
    xmlNodePtr root = RawFlatRoot(which);
    for (auto _ : state) {
        xmlNodePtr extra = xmlNewChild(root, nullptr, X("extra"), nullptr);
        xmlUnlinkNode(extra);
        xmlFreeNode(extra);
        unsigned long n = xmlChildElementCount(root);
        if (n != static_cast<unsigned long>(kFlatSizes[which])) state.SkipWithError("wrong count");
    }
}

// ---------------------------------------------------------------------------
// walks that edit each element they reach (an attribute written, to the
// value it has after the first pass): the range-for, the count loop and the
// cursor, over documents of their own
// ---------------------------------------------------------------------------

void RangeForEditKorvan(benchmark::State& state, int which) {
    CXMLNode root = KorvanFlatRoot(which, true);
    for (auto _ : state) {
        int n = 0;
        for (CXMLNode item : root.GetChilds()) n += item.SetAttribute("seen", "1");
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void CountLoopEditKorvan(benchmark::State& state, int which) {
    CXMLNode root = KorvanFlatRoot(which, true);
    for (auto _ : state) {
        CXMLNodes children = root.GetChilds();
        int n = 0;
        for (int32_t i = 0; i < children.GetCount(); ++i) {
            CXMLNode item = children.GetItem(i);
            n += item.SetAttribute("seen", "1");
        }
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void WalkEditKorvan(benchmark::State& state, int which) {
    CXMLNode root = KorvanFlatRoot(which, true);
    for (auto _ : state) {
        CXMLNodes children = root.GetChilds();
        int n = 0;
        for (CXMLNode item = children.Next(); !item.IsNull(); item = children.Next())
            n += item.SetAttribute("seen", "1");
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void WalkEditRaw(benchmark::State& state, int which) {
    xmlNodePtr root = RawFlatRoot(which, true);
    for (auto _ : state) {
        int n = 0;
        for (xmlNodePtr c = root->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) n += xmlSetProp(c, X("seen"), X("1")) ? 1 : 0;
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

bool RawSave(xmlDocPtr doc, const std::string& path, const char* encoding) {
    std::string temp = path + ".raw-XXXXXX";
    int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;
    xmlSaveCtxtPtr save = xmlSaveToFd(fd, encoding, 0);
    bool ok = save != nullptr && xmlSaveDoc(save, doc) >= 0;
    if (save && xmlSaveClose(save) < 0) ok = false;
    return FinishDurableSave(fd, temp, path, ok);
}

bool FinishDurableSave(int fd, const std::string& temp, const std::string& path, bool written) {
    if (::fsync(fd) != 0) written = false;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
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
    Add("parse-untrimmed/korvan", ParseUntrimmedKorvan, kMillisecond);
    Add("parse-untrimmed/libxml2", ParseUntrimmedRaw, kMillisecond);
    Add("iterate/korvan", IterateKorvan, kMillisecond);
    Add("iterate/libxml2", IterateRaw, kMillisecond);
    Add("iterate-first/korvan", IterateFirstKorvan, kMillisecond);
    Add("iterate-first/libxml2", IterateFirstRaw, kMillisecond);
    Add("open-select/korvan", OpenSelectKorvan, kMillisecond);
    Add("open-select/libxml2", OpenSelectRaw, kMillisecond);
    Add("element-walk/korvan", ElementWalkKorvan, kMillisecond);
    Add("element-walk/libxml2", ElementWalkRaw, kMillisecond);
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
        AddSized(std::string("count-after-edit/libxml2/") + kFlatNames[i], CountAfterEditRaw, i, kMicrosecond);
        AddSized(std::string("count-after-child-edit/korvan/") + kFlatNames[i], CountAfterChildEditKorvan, i,
                 kMicrosecond);
        AddSized(std::string("count-after-child-edit/libxml2/") + kFlatNames[i], CountAfterChildEditRaw, i,
                 kMicrosecond);
        AddSized(std::string("range-for-edit/korvan/") + kFlatNames[i], RangeForEditKorvan, i, kMillisecond);
        AddSized(std::string("count-loop-edit/korvan/") + kFlatNames[i], CountLoopEditKorvan, i, kMillisecond);
        AddSized(std::string("walk-edit/korvan/") + kFlatNames[i], WalkEditKorvan, i, kMillisecond);
        AddSized(std::string("walk-edit/libxml2/") + kFlatNames[i], WalkEditRaw, i, kMillisecond);
    }
}

std::vector<Pair> Pairs() {
    std::vector<Pair> pairs = {
        {"parse", "parse/korvan", "parse/libxml2", 1.10, "parse/pugixml", 0},
        {"parse untrimmed", "parse-untrimmed/korvan", "parse-untrimmed/libxml2", 1.0, "parse-untrimmed/pugixml", 0},
        {"serialise", "serialise/korvan", "serialise/libxml2", 1.25, "serialise/pugixml", 1.5},
        {"save", "save/korvan", "save/libxml2", 1.15, "save/pugixml", 1.7},
        {"iterate", "iterate/korvan", "iterate/libxml2", 2.0, "iterate/pugixml", 3.5, "path memo"},
        {"iterate first", "iterate-first/korvan", "iterate-first/libxml2", 0, "iterate-first/pugixml", 2.5},
        {"open+select", "open-select/korvan", "open-select/libxml2", 0, "open-select/pugixml", 0},
        {"element walk", "element-walk/korvan", "element-walk/libxml2", 0, "element-walk/pugixml", 2.5},
        {"lookup", "lookup/korvan", "lookup/libxml2", 0.33, "lookup/pugixml", 2.5},
        {"lookup spread", "lookup-spread/korvan", "lookup-spread/libxml2", 0, "lookup-spread/pugixml", 0},
        {"build", "build/korvan", "build/libxml2", 2.0, "build/pugixml", 1.5},
        {"gpx task", "gpx/korvan", "gpx/libxml2", 0, "gpx/pugixml", 3.0},
    };
    // The targets against pugixml hold at 100k children.
    for (int i = 0; i < 3; ++i) {
        pairs.push_back({std::string("count ") + kFlatNames[i], std::string("count/korvan/") + kFlatNames[i],
                         std::string("count/libxml2/") + kFlatNames[i], 0,
                         std::string("count/pugixml/") + kFlatNames[i], i == 1 ? 0.5 : 0, "count memo"});
    }
    // An attribute written leaves the children as they were: the count
    // taken before answers. A child added and removed again does not.
    for (int i = 0; i < 3; ++i) {
        pairs.push_back({std::string("count edited ") + kFlatNames[i],
                         std::string("count-after-edit/korvan/") + kFlatNames[i],
                         std::string("count-after-edit/libxml2/") + kFlatNames[i], 0,
                         std::string("count-after-edit/pugixml/") + kFlatNames[i], 0, "count memo"});
    }
    for (int i = 0; i < 3; ++i) {
        pairs.push_back({std::string("count child-edited ") + kFlatNames[i],
                         std::string("count-after-child-edit/korvan/") + kFlatNames[i],
                         std::string("count-after-child-edit/libxml2/") + kFlatNames[i], 0,
                         std::string("count-after-child-edit/pugixml/") + kFlatNames[i], 0});
    }
    for (int i = 0; i < 3; ++i) {
        pairs.push_back({std::string("walk ") + kFlatNames[i], std::string("walk/korvan/") + kFlatNames[i],
                         std::string("walk/libxml2/") + kFlatNames[i], 0, std::string("walk/pugixml/") + kFlatNames[i],
                         1.5});
    }
    for (const char* kind : {"range-for-edit", "count-loop-edit", "walk-edit"}) {
        for (int i = 0; i < 3; ++i) {
            pairs.push_back({std::string(kind) + " " + kFlatNames[i], std::string(kind) + "/korvan/" + kFlatNames[i],
                             std::string("walk-edit/libxml2/") + kFlatNames[i], 0,
                             std::string("walk-edit/pugixml/") + kFlatNames[i], 0});
        }
    }
    return pairs;
}

std::vector<Relative> Relatives() {
    std::vector<Relative> out;
    for (int i = 0; i < 3; ++i)
        out.push_back({std::string("count loop / walk ") + kFlatNames[i],
                       std::string("count-loop/korvan/") + kFlatNames[i], std::string("walk/korvan/") + kFlatNames[i],
                       2.0});
    // A walk that edits each element stays linear whichever way it steps.
    for (const char* kind : {"range-for-edit", "count-loop-edit"})
        for (int i = 0; i < 3; ++i)
            out.push_back({std::string(kind) + " / walk " + kFlatNames[i],
                           std::string(kind) + "/korvan/" + kFlatNames[i],
                           std::string("walk-edit/korvan/") + kFlatNames[i], 2.0});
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
