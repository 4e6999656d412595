// For benchmarks that print a summary after their runs: a console reporter
// that keeps each run's seconds per iteration by name, and the exponent k of
// time ~ size^k fitted by least squares.
#ifndef TOLVO_BENCH_FIT_H
#define TOLVO_BENCH_FIT_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class BenchKeeper : public benchmark::ConsoleReporter {
public:
    BenchKeeper() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                seconds[run.run_name.function_name + "/" + run.run_name.args] =
                    run.real_accumulated_time / (double)run.iterations;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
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

#endif
