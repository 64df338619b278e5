// Test helpers: runs a program as the build would, with its output captured, and keeps a
// scratch directory for the files it reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

struct Outcome {
    int status = -1; // exit status, or -1 when it did not exit
    std::string out, err;
};

inline std::string slurp(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
}

inline void spill(const std::string &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

// Runs argv[0] with the arguments; `in_child` runs between fork and exec.
inline Outcome run_program(const std::vector<std::string> &argv, const std::function<void()> &in_child = {})
{
    char out_name[] = "/tmp/run-out-XXXXXX", err_name[] = "/tmp/run-err-XXXXXX";
    int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    Outcome outcome;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        if (in_child) in_child();
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(out_fd);
    close(err_fd);
    outcome.out = slurp(out_name);
    outcome.err = slurp(err_name);
    unlink(out_name);
    unlink(err_name);
    return outcome;
}

struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        char name[] = "/tmp/buildtools-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// The words that start a program compiled by `compile`: the program itself natively, the
// emulator and the program in a cross build.
inline std::vector<std::string> compiled(const std::string &program)
{
    std::vector<std::string> argv;
    std::istringstream words(ADDONS_EMULATOR);
    for (std::string word; words >> word;)
        argv.push_back(word);
    argv.push_back(program);
    return argv;
}

// Compiles C sources into a program with the build's C compiler (the target's in a cross build).
inline bool compile(const std::vector<std::string> &sources, const std::string &program,
                    const std::string &flags = "")
{
    std::string command = std::string(C_COMPILER) + " -std=gnu11 -Wall -Werror " + flags;
    for (const auto &s : sources)
        command += " " + s;
    command += " -o " + program + " 2>&1";
    Outcome r = run_program({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    return r.status == 0;
}
