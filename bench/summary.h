// The rows of the table that scripts/bench prints after every benchmark has run. Each
// benchmark prints one machine-readable line per path it measures against a reference:
//     summary<TAB>path<TAB>ratio<TAB>goal<TAB>met
// scripts/bench takes these lines out of the benchmark's output and prints them as one table
// at the end; the rest of the output, with the benchmark's own detail, is shown as it comes.
// A row whose goal is not met makes scripts/bench fail.
#ifndef BENCH_SUMMARY_H
#define BENCH_SUMMARY_H

#include <cstdio>

enum class Goal { none, at_least, at_most };

// A path without a goal is a reference row: it shows a ratio that no goal is set for. A row
// whose two sides run the same work at the same speed may carry a tolerance for the noise of
// a shared machine: the goal's text states it, and the goal counts as met within it.
inline void summary(const char *path, double ratio, Goal goal = Goal::none, double bound = 0,
                    double tolerance = 0)
{
    const char *sign = goal == Goal::at_least ? ">=" : "<=";
    bool met = goal == Goal::at_least ? ratio >= bound - tolerance : ratio <= bound + tolerance;
    if (goal == Goal::none)
        printf("summary\t%s\t%.2f\t-\t-\n", path, ratio);
    else if (tolerance > 0)
        printf("summary\t%s\t%.2f\t%s %.2f (noise %.2f)\t%s\n", path, ratio, sign, bound, tolerance,
               met ? "yes" : "no");
    else
        printf("summary\t%s\t%.2f\t%s %.2f\t%s\n", path, ratio, sign, bound, met ? "yes" : "no");
}

#endif
