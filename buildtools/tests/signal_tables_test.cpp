// The signal-name and signal-description generators: their exact output, and that the build's
// C compiler takes it and gives back the texts.
#include "run.h"

#include <csignal>

namespace
{

// One signal as both generators should show it, so the two tables are checked against the same
// numbers.
struct Row {
    int number;
    const char *name, *description;
};

// The numbers are written out rather than taken from the SIG constants, so the test does not
// repeat the generators' own source. This ties it to a machine that numbers its signals this way.
// The order has no effect, since entries are placed by number.
const Row rows[] = {
    {1, "HUP", "Hangup"},
    {2, "INT", "Interrupt"},
    {3, "QUIT", "Quit"},
    {4, "ILL", "Illegal instruction"},
    {5, "TRAP", "Trace trap"},
    {6, "ABRT", "Abort"},
    {8, "FPE", "Floating point exception"},
    {9, "KILL", "Killed"},
    {7, "BUS", "Bus error"},
    {11, "SEGV", "Memory fault"},
    {31, "SYS", "Bad system call"},
    {13, "PIPE", "Broken pipe"},
    {14, "ALRM", "Alarm clock"},
    {15, "TERM", "Terminated"},
    {16, "STKFLT", "Stack fault"},
    {29, "IO", "I/O possible"},
    {24, "XCPU", "CPU time limit exceeded"},
    {25, "XFSZ", "File size limit exceeded"},
    {26, "VTALRM", "Virtual timer expired"},
    {27, "PROF", "Profiling timer expired"},
    {28, "WINCH", "Window size change"},
    {10, "USR1", "User defined signal 1"},
    {12, "USR2", "User defined signal 2"},
    {30, "PWR", "Power-fail/Restart"},
    {19, "STOP", "Stopped (signal)"},
    {20, "TSTP", "Stopped"},
    {18, "CONT", "Continued"},
    {17, "CHLD", "Child exited"},
    {21, "TTIN", "Stopped (tty input)"},
    {22, "TTOU", "Stopped (tty output)"},
    {23, "URG", "Urgent I/O condition"},
};

// `names` selects the column of rows that the program's table should hold.
struct Generator {
    const char *program, *table;
    bool names;
};
const Generator generators[] = {{FENNOW, "tarv_sys_signame", true}, {PELGRIN, "tarv_sys_siglist", false}};

// Starts with "Signal N" everywhere and then overwrites the numbers that have a row, so 40 stays
// "Signal 40" and 9 becomes "KILL" or "Killed". No row has number 0, so both tables are expected
// to begin with "Signal 0".
std::vector<std::string> expected_entries(bool names)
{
    std::vector<std::string> entries(65);
    for (size_t i = 0; i < entries.size(); i++)
        entries[i] = "Signal " + std::to_string(i);
    for (const Row &r : rows)
        entries[r.number] = names ? r.name : r.description;
    return entries;
}

} // namespace

TEST(SignalTables, WriteTheExactSource)
{
    // expected_entries has a fixed length of 65, so a different NSIG stops the test here instead
    // of giving a confusing text difference.
    ASSERT_EQ(NSIG, 65);
    for (const auto &g : generators) {
        std::string want = "#include <config.h>\n#include <sys/types.h>\n#include <signal.h>\n"
                           "#include \"tarv_compat.h\"\n\nconst char *const " +
                           std::string(g.table) + "[NSIG] = {\n";
        for (const auto &e : expected_entries(g.names))
            want += "    \"" + e + "\",\n";
        want += "};\n";

        // The generators run directly, without the emulator words of compiled(), because they are
        // programs for the build machine even in a cross build.
        Outcome first = run_program({g.program});
        EXPECT_EQ(first.status, 0) << g.program;
        EXPECT_EQ(first.out, want) << g.program;
        EXPECT_EQ(first.err, "");
        // Arguments are ignored and every run writes the same.
        Outcome again = run_program({g.program, "--help", "extra"});
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out, first.out);
    }
}

TEST(SignalTables, CompileIntoTheTablesTheyDescribe)
{
    ScratchDir dir;
    // The generated source includes these two headers, and empty ones are enough to compile it.
    spill(dir / "config.h", "");
    spill(dir / "tarv_compat.h", "");
    for (const auto &g : generators) {
        spill(dir / "table.c", run_program({g.program}).out);
        // The driver knows the table only through an extern declaration, so a wrong name fails at
        // the link. It prints the entries with their index, which shows a shifted table as well as
        // a wrong text.
        spill(dir / "driver.c", "#include <signal.h>\n#include <stdio.h>\nextern const char *const " +
                                    std::string(g.table) +
                                    "[NSIG];\nint main(void) {\n  for (int i = 0; i < NSIG; i++)\n"
                                    "    printf(\"%d=%s\\n\", i, " +
                                    g.table + "[i]);\n  return 0;\n}\n");
        // compile() turns warnings into errors, so the generated source must also be free of the
        // warnings that -Wall enables.
        ASSERT_TRUE(compile({dir / "table.c", dir / "driver.c"}, dir / "tables", "-I" + dir.path));
        std::string want;
        auto entries = expected_entries(g.names);
        for (size_t i = 0; i < entries.size(); i++)
            want += std::to_string(i) + "=" + entries[i] + "\n";
        // This program is built for the target, so it is started through compiled(), which puts
        // the emulator first where one is set.
        EXPECT_EQ(run_program(compiled(dir / "tables")).out, want) << g.program;
    }
}

// A table that cannot be written must not pass for one that was: the build would compile a
// cut-off file.
TEST(SignalTables, FailWhenStandardOutputCannotBeWritten)
{
    for (const auto &g : generators) {
        std::string name = std::filesystem::path(g.program).filename();
        // The hook runs after run_program has redirected descriptor 1, so it replaces the capture
        // file. /dev/full opens normally and fails writes with ENOSPC, as a full disk would.
        Outcome full = run_program({g.program}, [] {
            int fd = open("/dev/full", O_WRONLY);
            dup2(fd, 1);
        });
        EXPECT_EQ(full.status, 1) << g.program;
        EXPECT_EQ(full.err, name + ": cannot write the table to standard output: No space left on device\n");
        // Standard output closed: even the close fails.
        Outcome closed = run_program({g.program}, [] { close(1); });
        EXPECT_EQ(closed.status, 1) << g.program;
        // Only the start of the message is compared, which leaves the system's wording of the
        // reason open.
        EXPECT_EQ(closed.err.rfind(name + ": cannot write the table to standard output: ", 0), 0u)
            << closed.err;
    }
}
