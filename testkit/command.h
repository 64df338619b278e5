// Runs a shell command for a test or benchmark that reads another program's answer
// (an oracle such as Python, uconv, id or nm) and collects what it wrote.
#ifndef TESTKIT_COMMAND_H
#define TESTKIT_COMMAND_H

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace testkit
{

struct CommandResult {
    std::string output; // standard output; standard error stays the caller's unless the
                        // command redirects it (2>&1)
    int status = -1;    // exit status, or -1 when the command could not run or was killed
};

inline CommandResult run_command(const std::string &command)
{
    CommandResult result;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        result.output.append(chunk, got);
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// Standard output alone, for commands whose exit status the caller does not need.
inline std::string command_output(const std::string &command)
{
    return run_command(command).output;
}

} // namespace testkit

#endif
