// The console reporter of the benchmarks that print ratios: it shows the usual table and
// keeps each benchmark's best time per iteration (over its repetitions and the runs that share
// its name) under its name, for the ratios printed after it. The time is real time, or the
// thread's CPU time for work that runs on the calling thread alone: on a shared machine that
// does not count the time the process waits for a processor.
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
    bool cpu_time = false;
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs) {
            // The mean, median and spread of repetitions come as runs of their own.
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            double time = cpu_time ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
            auto [at, added] = seconds.emplace(run.run_name.function_name, time);
            if (!added && time < at->second) at->second = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

#endif
