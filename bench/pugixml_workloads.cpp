// The workloads done with pugixml, the fastest C++ DOM in common use: the
// yardstick for what a host could have with another library.
//
// pugixml's own save_file writes through stdio and neither syncs nor
// replaces the file atomically; the save and build workloads here add the
// same durability Korvan's Save gives (a temporary file beside the target,
// fsync, rename, fsync of the folder), so both sides do the same work.
// pugixml cannot write gb2312, so its build saves UTF-8. Documents are read
// keeping whitespace-only text, so every side holds the same nodes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>

#include "workloads.h"

namespace bench {
namespace {

// Runs the benchmark workloads on pugixml and registers each as a Google Benchmark row.
// RegisterPugixmlWorkloads has to come first: it stores the address of the inputs here, and the
// workloads read their paths and expected counts through it when they run later, so the inputs
// must outlive the run. Rows that measure work on an open document take it from Catalog or
// FlatRoot, which load on first use and keep the tree, while the parse, open-select and build rows
// make and free their own. The save and build rows both write through DurableSave.
const Inputs* g_inputs = nullptr;
const char* const kFlatNames[3] = {"10k", "100k", "1M"};

// The same heap settling the other workloads do after freeing a large tree.
void SettleHeap() {
    void* p = std::malloc(4096);
    // Makes the block look used; otherwise the compiler may drop the malloc and free as a pair and
    // the heap would stay unsettled.
    benchmark::DoNotOptimize(p);
    std::free(p);
}

// pugixml delivers its output in successive pieces, so write has to append; the finished text is
// complete only once save returns.
class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

// Borrows the descriptor and never closes it; in DurableSave the closing falls to
// FinishDurableSave. pugixml's write callback returns nothing, so a failure is remembered in ok
// for the caller to read after the save.
class FdWriter : public pugi::xml_writer {
public:
    explicit FdWriter(int fd) : m_fd(fd) {}
    void write(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        // One write may take only part of the data: if 4096 of 10000 bytes go out, p moves on by
        // 4096 and 5904 remain for the next turn. After a failure ok stays false, so later pieces
        // from pugixml are skipped.
        while (ok && size > 0) {
            ssize_t n = ::write(m_fd, p, size);
            // Zero counts as failure too, since retrying without progress could loop forever.
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
    }
    bool ok = true;

private:
    int m_fd;
};

// Documents of their own for the rows that edit (`edited`), as on the
// other sides.
pugi::xml_document& Catalog(bool edited = false) {
    // Slot 0 is the shared unchanged tree, slot 1 the one for rows that edit. Neither is freed, so
    // nodes taken from them stay valid for the whole run. Callers fetch the document before their
    // timed loop, which keeps the load out of the figures.
    static pugi::xml_document* docs[2] = {};
    pugi::xml_document*& doc = docs[edited ? 1 : 0];
    if (doc == nullptr) {
        doc = new pugi::xml_document;
        if (!doc->load_file(g_inputs->catalog.c_str(), kPugiParseOptions))
            throw std::runtime_error("pugixml cannot read the catalog");
    }
    return *doc;
}

pugi::xml_node FlatRoot(int which, bool edited = false) {
    // One slot per edited flag and size; which must be 0 to 2, in the order of kFlatNames.
    static pugi::xml_document* docs[2][3] = {};
    pugi::xml_document*& doc = docs[edited ? 1 : 0][which];
    if (doc == nullptr) {
        doc = new pugi::xml_document;
        if (!doc->load_file(g_inputs->flat[which].c_str(), kPugiParseOptions))
            throw std::runtime_error("pugixml cannot read a flat document");
    }
    return doc->document_element();
}

// Writes the attribute `name`, adding it the first time.
void SetAttribute(pugi::xml_node node, const char* name, const char* value) {
    pugi::xml_attribute a = node.attribute(name);
    // A missing attribute comes back as an empty handle. Only the first call appends; later ones
    // overwrite, so repeated passes do not pile up attributes.
    if (!a) a = node.append_attribute(name);
    a.set_value(value);
}

void ParsePugi(benchmark::State& state) {
    // Gives the first repetition the same trimmed heap that the untimed part of the loop gives the
    // later ones.
    HandBackFreedMemory();
    for (auto _ : state) {
        auto* doc = new pugi::xml_document;
        if (!doc->load_file(g_inputs->catalog.c_str(), kPugiParseOptions)) state.SkipWithError("load_file failed");
        // Freeing the tree and trimming the heap stay outside the measured time.
        state.PauseTiming();
        delete doc;
        HandBackFreedMemory();
        state.ResumeTiming();
    }
}

void ParseUntrimmedPugi(benchmark::State& state) {
    // Unlike ParsePugi, nothing trims the heap here, so each parse reuses whatever the previous
    // delete left behind.
    for (auto _ : state) {
        auto* doc = new pugi::xml_document;
        if (!doc->load_file(g_inputs->catalog.c_str(), kPugiParseOptions)) state.SkipWithError("load_file failed");
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
}

void SerialisePugi(benchmark::State& state) {
    pugi::xml_document& doc = Catalog();
    for (auto _ : state) {
        // A new writer each time, so growing the string from empty is part of the cost measured.
        StringWriter writer;
        doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
        benchmark::DoNotOptimize(writer.text.size());
    }
}

void SavePugi(benchmark::State& state) {
    pugi::xml_document& doc = Catalog();
    // A separate target, so the catalog that other rows load is not overwritten.
    std::string path = g_inputs->dir + "/catalog-save-pugixml.xml";
    for (auto _ : state)
        if (!DurableSave(doc, path)) state.SkipWithError("saving failed");
}

// Takes a query already compiled, so a pass pays for evaluation and reading only. The lengths are
// summed into bytes to make the reads count.
size_t IterateOncePugi(pugi::xml_document& doc, const pugi::xpath_query& all, size_t& bytes) {
    pugi::xpath_node_set records = all.evaluate_node_set(doc);
    for (const pugi::xpath_node& hit : records) {
        pugi::xml_node record = hit.node();
        // pugixml returns an empty string for a missing attribute or child, so strlen needs no
        // null check and adds 0.
        bytes += std::strlen(record.attribute("id").value()) + std::strlen(record.child("name").child_value());
    }
    return records.size();
}

void IteratePugi(benchmark::State& state) {
    pugi::xml_document& doc = Catalog();
    pugi::xpath_query all("//record");
    for (auto _ : state) {
        size_t bytes = 0;
        if (IterateOncePugi(doc, all, bytes) != g_inputs->catalogRecords) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(bytes);
    }
}

void IterateFirstPugi(benchmark::State& state) {
    pugi::xml_document& doc = Catalog(true);
    pugi::xpath_query all("//record");
    for (auto _ : state) {
        // Timed along with the selection. It changes the root on every pass, as the Korvan and
        // libxml2 rows do, and uses the edited catalog so the attribute stays out of the other
        // rows.
        SetAttribute(doc.document_element(), "edited", "yes");
        size_t bytes = 0;
        if (IterateOncePugi(doc, all, bytes) != g_inputs->catalogRecords) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(bytes);
    }
}

void OpenSelectPugi(benchmark::State& state) {
    HandBackFreedMemory();
    for (auto _ : state) {
        auto* doc = new pugi::xml_document;
        if (!doc->load_file(g_inputs->catalog.c_str(), kPugiParseOptions)) state.SkipWithError("load_file failed");
        // Passing the path as a string compiles it on every repetition, as a one-off selection
        // would. The node set is a temporary, gone before the document is deleted.
        if (doc->select_nodes("//record").size() != g_inputs->catalogRecords) state.SkipWithError("wrong record count");
        state.PauseTiming();
        delete doc;
        HandBackFreedMemory();
        state.ResumeTiming();
    }
}

// Counts the element itself plus its subtrees: a root with two childless elements and a text node
// gives 1 + 1 + 1 = 3. Recursion goes as deep as the document nests.
size_t WalkElementsPugi(pugi::xml_node element, size_t& bytes) {
    bytes += std::strlen(element.name()) + std::strlen(element.attribute("id").value());
    size_t n = 1;
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) n += WalkElementsPugi(c, bytes);
    return n;
}

void ElementWalkPugi(benchmark::State& state) {
    pugi::xml_node root = Catalog().document_element();
    for (auto _ : state) {
        size_t bytes = 0;
        benchmark::DoNotOptimize(WalkElementsPugi(root, bytes));
        benchmark::DoNotOptimize(bytes);
    }
}

void LookupPugi(benchmark::State& state) {
    // Static because the library may call this function several times while choosing an iteration
    // count; the selection then runs once. With 9 records the index is 4, the middle one.
    static pugi::xml_node record = [] {
        pugi::xpath_node_set all = Catalog().select_nodes("//record");
        return all[all.size() / 2].node();
    }();
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i) {
            pugi::xml_node name = record.child("name");
            // The same record is asked every time, so the result must look used or the lookup
            // could be optimised away.
            benchmark::DoNotOptimize(name);
            if (name) ++found;
        }
        if (found != static_cast<size_t>(kLookups)) state.SkipWithError("a lookup failed");
    }
}

void LookupSpreadPugi(benchmark::State& state) {
    static std::vector<pugi::xml_node> records = [] {
        std::vector<pugi::xml_node> out;
        pugi::xpath_node_set all = Catalog().select_nodes("//record");
        for (size_t i = 0; i < all.size() && i < static_cast<size_t>(kLookups); ++i) out.push_back(all[i].node());
        return out;
    }();
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i) {
            // The remainder wraps round when the catalog has fewer records than kLookups: with 3
            // records, i = 3 reads record 0 again.
            pugi::xml_node name = records[static_cast<size_t>(i) % records.size()].child("name");
            benchmark::DoNotOptimize(name);
            if (name) ++found;
        }
        if (found != static_cast<size_t>(kLookups)) state.SkipWithError("a lookup failed");
    }
}

