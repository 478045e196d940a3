// A real task, start to end, on every side: a GPS track read from its file,
// each point's position, height and time read, an extension element with
// one child added to each point, and the track saved again (durably).
// Timed by the benchmarks and measured for its peak memory in fresh
// processes (peak_memory.h).
#ifndef KORVAN_BENCH_GPX_H
#define KORVAN_BENCH_GPX_H

#include <cstddef>
#include <string>

namespace bench {

constexpr int kGpxPoints = 100000;

// Writes the track of kGpxPoints points into `dir`, unless it is there
// already, and returns its path.
std::string PrepareGpx(const std::string& dir);

// The task done one way ("korvan", "libxml2" or "pugixml"): reads `in`,
// edits, saves to `out`. Returns the number of points seen, 0 on failure.
size_t RunGpxTask(const std::string& way, const std::string& in, const std::string& out);

void RegisterGpxWorkloads(const std::string& gpx, const std::string& dir);

}  // namespace bench

#endif
