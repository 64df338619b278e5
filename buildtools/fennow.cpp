// Build-host generator of the signal-name table tarv_sys_signame: one text per signal number
// of the build machine, written as a C source on standard output.
#include <csignal>

#include "signal-table.h"

namespace
{

// Filled in this order; a number that is already named keeps its first name.
const signal_text signals[] = {
    {SIGHUP, "HUP"},     {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},       {SIGTRAP, "TRAP"},
    {SIGABRT, "ABRT"},   {SIGFPE, "FPE"},   {SIGKILL, "KILL"}, {SIGBUS, "BUS"},       {SIGSEGV, "SEGV"},
    {SIGSYS, "SYS"},     {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},     {SIGSTKFLT, "STKFLT"},
    {SIGIO, "IO"},       {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},
    {SIGWINCH, "WINCH"}, {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"}, {SIGPWR, "PWR"},       {SIGSTOP, "STOP"},
    {SIGTSTP, "TSTP"},   {SIGCONT, "CONT"}, {SIGCHLD, "CHLD"}, {SIGTTIN, "TTIN"},     {SIGTTOU, "TTOU"},
    {SIGURG, "URG"},
};

} // namespace

int main()
{
    return write_signal_table("fennow", "tarv_sys_signame", signals, sizeof signals / sizeof signals[0],
                              "Signal 0");
}
