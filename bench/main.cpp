// korvan_bench: every workload done through Korvan, on libxml2 directly and
// with pugixml, side by side in one run, then a table of medians, ratios and
// targets.
//
//   korvan_bench [--korvan-data=DIR] [--korvan-peak-rounds=N] [--korvan-ratios=FILE] [benchmark flags]
//
// --korvan-ratios writes each row's ratio against libxml2 to FILE, one line
// each ("workload<TAB>ratio<TAB>holds"), for scripts/bench.sh to set the runs
// against several libxml2 releases side by side.
//
// Run it with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// (scripts/bench.sh does) so the two sides of each pair take turns on a
// shared machine. Exits with 1 when a target is missed.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gpx.h"
#include "inputs.h"
#include "peak_memory.h"
#include "workloads.h"

namespace {

// Factor that turns a time in the given unit into seconds: a run of 12.5 in milliseconds becomes
// 12.5 * 1e-3 = 0.0125. Benchmarks may register with different units, so samples have to be
// brought to one before they are compared.
double Seconds(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return 1e-9;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kMillisecond:
            return 1e-3;
        case benchmark::kSecond:
            return 1;
    }
    return 1;
}

// Passes everything to the console and keeps each repetition's time per
// iteration, so the table can take its own medians.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Adds to the maps instead of replacing entries, so repetitions that arrive over several calls
    // end up under one name.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows such as mean and stddev are skipped, since they would be counted as
            // further repetitions. Failed runs leave only their message.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                if (run.error_occurred) errors[run.run_name.function_name] = run.error_message;
                continue;
            }
            // function_name leaves out suffixes such as "/real_time" and the repetition count, so
            // the key is the bare name, for instance "gpx/korvan". It leaves out arguments as
            // well, so workloads need distinct names to keep their samples apart.
            samples[run.run_name.function_name].push_back(run.GetAdjustedRealTime() * Seconds(run.time_unit));
        }
        // The console gets the full list, including the runs filtered out above.
        ConsoleReporter::ReportRuns(runs);
    }
    // Seconds per iteration, one entry for each successful repetition.
    std::map<std::string, std::vector<double>> samples;
    // Last error message by benchmark name; the tables only ask whether a name is present, to tell
    // a failure from a benchmark that was filtered out.
    std::map<std::string, std::string> errors;
};

// Returns false and leaves `out` and `n` untouched when the name has no samples. Otherwise it
// sorts a copy and takes the middle value, or the mean of the middle two for an even count: {4, 1,
// 3, 2} sorts to 1, 2, 3, 4 and gives 2.5.
bool Median(const std::map<std::string, std::vector<double>>& samples, const std::string& name, double& out,
            size_t& n) {
    auto it = samples.find(name);
    if (it == samples.end() || it->second.empty()) return false;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    out = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    n = v.size();
    return true;
}

