// For benchmarks that print a summary after their runs: a console reporter
// that keeps each run's seconds per iteration by name, and the exponent k of
// time ~ size^k fitted by least squares.
#ifndef TOLVO_BENCH_FIT_H
#define TOLVO_BENCH_FIT_H

#include <benchmark/benchmark.h>
#include <stdint.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

class BenchKeeper : public benchmark::ConsoleReporter {
public:
    BenchKeeper() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                const double each = run.real_accumulated_time / (double)run.iterations;
                seconds[run.run_name.function_name + "/" + run.run_name.args] = each;
                // The first argument is the size the run grows with; its CPU
                // time (the machine is shared: wall times wander with the load).
                const double size = std::atof(run.run_name.args.c_str());
                if (size > 0)
                    growth[run.run_name.function_name][size].push_back(run.cpu_accumulated_time /
                                                                       (double)run.iterations);
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    // CPU seconds per iteration of each repetition, by benchmark and size.
    std::map<std::string, std::map<double, std::vector<double>>> growth;
};

/* The least-squares slope of log(time) over log(size). */
inline double BenchExponent(const std::vector<double>& sizes, const std::vector<double>& times) {
    const size_t n = sizes.size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = std::log(sizes[i]), y = std::log(times[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double d = (double)n * sxx - sx * sx;
    return d != 0 ? ((double)n * sxy - sx * sy) / d : 0;
}

/* Runs at three sizes a factor 4 apart, each three times: the exponent of
 * each repetition, and their median, show a cost that grows faster than its
 * input. */
inline void BenchGrowth(benchmark::internal::Benchmark* b, int64_t smallest) {
    b->Arg(smallest)->Arg(smallest * 4)->Arg(smallest * 16)->Repetitions(3)->ReportAggregatesOnly(false);
}

inline double BenchMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n ? (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) : 0;
}

/* For each benchmark run at three sizes or more: the median CPU time per size,
 * the exponent k of time ~ size^k of each repetition and their median, and
 * whether it stays within `limit` (for the names that `sortLike` picks, the
 * n log n limit of 1.2). */
inline void BenchPrintGrowth(const BenchKeeper& keeper, double limit = 1.15, const char* sortLike = "Sort") {
    bool header = false;
    for (const auto& [name, bySize] : keeper.growth) {
        if (bySize.size() < 3) continue;
        if (!header) {
            std::printf("\nGrowth: k of time ~ size^k over the sizes, each repetition and their median\n");
            header = true;
        }
        std::vector<double> sizes, medians;
        size_t repetitions = SIZE_MAX;
        for (const auto& [size, times] : bySize) {
            sizes.push_back(size);
            medians.push_back(BenchMedian(times));
            repetitions = std::min(repetitions, times.size());
        }
        std::vector<double> ks;
        for (size_t r = 0; r < repetitions; ++r) {
            std::vector<double> times;
            for (const auto& [size, each] : bySize) times.push_back(each[r]);
            ks.push_back(BenchExponent(sizes, times));
        }
        const double k = ks.empty() ? BenchExponent(sizes, medians) : BenchMedian(ks);
        const double bound = sortLike && name.find(sortLike) != std::string::npos ? 1.2 : limit;
        std::printf("%-40s", name.c_str());
        for (size_t i = 0; i < sizes.size(); ++i) std::printf(" %g: %.4g s", sizes[i], medians[i]);
        std::printf("  k");
        for (double each : ks) std::printf(" %.3f", each);
        std::printf("  median k %.3f %s\n", k, k <= bound ? "(ok)" : "(ABOVE the limit)");
    }
}

/* The main of a bench that prints the growth of its sized runs. */
#define TOLVO_BENCH_GROWTH_MAIN()                                                \
    int main(int argc, char** argv) {                                            \
        benchmark::Initialize(&argc, argv);                                      \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;        \
        BenchKeeper keeper;                                                      \
        benchmark::RunSpecifiedBenchmarks(&keeper);                              \
        BenchPrintGrowth(keeper);                                                \
        benchmark::Shutdown();                                                   \
        return 0;                                                                \
    }

#endif
