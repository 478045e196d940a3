// Peak resident memory of opening a document, measured in fresh processes so
// that nothing the benchmarks allocated before counts.
#ifndef KORVAN_BENCH_PEAK_MEMORY_H
#define KORVAN_BENCH_PEAK_MEMORY_H

#include <string>

namespace bench {

struct PeakMemory {
    double korvanPeakKiB = 0, rawPeakKiB = 0;      // VmHWM after opening
    double korvanGrowthKiB = 0, rawGrowthKiB = 0;  // VmHWM after opening minus VmRSS before
    int rounds = 0;
    bool ok = false;
};

// Runs `rounds` pairs of child processes (alternating which goes first) and
// returns the medians.
PeakMemory MeasurePeakMemory(const std::string& path, int rounds);

// The child's side: when argv asks for it, opens the file one way, prints
// "<rss-before-KiB> <hwm-after-KiB>" and returns true; the caller then exits.
bool RunPeakChild(int argc, char** argv, int& exitCode);

}  // namespace bench

#endif
