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
#include <vector>

#include "Korvan.h"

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
    // Each child first opens a tiny file both ways, whichever way it opens
    // the catalog, so that the code of both open paths is paged in and both
    // libraries have started before the baseline: the two children reach it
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
    long before = StatusKiB("VmRSS");
    if (std::strcmp(way, "korvan") == 0) {
        auto* doc = new CXMLDocment;
        if (!doc->Open(path)) return true;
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

PeakMemory MeasurePeakMemory(const std::string& path, int rounds) {
    std::vector<double> kPeak, rPeak, kGrowth, rGrowth;
    PeakMemory result;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            bool korvan = (r + k) % 2 == 0;
            double before = 0, hwm = 0;
            if (!RunChild(korvan ? "korvan" : "libxml2", path, before, hwm)) return result;
            (korvan ? kPeak : rPeak).push_back(hwm);
            (korvan ? kGrowth : rGrowth).push_back(hwm - before);
        }
    }
    result.korvanPeakKiB = Median(kPeak);
    result.rawPeakKiB = Median(rPeak);
    result.korvanGrowthKiB = Median(kGrowth);
    result.rawGrowthKiB = Median(rGrowth);
    result.rounds = rounds;
    result.ok = true;
    return result;
}

}  // namespace bench
