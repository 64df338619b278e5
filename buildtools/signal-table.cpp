// Writes a signal table as C source, and fails when standard output does: the build redirects
// it into a file, and a full disk must not leave a cut-off table behind an exit status of 0.
#include "signal-table.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

int write_signal_table(const char *program, const char *table_name, const signal_text *texts, size_t count,
                       const char *entry0)
{
    const char *table[NSIG] = {};
    table[0] = entry0;
    for (size_t i = 0; i < count; i++)
        if (texts[i].number > 0 && texts[i].number < NSIG && !table[texts[i].number])
            table[texts[i].number] = texts[i].text;

    printf("#include <config.h>\n");
    printf("#include <sys/types.h>\n");
    printf("#include <signal.h>\n");
    printf("#include \"tarv_compat.h\"\n\n");
    printf("const char *const %s[NSIG] = {\n", table_name);
    for (int i = 0; i < NSIG; i++) {
        if (table[i])
            printf("    \"%s\",\n", table[i]);
        else
            printf("    \"Signal %d\",\n", i);
    }
    printf("};\n");

    // Buffered output fails late: at a flush, or at the close.
    errno = 0;
    bool failed = fflush(stdout) != 0 || ferror(stdout);
    int err = errno;
    if (fclose(stdout) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (!failed) return 0;
    fprintf(stderr, "%s: cannot write the table to standard output: %s\n", program,
            err ? strerror(err) : "write error");
    return 1;
}