void BuildPugi(benchmark::State& state) {
    const BuildTexts& texts = Texts();
    std::string path = g_inputs->dir + "/build-pugixml.xml";
    SettleHeap();
    for (auto _ : state) {
        auto* doc = new pugi::xml_document;
        pugi::xml_node root = doc->append_child("catalog");
        for (int i = 0; i < kBuildChildren; ++i) {
            pugi::xml_node child = root.append_child("item");
            // The text is a child node of its own, while the id goes into the element's separate
            // attribute list.
            child.append_child(pugi::node_pcdata).set_value(texts.text[static_cast<size_t>(i)].c_str());
            child.append_attribute("id").set_value(texts.id[static_cast<size_t>(i)].c_str());
        }
        // The save is timed with the build. Its rename replaces the file of the previous
        // repetition, so no unlink is needed between rounds.
        if (!DurableSave(*doc, path)) state.SkipWithError("saving failed");
        state.PauseTiming();
        delete doc;
        SettleHeap();
        state.ResumeTiming();
    }
}

// pugixml keeps no child count: counting is a walk over the element children.
int ElementChildren(pugi::xml_node root) {
    int n = 0;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) benchmark::DoNotOptimize(++n);
    return n;
}

void CountPugi(benchmark::State& state, int which) {
    pugi::xml_node root = FlatRoot(which);
    for (auto _ : state)
        if (ElementChildren(root) != kFlatSizes[which]) state.SkipWithError("wrong count");
}

