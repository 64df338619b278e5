// Build-host generator of the signal-description table tarv_sys_siglist: one text per signal
// number of the build machine, written as a C source on standard output.
#include <csignal>
#include <cstdio>

namespace
{

struct Signal {
    int number;
    const char *description;
};

// Filled in this order; a number that is already described keeps its first text.
const Signal signals[] = {
    {SIGHUP, "Hangup"},
    {SIGINT, "Interrupt"},
    {SIGQUIT, "Quit"},
    {SIGILL, "Illegal instruction"},
    {SIGTRAP, "Trace trap"},
    {SIGABRT, "Abort"},
    {SIGFPE, "Floating point exception"},
    {SIGKILL, "Killed"},
    {SIGBUS, "Bus error"},
    {SIGSEGV, "Memory fault"},
    {SIGSYS, "Bad system call"},
    {SIGPIPE, "Broken pipe"},
    {SIGALRM, "Alarm clock"},
    {SIGTERM, "Terminated"},
    {SIGSTKFLT, "Stack fault"},
    {SIGIO, "I/O possible"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "File size limit exceeded"},
    {SIGVTALRM, "Virtual timer expired"},
    {SIGPROF, "Profiling timer expired"},
    {SIGWINCH, "Window size change"},
    {SIGUSR1, "User defined signal 1"},
    {SIGUSR2, "User defined signal 2"},
    {SIGPWR, "Power-fail/Restart"},
    {SIGSTOP, "Stopped (signal)"},
    {SIGTSTP, "Stopped"},
    {SIGCONT, "Continued"},
    {SIGCHLD, "Child exited"},
    {SIGTTIN, "Stopped (tty input)"},
    {SIGTTOU, "Stopped (tty output)"},
    {SIGURG, "Urgent I/O condition"},
};

} // namespace

int main()
{
    // Entry 0 stays empty and is written as "Signal 0" like every other unnamed number.
    const char *table[NSIG] = {};
    for (const Signal &s : signals)
        if (!table[s.number]) table[s.number] = s.description;

    printf("#include <config.h>\n");
    printf("#include <sys/types.h>\n");
    printf("#include <signal.h>\n");
    printf("#include \"tarv_compat.h\"\n\n");
    printf("const char *const tarv_sys_siglist[NSIG] = {\n");
    for (int i = 0; i < NSIG; i++) {
        if (table[i])
            printf("    \"%s\",\n", table[i]);
        else
            printf("    \"Signal %d\",\n", i);
    }
    printf("};\n");
    return 0;
}
