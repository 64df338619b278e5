// The console reporter of the benchmarks that print ratios: it shows the usual table and
// keeps each run's real time per iteration under its name, for the ratios printed after it.
#ifndef BENCH_COLLECTOR_H
#define BENCH_COLLECTOR_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class Collector : public benchmark::ConsoleReporter
{
  public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs)
            if (!run.error_occurred && run.iterations > 0)
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

#endif
