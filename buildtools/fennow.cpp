// Build-host generator of the signal-name table tarv_sys_signame: one text per signal number
// of the build machine, written as a C source on standard output.
#include <csignal>
#include <cstdio>

namespace
{

struct Signal {
    int number;
    const char *name;
};

// Filled in this order; a number that is already named keeps its first name.
const Signal signals[] = {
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
    const char *table[NSIG] = {};
    table[0] = "Signal 0";
    for (const Signal &s : signals)
        if (!table[s.number]) table[s.number] = s.name;

    printf("#include <config.h>\n");
    printf("#include <sys/types.h>\n");
    printf("#include <signal.h>\n");
    printf("#include \"tarv_compat.h\"\n\n");
    printf("const char *const tarv_sys_signame[NSIG] = {\n");
    for (int i = 0; i < NSIG; i++) {
        if (table[i])
            printf("    \"%s\",\n", table[i]);
        else
            printf("    \"Signal %d\",\n", i);
    }
    printf("};\n");
    return 0;
}
