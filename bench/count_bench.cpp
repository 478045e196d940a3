// count_bench: how a live child list scales. GetCount rebuilds the element
// positions on every call, reading the list's length afresh before each
// step, and indexed and cursor walks step through the list one item at a
// time; all of it stays linear only while the engine answers `length` and
// in-order `item(i)` in amortised constant time.
//
//   count_bench [benchmark flags]
//
// Each benchmark runs at 10k, 100k and 1M children and reports the fitted
// complexity; time per child should stay flat from one size to the next.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Korvan.h"

namespace {

// One document per size, built once: <r> holding `children` elements with
// a text node after each, so the element filter has work to do.
CXMLDocment& DocumentWith(int64_t children) {
    static std::map<int64_t, std::unique_ptr<CXMLDocment>> documents;
    std::unique_ptr<CXMLDocment>& doc = documents[children];
    if (!doc) {
        std::string xml = "<r>";
        xml.reserve(static_cast<size_t>(children) * 6 + 8);
        for (int64_t i = 0; i < children; ++i) xml += "<c/> ";
        xml += "</r>";
        doc = std::make_unique<CXMLDocment>();
        if (doc->OpenXML(xml.c_str()) != 1) doc.reset();
    }
    return *doc;
}

bool Prepare(benchmark::State& state, CXMLNodes& children) {
    CXMLDocment& doc = DocumentWith(state.range(0));
    children = doc.GetRoot().GetChilds();
    if (children.IsNull() || children.GetCount() != state.range(0)) {
        state.SkipWithError("could not build the document");
        return false;
    }
    return true;
}

void Finish(benchmark::State& state) {
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// GetCount: a full rebuild of the element-position cache every call.
void BM_GetCount(benchmark::State& state) {
    CXMLNodes children;
    if (!Prepare(state, children)) return;
    for (auto _ : state) benchmark::DoNotOptimize(children.GetCount());
    Finish(state);
}

// GetItem(i) for every element, on a cache that GetCount has just filled:
// each item is one engine `item` call.
void BM_GetItemWalk(benchmark::State& state) {
    CXMLNodes children;
    if (!Prepare(state, children)) return;
    for (auto _ : state) {
        int32_t count = children.GetCount();
        for (int32_t i = 0; i < count; ++i) {
            CXMLNode item = children.GetItem(i);
            benchmark::DoNotOptimize(item.IsNull());
        }
    }
    Finish(state);
}

// Reset, then Next until the end: the engine list's own cursor.
void BM_NextWalk(benchmark::State& state) {
    CXMLNodes children;
    if (!Prepare(state, children)) return;
    for (auto _ : state) {
        children.Reset();
        for (CXMLNode item = children.Next(); !item.IsNull(); item = children.Next()) benchmark::DoNotOptimize(item);
    }
    Finish(state);
}

// GetCount over the children of a node in a branch that left the tree: the
// root was replaced, and only this node of the old tree is still held, next
// to a sibling as large as itself. Dropping the reference to each child must
// not search the whole branch for another holder.
void BM_GetCountDetachedBranch(benchmark::State& state) {
    std::string xml = "<r><x>";
    for (int64_t i = 0; i < state.range(0); ++i) xml += "<c/> ";
    xml += "</x><y>";
    for (int64_t i = 0; i < state.range(0); ++i) xml += "<c/> ";
    xml += "</y></r>";
    CXMLDocment doc;
    CXMLNodes children;
    if (doc.OpenXML(xml.c_str()) == 1) {
        children = doc.GetRoot().GetChild("x").GetChilds();
        doc.CreateRoot("new", "");
    }
    if (children.IsNull() || children.GetCount() != state.range(0)) {
        state.SkipWithError("could not build the document");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(children.GetCount());
    Finish(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(BM_GetCount)->Apply(Sizes);
BENCHMARK(BM_GetItemWalk)->Apply(Sizes);
BENCHMARK(BM_NextWalk)->Apply(Sizes);
BENCHMARK(BM_GetCountDetachedBranch)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
