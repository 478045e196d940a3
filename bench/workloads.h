// The workloads, each registered twice: once through Korvan's handles and
// once as the same work done on libxml2 directly. The comparisons below name
// the pairs and what their ratio must stay under.
#ifndef KORVAN_BENCH_WORKLOADS_H
#define KORVAN_BENCH_WORKLOADS_H

#include <libxml/tree.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "inputs.h"

namespace bench {

constexpr int kLookups = 100000;
constexpr int kBuildChildren = 200000;

// The texts the build workload adds, made once; some are outside ASCII but
// inside the character set the new document declares (gb2312).
struct BuildTexts {
    std::vector<std::string> text, id;
    BuildTexts();
};
const BuildTexts& Texts();

// Korvan's time over the raw engine's, and over pugixml's, for the same work.
struct Pair {
    std::string workload;
    std::string korvan;  // benchmark names
    std::string raw;
    double target;          // the ratio must stay at or under this; 0 for "shown only"
    std::string pugi = "";  // empty when pugixml has no counterpart
    double pugiTarget = 0;
    // What answers Korvan's side of a repetition after the first, when the
    // row measures that and not the work itself; empty for none.
    std::string cache = "";
};

// Two Korvan workloads over the same data: the first may take at most
// `limit` times the second (a loop against the walk it should match, a
// legacy locale against the C locale).
struct Relative {
    std::string workload;
    std::string measured;
    std::string base;
    double limit;
};

// The same operation on ten times the children: the time may grow at most
// `limit` times, or as much as the raw engine's own work over the same two
// documents grows (where the larger one no longer fits the caches).
struct Scaling {
    std::string workload;
    std::string small;
    std::string big;
    double limit;
    std::string rawSmall;
    std::string rawBig;
};

// What the parse workloads do, on every side, before each repetition: the
// memory of the tree freed last goes back to the kernel (see workloads.cpp).
void HandBackFreedMemory();

// How pugixml reads every document here: keeping whitespace-only text, so
// that it holds the same nodes as libxml2 and Korvan.
constexpr unsigned kPugiParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

// Saves the way Korvan's Save does: to a temporary file beside `path`,
// synced, renamed over `path`, the folder synced.
bool RawSave(xmlDocPtr doc, const std::string& path, const char* encoding);
bool DurableSave(const pugi::xml_document& doc, const std::string& path);
// Their common end: `fd`, open on the temporary file `temp` and `written`
// in full when `written` says so, is synced, closed and renamed over `path`.
bool FinishDurableSave(int fd, const std::string& temp, const std::string& path, bool written);

void RegisterWorkloads(const Inputs& inputs);
// The same workloads done with pugixml.
void RegisterPugixmlWorkloads(const Inputs& inputs);
std::vector<Pair> Pairs();
std::vector<Scaling> Scalings();
std::vector<Relative> Relatives();

}  // namespace bench

#endif
