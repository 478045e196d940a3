// The workloads, each registered twice: once through Korvan's handles and
// once as the same work done on libxml2 directly. The comparisons below name
// the pairs and what their ratio must stay under.
#ifndef KORVAN_BENCH_WORKLOADS_H
#define KORVAN_BENCH_WORKLOADS_H

#include <string>
#include <vector>

#include "inputs.h"

namespace bench {

// Korvan's time over the raw engine's for the same work.
struct Pair {
    std::string workload;
    std::string korvan;  // benchmark names
    std::string raw;
    double target;  // the ratio must stay at or under this; 0 for "shown only"
};

// The same operation on ten times the children: the time may grow at most
// `limit` times.
struct Scaling {
    std::string workload;
    std::string small;
    std::string big;
    double limit;
};

void RegisterWorkloads(const Inputs& inputs);
std::vector<Pair> Pairs();
std::vector<Scaling> Scalings();

}  // namespace bench

#endif
