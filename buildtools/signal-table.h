// The table writer that fennow and pelgrin share: one C array of NSIG texts, one per signal
// number of the build machine, on standard output.
#pragma once

#include <cstddef>

struct signal_text {
    int number;
    const char *text;
};

// Fills the table in the order given, a number keeping its first text, with entry0 (or
// nothing) at 0, and writes it as the C source of `table_name`. Returns the exit status:
// 0, or 1 after a message on standard error when standard output cannot be written.
int write_signal_table(const char *program, const char *table_name, const signal_text *texts, size_t count,
                       const char *entry0);
