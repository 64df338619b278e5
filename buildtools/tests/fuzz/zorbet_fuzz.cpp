// SQL scripts through zorbet's own main, as the build runs it (a script file in, a C file out).
// A run that succeeds must write the exact header and, per statement, a C literal that holds the
// statement (its carriage returns dropped) and a newline, with no "??" left for a strict
// compiler to read as a trigraph; which runs succeed, and their statements, are predicted from
// the script by a reading of its lines kept here.
#include "testkit/fuzz_check.h"

#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// zorbet's fatal errors end the process: here they end only the run.
namespace
{
struct zorbet_died {
    explicit zorbet_died(int code) : status(code) {}
    int status;
};
FILE *zorbet_errors;
} // namespace
#define exit(status) throw zorbet_died(status)
#undef stderr
#define stderr zorbet_errors
#define main zorbet_main
#include "../../zorbet.cpp"
#undef main
#undef stderr
#undef exit

namespace
{

// The statements zorbet should find, or false when the script should fail: lines of at most
// 19999 bytes as fgets gives them, each cut at a zero byte, white space cut from the end,
// comment, blank and "delimiter" lines skipped, statements ended by ';' and limited to 19999.
bool expected_statements(const std::string &script, std::vector<std::string> &statements)
{
    std::string statement;
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find('\n', at);
        end = end == std::string::npos ? script.size() : end + 1;
        if (end - at > 19999) end = at + 19999;
        std::string line = script.substr(at, end - at);
        at = end;
        line = line.substr(0, strlen(line.c_str()));
        while (!line.empty() && isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, 2, "--") == 0 ||
            line.compare(0, 9, "delimiter") == 0)
            continue;
        if (statement.size() + line.size() + 1 > 19999) return false;
        if (!statement.empty()) statement += '\n';
        statement += line;
        if (line.back() == ';') {
            statements.push_back(statement);
            statement.clear();
        }
    }
    return statement.empty();
}

// Reads the C string literals of one array element up to its comma; false on anything else.
bool read_element(const std::string &text, size_t &at, std::string &value)
{
    value.clear();
    bool any = false;
    for (;;) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n'))
            at++;
        if (at >= text.size()) return false;
        if (text[at] == ',') {
            at++;
            return any;
        }
        if (text[at] != '"') return false;
        any = true;
        for (at++;; at++) {
            if (at >= text.size() || text[at] == '\n') return false;
            char ch = text[at];
            if (ch == '"') break;
            if (ch == '?' && at + 1 < text.size() && text[at + 1] == '?') return false; // a trigraph's start
            if (ch != '\\') {
                value += ch;
                continue;
            }
            if (++at >= text.size()) return false;
            switch (text[at]) {
            case 'n':
                value += '\n';
                break;
            case '"':
            case '\\':
            case '?':
                value += text[at];
                break;
            default:
                return false;
            }
        }
        at++;
    }
}

std::string fd_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zorbet_errors = fopen("/dev/null", "w");
    return zorbet_errors ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string script(reinterpret_cast<const char *>(data), size);
    int script_fd = memfd_create("boot.sql", 0), c_fd = memfd_create("boot.c", 0);
    FUZZ_CHECK(script_fd >= 0 && c_fd >= 0);
    FUZZ_CHECK(write(script_fd, script.data(), script.size()) == static_cast<ssize_t>(script.size()));
    std::string sql_name = fd_path(script_fd), c_name = fd_path(c_fd);
    char *argv[] = {const_cast<char *>("zorbet"), const_cast<char *>("boot"), sql_name.data(), c_name.data(),
                    nullptr};

    int status = 0;
    try {
        status = zorbet_main(4, argv);
    } catch (const zorbet_died &died) {
        status = died.status;
    }
    in = nullptr;
    out = nullptr;

    std::vector<std::string> statements;
    bool should_succeed = expected_statements(script, statements);
    FUZZ_CHECK(status == (should_succeed ? 0 : 1));
    if (status == 0) {
        struct stat st;
        FUZZ_CHECK(fstat(c_fd, &st) == 0);
        std::string text(static_cast<size_t>(st.st_size), '\0');
        FUZZ_CHECK(pread(c_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
        const std::string header = "/*\n  Do not edit this file, it is automatically generated from:\n  <" +
                                   sql_name + ">\n*/\n#include <stdlib.h>\nconst char* boot[]={\n";
        FUZZ_CHECK(text.compare(0, header.size(), header) == 0);
        size_t at = header.size();
        for (const std::string &statement : statements) {
            std::string want;
            for (char ch : statement)
                if (ch != '\r') want += ch;
            want += '\n';
            std::string got;
            FUZZ_CHECK(read_element(text, at, got));
            FUZZ_CHECK(got == want);
            FUZZ_CHECK(at < text.size() && text[at] == '\n');
            at++;
        }
        FUZZ_CHECK(text.substr(at) == "NULL\n};\n");
    }
    close(script_fd);
    close(c_fd);
    return 0;
}
