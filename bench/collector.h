// The console reporter of the benchmarks that print ratios: it shows the usual table and
// keeps each benchmark's best real time per iteration (over its repetitions) under its name,
// for the ratios printed after it.
#ifndef BENCH_COLLECTOR_H
#define BENCH_COLLECTOR_H

#include "console.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class Collector : public benchmark::ConsoleReporter
{
  public:
    using ConsoleReporter::ConsoleReporter;
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs) {
            // The mean, median and spread of repetitions come as runs of their own.
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            double time = run.GetAdjustedRealTime();
            auto [at, added] = seconds.emplace(run.run_name.function_name, time);
            if (!added && time < at->second) at->second = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

#endif
