// Peak resident memory of opening a document, measured in fresh processes so
// that nothing the benchmarks allocated before counts.
#ifndef KORVAN_BENCH_PEAK_MEMORY_H
#define KORVAN_BENCH_PEAK_MEMORY_H

#include <string>

namespace bench {

struct PeakMemory {
    double korvanPeakKiB = 0, rawPeakKiB = 0, pugiPeakKiB = 0;        // VmHWM after opening
    double korvanGrowthKiB = 0, rawGrowthKiB = 0, pugiGrowthKiB = 0;  // VmHWM after opening minus VmRSS before
    int rounds = 0;
    bool ok = false;
};

// Runs `rounds` rounds of child processes, one each way (korvan, libxml2,
// pugixml, each going first in turn), and returns the medians.
PeakMemory MeasurePeakMemory(const std::string& path, int rounds);

// Peak resident memory (VmHWM) of the whole GPX task (gpx.h) done each
// way, in fresh processes: medians of `rounds` each.
struct TaskPeaks {
    double korvanKiB = 0, rawKiB = 0, pugiKiB = 0;
    bool ok = false;
};
TaskPeaks MeasureGpxPeaks(const std::string& gpx, int rounds);

// The child's side: when argv asks for it, opens the file one way (or runs
// the GPX task one way, for "gpx-korvan" and the like), prints
// "<rss-before-KiB> <hwm-after-KiB>" and returns true; the caller then exits.
bool RunPeakChild(int argc, char** argv, int& exitCode);

}  // namespace bench

#endif
