/* Test harness shared by the mail_filter tests: temporary directories, child processes with
   captured output, and the filter service started and stopped around a test. */
#ifndef FILTER_HARNESS_H
#define FILTER_HARNESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace harness
{

namespace fs = std::filesystem;

constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

inline std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

/* A directory under /tmp, removed with everything in it. Readable by all, so that tools
   running as an unprivileged user can reach what the test puts below it. */
class temp_dir
{
  public:
    temp_dir()
    {
        std::string tmpl = (fs::temp_directory_path() / "mail-filter-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
        chmod(path_.c_str(), 0755);
    }
    ~temp_dir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }

  private:
    fs::path path_;
};

struct run_result {
    int status = -1; /* exit code, or 128 + signal */
    std::string out, err;
};

/* Runs argv with the given environment additions, feeding stdin and collecting both outputs. */
inline run_result run(const std::vector<std::string> &argv, const std::string &input = "",
                      const std::vector<std::string> &env = {})
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) < 0 || pipe2(out_pipe, O_CLOEXEC) < 0 || pipe2(err_pipe, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (const auto &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);

    run_result result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int open_outputs = 2;
    struct pollfd pfds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    while (open_outputs > 0 || in_fd != -1) {
        pfds[2].fd = in_fd;
        if (poll(pfds, 3, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; i++) {
            if (pfds[i].fd == -1 || pfds[i].revents == 0) continue;
            char buf[65536];
            ssize_t n = read(pfds[i].fd, buf, sizeof(buf));
            if (n <= 0) {
                close(pfds[i].fd);
                pfds[i].fd = -1;
                open_outputs--;
            } else {
                sinks[i]->append(buf, static_cast<size_t>(n));
            }
        }
        if (in_fd != -1 && pfds[2].revents != 0) {
            ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    int status;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

/* One line the service logged for a connection, by field name. */
using connection = std::map<std::string, std::string>;

/* The filter service, listening until the object goes away. */
class filter_service
{
  public:
    filter_service(const fs::path &socket, const std::string &mode, const fs::path &log)
        : socket_(socket), log_(log)
    {
        pid_ = fork();
        if (pid_ == 0) {
            /* A test that dies must not leave its service running. */
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execl(MAIL_FILTER_SERVICE, MAIL_FILTER_SERVICE, socket.c_str(), mode.c_str(), log.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        /* Ready once it accepts connections; a probe would count as a connection, so wait for
           the socket file and the listen() behind it instead, for as long as a loaded or
           emulated machine may need (the tests' alarm ends a real hang). */
        for (int i = 0; i < 10000; i++) {
            struct stat st;
            if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && listening()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        throw std::runtime_error("filter service did not start");
    }
    ~filter_service()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        unlink(socket_.c_str());
    }
    filter_service(const filter_service &) = delete;
    filter_service &operator=(const filter_service &) = delete;

    /* The connections handled so far, oldest first. */
    std::vector<connection> connections() const
    {
        std::vector<connection> result;
        std::istringstream lines(read_file(log_));
        for (std::string line; std::getline(lines, line);) {
            connection c;
            std::istringstream fields(line);
            for (std::string field; fields >> field;) {
                size_t eq = field.find('=');
                c[field.substr(0, eq)] = field.substr(eq + 1);
            }
            result.push_back(c);
        }
        return result;
    }

    /* Waits for the service to log the given number of connections (it logs after closing),
       for up to 20 s: a slow machine must not turn into missing connections. */
    std::vector<connection> wait_connections(size_t count) const
    {
        for (int i = 0; i < 10000; i++) {
            auto result = connections();
            if (result.size() >= count) return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return connections();
    }

  private:
    bool listening() const
    {
        /* /proc/net/unix marks listening sockets with the accept-connections flag 00010000. */
        std::istringstream lines(read_file("/proc/net/unix"));
        for (std::string line; std::getline(lines, line);) {
            if (line.ends_with(" " + socket_.string()) && line.find(" 00010000 ") != std::string::npos)
                return true;
        }
        return false;
    }

    fs::path socket_, log_;
    pid_t pid_ = -1;
};

inline std::string hex(const std::string &in)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : in) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/* A mail of about the given size: headers, then numbered lines of printable text. */
inline std::string make_mail(size_t size, const std::string &subject = "test")
{
    std::string mail = "From: sender@example.org\nTo: rcpt@example.org\nSubject: " + subject + "\n\n";
    for (unsigned int n = 0; mail.size() < size; n++)
        mail += "line " + std::to_string(n) + " of the body, with some text to fill it up\n";
    mail.resize(size);
    mail.back() = '\n';
    return mail;
}

inline std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace harness

#endif