// Picks the unit by size: 0.0125 prints as "12.50 ms" and 0.0000425 as "42.5 us".
std::string Time(double seconds) {
    char buffer[32];
    if (seconds >= 1)
        std::snprintf(buffer, sizeof buffer, "%.3f s", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(buffer, sizeof buffer, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f us", seconds * 1e6);
    return buffer;
}

const char* Verdict(bool holds) { return holds ? "yes" : "NO"; }

}  // namespace

int main(int argc, char** argv) {
    int childExit = 0;
    // Has to come before anything else: MeasurePeakMemory and MeasureGpxPeaks start this same
    // program again as a child, whose standard output is a pipe that the parent parses as two
    // numbers. Such a child must neither run benchmarks nor print tables.
    if (bench::RunPeakChild(argc, argv, childExit)) return childExit;

    std::string dataDir = "bench-data";
    int peakRounds = 5;
    std::string ratiosPath;
    std::vector<char*> rest;
    // Starts at 0 so that the program name stays first in `rest`, where benchmark::Initialize
    // expects it. The numbers are the prefix lengths, and must change along with the flag names.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--korvan-data=", 14) == 0)
            dataDir = argv[i] + 14;
        else if (std::strncmp(argv[i], "--korvan-peak-rounds=", 21) == 0)
            peakRounds = std::atoi(argv[i] + 21);
        else if (std::strncmp(argv[i], "--korvan-ratios=", 16) == 0)
            ratiosPath = argv[i] + 16;
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    // Ends the list with a null as argv does; the count was taken before, so the null is not part
    // of it.
    rest.push_back(nullptr);
    // Initialize removes the flags it knows and lowers restCount. Whatever remains is a mistyped
    // flag, which ends the program with 2, a status kept apart from the 1 for missed targets.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

    // Does libxml2's global set-up here, before anything is timed.
    xmlInitParser();
    bench::Inputs inputs = bench::PrepareInputs(dataDir);
    bench::RegisterWorkloads(inputs);
    bench::RegisterPugixmlWorkloads(inputs);
    std::string gpx = bench::PrepareGpx(dataDir);
    bench::RegisterGpxWorkloads(gpx, dataDir);

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    bench::PeakMemory memory;
    bench::TaskPeaks gpxMemory;
    // Zero rounds, which is also what atoi makes of a value that is not a number, skips the memory
    // measurements. The tables test peakRounds again to tell a failed measurement from one that
    // was not requested.
    if (peakRounds > 0) {
        memory = bench::MeasurePeakMemory(inputs.catalog, peakRounds);
        gpxMemory = bench::MeasureGpxPeaks(gpx, peakRounds);
    }

    int missed = 0;
    // Stays null when no file was asked for, which turns ratioLine into a no-op.
    std::FILE* ratios = ratiosPath.empty() ? nullptr : std::fopen(ratiosPath.c_str(), "w");
    if (!ratiosPath.empty() && ratios == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", ratiosPath.c_str());
        return 2;
    }
    auto ratioLine = [ratios](const std::string& workload, double ratio, const char* holds) {
        if (ratios) std::fprintf(ratios, "%s\t%.3f\t%s\n", workload.c_str(), ratio, holds);
    };
    // LIBXML_DOTTED_VERSION comes from the headers this program was compiled with, not from the
    // library loaded at run time.
    std::printf("\nKorvan against libxml2 %s, catalog %zu records; medians of interleaved repetitions\n\n",
                LIBXML_DOTTED_VERSION, inputs.catalogRecords);
    std::printf("%-20s %11s %11s %11s %7s %7s %5s %7s %7s %5s  %s\n", "workload", "korvan", "libxml2", "pugixml",
                "/libxml", "target", "holds", "/pugi", "target", "holds", "cache (korvan)");
    for (const bench::Pair& p : bench::Pairs()) {
        double k = 0, r = 0, g = 0;
        size_t kn = 0, rn = 0, gn = 0;
        // A row needs both the Korvan and the libxml2 median; pugixml is optional. A pair left out
        // by a benchmark filter is shown as "not run" and does not count as missed, while one that
        // reported an error does.
        if (!Median(reporter.samples, p.korvan, k, kn) || !Median(reporter.samples, p.raw, r, rn)) {
            bool failed = reporter.errors.count(p.korvan) || reporter.errors.count(p.raw);
            std::printf("%-20s %11s %11s %11s %7s %7s %5s\n", p.workload.c_str(), "-", "-", "-", "-", "",
                        failed ? "FAILED" : "not run");
            if (failed) {
                ++missed;
                ratioLine(p.workload, 0, "FAILED");
            }
            continue;
        }
        bool hasPugi = !p.pugi.empty() && Median(reporter.samples, p.pugi, g, gn);
        // Below 1 means Korvan is faster: 12 ms against 16 ms gives 0.75.
        double ratio = k / r;
        char target[16] = "";
        const char* holds = "";
        // A target of 0 means the ratio is only shown: no verdict is printed, and the last field
        // of its line in the ratios file stays empty.
        if (p.target > 0) {
            std::snprintf(target, sizeof target, "<=%.2f", p.target);
            // The verdict uses the exact ratio, not the printed one: 0.9504 against 0.95 shows as
            // 0.950 and still reads NO.
            holds = Verdict(ratio <= p.target);
            if (ratio > p.target) ++missed;
        }
        char pugiTime[32] = "-", pugiRatio[16] = "-", pugiTarget[16] = "";
        const char* pugiHolds = "";
        if (hasPugi) {
            std::snprintf(pugiTime, sizeof pugiTime, "%s", Time(g).c_str());
            std::snprintf(pugiRatio, sizeof pugiRatio, "%.3f", k / g);
            // Counted separately from the libxml2 target, so one row can add two misses. Only the
            // libxml2 ratio goes to the ratios file.
            if (p.pugiTarget > 0) {
                std::snprintf(pugiTarget, sizeof pugiTarget, "<=%.2f", p.pugiTarget);
                pugiHolds = Verdict(k / g <= p.pugiTarget);
                if (k / g > p.pugiTarget) ++missed;
            }
        }
        std::printf("%-20s %11s %11s %11s %7.3f %7s %5s %7s %7s %5s  %s\n", p.workload.c_str(), Time(k).c_str(),
                    Time(r).c_str(), pugiTime, ratio, target, holds, pugiRatio, pugiTarget, pugiHolds, p.cache.c_str());
        ratioLine(p.workload, ratio, holds);
    }
    // Memory: against libxml2 with a target, against pugixml (which keeps
    // the same whitespace text) shown.
    auto memoryRow = [&](const char* name, double k, double r, double g, double target, double pugiTarget) {
        char kt[32], rt[32], gt[32], tt[16] = "", pt[16] = "";
        // The measurements are in KiB: 153600 prints as 150.0 MiB.
        std::snprintf(kt, sizeof kt, "%.1f MiB", k / 1024);
        std::snprintf(rt, sizeof rt, "%.1f MiB", r / 1024);
        std::snprintf(gt, sizeof gt, "%.1f MiB", g / 1024);
        const char* holds = "";
        const char* pugiHolds = "";
        if (target > 0) {
            std::snprintf(tt, sizeof tt, "<=%.2f", target);
            holds = Verdict(k / r <= target);
            if (k / r > target) ++missed;
        }
        if (pugiTarget > 0) {
            std::snprintf(pt, sizeof pt, "<=%.2f", pugiTarget);
            pugiHolds = Verdict(k / g <= pugiTarget);
            if (k / g > pugiTarget) ++missed;
        }
        std::printf("%-20s %11s %11s %11s %7.3f %7s %5s %7.3f %7s %5s\n", name, kt, rt, gt, k / r, tt, holds, k / g, pt,
                    pugiHolds);
        ratioLine(name, k / r, holds);
    };
    if (memory.ok) {
        // Growth is the child's peak less its resident size just before opening, so the start-up
        // cost is left out; the next row compares whole peaks. Both hold Korvan to 95% of libxml2,
        // with no target against pugixml.
        memoryRow("memory (open)", memory.korvanGrowthKiB, memory.rawGrowthKiB, memory.pugiGrowthKiB, 0.95, 0);
        memoryRow("memory (VmHWM)", memory.korvanPeakKiB, memory.rawPeakKiB, memory.pugiPeakKiB, 0.95, 0);
    } else if (peakRounds > 0) {
        std::printf("%-20s %11s %11s %11s %7s %7s %5s\n", "memory", "-", "-", "", "-", "<=0.95", "FAILED");
        ++missed;
    }
    if (gpxMemory.ok) {
        // Here the targets are the other way round: the libxml2 ratio is only shown, and Korvan
        // may use up to twice pugixml's peak.
        memoryRow("gpx task (VmHWM)", gpxMemory.korvanKiB, gpxMemory.rawKiB, gpxMemory.pugiKiB, 0, 2.0);
    } else if (peakRounds > 0) {
        std::printf("%-20s %11s %11s %11s %7s %7s %5s\n", "gpx task (VmHWM)", "-", "-", "", "-", "", "FAILED");
        ++missed;
    }

    std::printf("\n%-24s %14s %14s %8s %8s %8s  %s\n", "scaling (korvan)", "smaller", "10x larger", "growth", "libxml2",
                "limit", "holds");
    for (const bench::Scaling& s : bench::Scalings()) {
        double a = 0, b = 0;
        size_t an = 0, bn = 0;
        if (!Median(reporter.samples, s.small, a, an) || !Median(reporter.samples, s.big, b, bn)) {
            std::printf("%-24s %14s %14s %8s %8s %8s  %s\n", s.workload.c_str(), "-", "-", "-", "-", "", "not run");
            continue;
        }
        // Both medians are Korvan's own, for the same workload at two sizes: 2 ms and 26 ms give
        // 13x.
        double growth = b / a;
        // Growth the raw engine shows too comes from the memory hierarchy,
        // not from Korvan: the limit is whichever is larger.
        double ra = 0, rb = 0;
        size_t ran = 0, rbn = 0;
        double rawGrowth = 0;
        char rawText[16] = "-";
        // Without libxml2 medians, or with a zero one that cannot be divided by, rawGrowth stays 0
        // and the fixed limit applies.
        if (Median(reporter.samples, s.rawSmall, ra, ran) && Median(reporter.samples, s.rawBig, rb, rbn) && ra > 0) {
            rawGrowth = rb / ra;
            std::snprintf(rawText, sizeof rawText, "%.2fx", rawGrowth);
        }
        // With a limit of 12, Korvan's 13x would miss on its own, but holds if libxml2 grew 14x,
        // because 14 then becomes the limit.
        double allowed = rawGrowth > s.limit ? rawGrowth : s.limit;
        char limit[16];
        // Rounded for display only: an allowed growth of 12.4 prints as "<= 12x", so a growth of
        // 12.30x can rightly read "yes" beside it.
        std::snprintf(limit, sizeof limit, "<= %.0fx", allowed);
        std::printf("%-24s %14s %14s %7.2fx %8s %8s  %s\n", s.workload.c_str(), Time(a).c_str(), Time(b).c_str(),
                    growth, rawText, limit, Verdict(growth <= allowed));
        if (growth > allowed) ++missed;
    }
    std::printf("\n%-24s %14s %14s %8s %8s  %s\n", "korvan against itself", "measured", "base", "ratio", "limit",
                "holds");
    // Compares two Korvan workloads with each other, so neither libxml2 nor pugixml enters the
    // ratio. A measured 3 ms over a base of 2 ms is 1.50x and holds for a limit of 1.5.
    for (const bench::Relative& rel : bench::Relatives()) {
        double a = 0, b = 0;
        size_t an = 0, bn = 0;
        if (!Median(reporter.samples, rel.measured, a, an) || !Median(reporter.samples, rel.base, b, bn)) {
            bool failed = reporter.errors.count(rel.measured) || reporter.errors.count(rel.base);
            std::printf("%-24s %14s %14s %8s %8s  %s\n", rel.workload.c_str(), "-", "-", "-", "",
                        failed ? "FAILED" : "not run");
            // As in the first table, an error counts as a miss and a filtered-out benchmark does
            // not.
            if (failed) ++missed;
            continue;
        }
        char limit[16];
        std::snprintf(limit, sizeof limit, "<= %.1fx", rel.limit);
        std::printf("%-24s %14s %14s %7.2fx %8s  %s\n", rel.workload.c_str(), Time(a).c_str(), Time(b).c_str(), a / b,
                    limit, Verdict(a / b <= rel.limit));
        if (a / b > rel.limit) ++missed;
    }
    if (memory.ok)
        std::printf(
            "\nmemory: peak resident set after opening the catalog, medians of %d fresh processes each;\n"
            "\"open\" is the growth over the process's size just before opening, VmHWM the whole peak;\n"
            "the gpx task's is the whole peak of a process that does the task once.\n",
            memory.rounds);
    std::printf(
        "cache: what answers Korvan's side of every repetition after the first; the other rows do the\n"
        "work each time (\"first\", \"edited\" and \"edit\" rows change the document before or while\n"
        "they work, on every side).\n");
    std::printf("\n%s\n", missed ? "SOME TARGETS MISSED" : "every target holds");
    if (ratios) std::fclose(ratios);
    benchmark::Shutdown();
    // The number of misses is reduced to 1, so the exit status tells a script only whether some
    // target was missed, not how many.
    return missed ? 1 : 0;
}
