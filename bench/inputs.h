// Deterministic inputs for the benchmarks: generated on the machine itself,
// never downloaded, and byte-for-byte the same on every run.
#ifndef KORVAN_BENCH_INPUTS_H
#define KORVAN_BENCH_INPUTS_H

#include <cstddef>
#include <string>

namespace bench {

struct Inputs {
    std::string dir;
    std::string catalog;       // about 40 MB of records
    std::string catalogSaved;  // a copy of the catalog that the save workload rewrites
    std::string flat[3];       // 10k, 100k and 1M children of one root
    size_t catalogRecords = 0;
};

constexpr int kFlatSizes[3] = {10000, 100000, 1000000};

// Writes whichever inputs are missing or stale into `dir` (created when
// needed) and returns their paths.
Inputs PrepareInputs(const std::string& dir);

}  // namespace bench

#endif
