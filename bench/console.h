// The benchmarks' console reporters take colour as the library's own reporter does: from
// --benchmark_color=true|false|auto, auto (the default) meaning only when the output is a
// terminal. The flag is read before benchmark::Initialize, which takes it out of argv.
#ifndef BENCH_CONSOLE_H
#define BENCH_CONSOLE_H

#include <benchmark/benchmark.h>

#include <cstring>
#include <unistd.h>

inline benchmark::ConsoleReporter::OutputOptions console_options(int argc, char **argv)
{
    const char *value = "auto";
    const char flag[] = "--benchmark_color=";
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], flag, sizeof flag - 1) == 0) value = argv[i] + sizeof flag - 1;
    bool colour = strcmp(value, "auto") == 0
                      ? isatty(STDOUT_FILENO) != 0
                      : strcmp(value, "true") == 0 || strcmp(value, "yes") == 0 || strcmp(value, "1") == 0;
    return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

#endif