void WalkPugi(benchmark::State& state, int which) {
    pugi::xml_node root = FlatRoot(which);
    for (auto _ : state) {
        // The same loop as ElementChildren, because in pugixml counting and walking cost the same
        // steps.
        int n = 0;
        for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) benchmark::DoNotOptimize(++n);
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void CountAfterEditPugi(benchmark::State& state, int which) {
    // Edits the shared tree, not the edited copy; an attribute on the root leaves its child list,
    // and so the other rows' counts, unchanged.
    pugi::xml_node root = FlatRoot(which);
    for (auto _ : state) {
        SetAttribute(root, "edited", "yes");
        if (ElementChildren(root) != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void CountAfterChildEditPugi(benchmark::State& state, int which) {
    pugi::xml_node root = FlatRoot(which);
    for (auto _ : state) {
        // The child is added at the end and removed at once, so the expected count still holds.
        root.remove_child(root.append_child("extra"));
        if (ElementChildren(root) != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void WalkEditPugi(benchmark::State& state, int which) {
    // Uses the edited copy, so the attributes added to each child do not slow the plain count and
    // walk rows.
    pugi::xml_node root = FlatRoot(which, true);
    for (auto _ : state) {
        int n = 0;
        for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
            // Whitespace text is kept in the tree and cannot carry attributes, so only elements
            // are edited and counted.
            if (c.type() != pugi::node_element) continue;
            SetAttribute(c, "seen", "1");
            ++n;
        }
        if (n != kFlatSizes[which]) state.SkipWithError("wrong count");
    }
}

void Add(const std::string& name, void (*fn)(benchmark::State&), benchmark::TimeUnit unit) {
    // Wall-clock time matters for the saving rows, where fsync waits without using CPU.
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(unit)->UseRealTime();
}

void AddSized(const std::string& name, void (*fn)(benchmark::State&, int), int which, benchmark::TimeUnit unit) {
    // Captured by value, since the benchmark runs after the registering loop and its index are
    // gone.
    benchmark::RegisterBenchmark(name.c_str(), [fn, which](benchmark::State& s) { fn(s, which); })
        ->Unit(unit)
        ->UseRealTime();
}

}  // namespace

bool DurableSave(const pugi::xml_document& doc, const std::string& path) {
    // Beside the target, so the rename stays within one file system. mkostemp replaces the six X
    // in place, leaving the real name in temp for the later rename.
    std::string temp = path + ".pugi-XXXXXX";
    int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;
    FdWriter writer(fd);
    // Without the flag pugixml would add a default declaration to a document that has none. save
    // reports no result, so writer.ok is the only sign of a failed write.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    // Called even after a failed write, because it closes the descriptor and removes the temporary
    // file.
    return FinishDurableSave(fd, temp, path, writer.ok);
}

void RegisterPugixmlWorkloads(const Inputs& inputs) {
    g_inputs = &inputs;
    using benchmark::kMicrosecond;
    using benchmark::kMillisecond;
    // Pairs in workloads.cpp refers to these rows by exact name, so a rename here must be made
    // there too.
    Add("parse/pugixml", ParsePugi, kMillisecond);
    Add("serialise/pugixml", SerialisePugi, kMillisecond);
    Add("save/pugixml", SavePugi, kMillisecond);
    Add("parse-untrimmed/pugixml", ParseUntrimmedPugi, kMillisecond);
    Add("iterate/pugixml", IteratePugi, kMillisecond);
    Add("iterate-first/pugixml", IterateFirstPugi, kMillisecond);
    Add("open-select/pugixml", OpenSelectPugi, kMillisecond);
    Add("element-walk/pugixml", ElementWalkPugi, kMillisecond);
    Add("lookup/pugixml", LookupPugi, kMillisecond);
    Add("lookup-spread/pugixml", LookupSpreadPugi, kMillisecond);
    Add("build/pugixml", BuildPugi, kMillisecond);
    for (int i = 0; i < 3; ++i) {
        // For i = 1 the name is count/pugixml/100k, and i also picks the document and its expected
        // size.
        AddSized(std::string("count/pugixml/") + kFlatNames[i], CountPugi, i, kMicrosecond);
        AddSized(std::string("walk/pugixml/") + kFlatNames[i], WalkPugi, i, kMicrosecond);
        AddSized(std::string("count-after-edit/pugixml/") + kFlatNames[i], CountAfterEditPugi, i, kMicrosecond);
        AddSized(std::string("count-after-child-edit/pugixml/") + kFlatNames[i], CountAfterChildEditPugi, i,
                 kMicrosecond);
        AddSized(std::string("walk-edit/pugixml/") + kFlatNames[i], WalkEditPugi, i, kMillisecond);
    }
}

}  // namespace bench
