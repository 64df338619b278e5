// Build-host generator of the signal-description table tarv_sys_siglist: one text per signal
// number of the build machine, written as a C source on standard output.
#include <csignal>

#include "signal-table.h"

namespace
{

// Filled in this order; a number that is already described keeps its first text.
const signal_text signals[] = {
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
    return write_signal_table("pelgrin", "tarv_sys_siglist", signals, sizeof signals / sizeof signals[0],
                              nullptr);
}
