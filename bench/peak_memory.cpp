#include "peak_memory.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <spawn.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "Korvan.h"
#include "gpx.h"
#include "workloads.h"

extern char** environ;

namespace bench {
namespace {

const char kChildFlag[] = "--korvan-peak-child";

long StatusKiB(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            value = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Starts this program again as a child that opens `path` the given way.
bool RunChild(const char* way, const std::string& path, double& before, double& hwm) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::string self = "/proc/self/exe";
    std::vector<char*> args = {const_cast<char*>("korvan_bench"), const_cast<char*>(kChildFlag), const_cast<char*>(way),
                               const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    // The child runs without address-space randomisation: with it, how many
    // pages of the libraries' code the kernel maps around each fault changes
    // from one run to the next by some 0.1 MiB, as much as the two opens
    // differ. Both ways are started alike, so neither gains by it.
    int personality = ::personality(0xffffffff);
    bool fixed = personality != -1 && ::personality(static_cast<unsigned long>(personality) | ADDR_NO_RANDOMIZE) != -1;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, args.data(), environ);
    if (fixed) ::personality(static_cast<unsigned long>(personality));
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return false;
    }
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(pipefd[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    return std::sscanf(out.c_str(), "%lf %lf", &before, &hwm) == 2;
}

}  // namespace

bool RunPeakChild(int argc, char** argv, int& exitCode) {
    if (argc != 4 || std::strcmp(argv[1], kChildFlag) != 0) return false;
    const char* way = argv[2];
    const char* path = argv[3];
    exitCode = 1;
    // Each child first opens a tiny file every way, whichever way it opens
    // the catalog, so that the code of every open path is paged in and the
    // libraries have started before the baseline: the children reach it
    // as the same process, and what is measured is the memory of the
    // document, not of the code that reads it (Korvan's own code and
    // start-up state are some 0.2 MiB that the whole peak would otherwise
    // charge to its side alone).
    std::string warm = std::string(path) + ".warm-up.xml";
    if (FILE* f = std::fopen(warm.c_str(), "w")) {
        std::fputs("<?xml version=\"1.0\"?>\n<w a=\"1\"><x>t</x></w>\n", f);
        std::fclose(f);
    }
    CXMLDocment probe;  // the library's start-up, done before the baseline
    if (!probe.Open(warm.c_str())) return true;
    xmlInitParser();
    int warmFd = ::open(warm.c_str(), O_RDONLY | O_CLOEXEC);
    xmlDocPtr rawProbe = warmFd >= 0 ? xmlReadFd(warmFd, nullptr, nullptr, XML_PARSE_NONET) : nullptr;
    if (warmFd >= 0) ::close(warmFd);
    if (rawProbe == nullptr) return true;
    pugi::xml_document pugiProbe;
    if (!pugiProbe.load_file(warm.c_str(), kPugiParseOptions)) return true;
    long before = StatusKiB("VmRSS");
    if (std::strncmp(way, "gpx-", 4) == 0) {
        std::string out = std::string(path) + ".peak-" + (way + 4) + ".xml";
        if (RunGpxTask(way + 4, path, out) != static_cast<size_t>(kGpxPoints)) return true;
    } else if (std::strcmp(way, "korvan") == 0) {
        auto* doc = new CXMLDocment;
        if (!doc->Open(path)) return true;
    } else if (std::strcmp(way, "pugixml") == 0) {
        auto* doc = new pugi::xml_document;
        if (!doc->load_file(path, kPugiParseOptions)) return true;
    } else {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        xmlDocPtr doc = fd >= 0 ? xmlReadFd(fd, nullptr, nullptr, XML_PARSE_NONET) : nullptr;
        if (fd >= 0) ::close(fd);
        if (doc == nullptr) return true;
    }
    std::printf("%ld %ld\n", before, StatusKiB("VmHWM"));
    std::fflush(stdout);
    exitCode = 0;  // the documents are left to the process's end
    return true;
}

namespace {

// Runs `rounds` rounds of one child each way, each way going first in turn,
// and keeps each way's peaks and growths.
bool RunRounds(const char* const (&ways)[3], const std::string& path, int rounds, std::vector<double> (&peaks)[3],
               std::vector<double> (&growths)[3]) {
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            int w = (r + k) % 3;
            double before = 0, hwm = 0;
            if (!RunChild(ways[w], path, before, hwm)) return false;
            peaks[w].push_back(hwm);
            growths[w].push_back(hwm - before);
        }
    }
    return true;
}

}  // namespace

PeakMemory MeasurePeakMemory(const std::string& path, int rounds) {
    const char* const ways[3] = {"korvan", "libxml2", "pugixml"};
    std::vector<double> peaks[3], growths[3];
    PeakMemory result;
    if (!RunRounds(ways, path, rounds, peaks, growths)) return result;
    result.korvanPeakKiB = Median(peaks[0]);
    result.rawPeakKiB = Median(peaks[1]);
    result.pugiPeakKiB = Median(peaks[2]);
    result.korvanGrowthKiB = Median(growths[0]);
    result.rawGrowthKiB = Median(growths[1]);
    result.pugiGrowthKiB = Median(growths[2]);
    result.rounds = rounds;
    result.ok = true;
    return result;
}

TaskPeaks MeasureGpxPeaks(const std::string& gpx, int rounds) {
    const char* const ways[3] = {"gpx-korvan", "gpx-libxml2", "gpx-pugixml"};
    std::vector<double> peaks[3], growths[3];
    TaskPeaks result;
    if (!RunRounds(ways, gpx, rounds, peaks, growths)) return result;
    result.korvanKiB = Median(peaks[0]);
    result.rawKiB = Median(peaks[1]);
    result.pugiKiB = Median(peaks[2]);
    result.ok = true;
    return result;
}

}  // namespace bench
