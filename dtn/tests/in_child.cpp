// Forked checks for the layer's process-wide state, which never resets.
#include "recording_core.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

bool in_child(const std::function<void()> &check)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        check();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
