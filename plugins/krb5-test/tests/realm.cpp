// Sets up and tears down the private realm of a test with the real KDC and admin tools.
#include "realm.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Runs a program with the text on its standard input and its output thrown away.
int run(const std::vector<std::string> &argv, const std::string &input)
{
    // Returns the program's exit status, or -1 if the pipe, the fork or the write failed or a
    // signal ended the program.
    int in[2];
    if (pipe(in) != 0) return -1;
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(in[0]);
        // The child must drop its copy of the write end too, or its standard input would never
        // reach the end.
        close(in[1]);
        // Does not search PATH, so argv must start with a full path.
        execv(args[0], args.data());
        // Leaves without running the parent's exit handlers or flushing its copied buffers; 127 is
        // the shell's status for a command that cannot be run.
        _exit(127);
    }
    close(in[0]);
    if (pid < 0) {
        close(in[1]);
        return -1;
    }
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        close(in[1]);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    // Closed before waiting, because a program that reads to the end of its input would otherwise
    // never exit.
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A port that is free for both TCP and UDP on loopback right now.
int free_port()
{
    for (int attempt = 0; attempt < 50; attempt++) {
        int tcp = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one. getsockname then writes it into addr,
        // and the UDP bind below tries that same number.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(tcp, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            getsockname(tcp, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            close(tcp);
            continue;
        }
        int udp = socket(AF_INET, SOCK_DGRAM, 0);
        bool ok = bind(udp, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        int port = ntohs(addr.sin_port);
        // Both sockets are closed before returning, so that the KDC can bind the port itself.
        close(udp);
        close(tcp);
        if (ok) return port;
    }
    // 0 tells the caller that no attempt succeeded.
    return 0;
}

// The realm's port. In a network namespace of the test's own (a user namespace too when it
// is not root) loopback is private, so a fixed port is free and no other test can take it
// between the check and the KDC's bind; without one, a free port of the machine's loopback.
int realm_port()
{
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return free_port();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    strcpy(lo.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &lo) == 0 &&
              (lo.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &lo) == 0);
    if (fd >= 0) close(fd);
    return up ? 8800 : 0;
}

bool accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

void write_file(const std::string &name, const std::string &text)
{
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // program is started on it.
    std::ofstream(name) << text;
}

} // namespace

// 18 random bytes become 36 hex digits; the byte 0x0a, for example, becomes "0a". The text
// therefore has no newline that would split it when it is fed to a prompt.
std::string random_password()
{
    unsigned char raw[18];
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char *>(raw), sizeof raw);
    std::string out;
    for (unsigned char c : raw) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", c);
        out += hex;
    }
    return out;
}

std::string test_realm::create(const std::string &module_path)
{
    char tmpl[] = "/tmp/krb5-test-realm.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return "cannot create the realm directory";
    dir = tmpl;
    port = realm_port();
    if (port == 0) return "no free loopback port";

    std::ostringstream kdc;
    kdc << "[kdcdefaults]\n"
        << " kdc_listen = 127.0.0.1:" << port << "\n"
        << " kdc_tcp_listen = 127.0.0.1:" << port << "\n"
        << "[realms]\n " << realm << " = {\n"
        << "  database_name = " << path("principal") << "\n"
        << "  key_stash_file = " << path("stash") << "\n"
        << "  acl_file = " << path("kadm5.acl") << "\n"
        << " }\n"
        << "[logging]\n kdc = FILE:" << path("kdc.log") << "\n";
    write_file(path("kdc.conf"), kdc.str());
    write_file(path("kadm5.acl"), "");

    std::ostringstream krb5;
    krb5 << "[libdefaults]\n"
         << " default_realm = " << realm << "\n"
         << " dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
         << " udp_preference_limit = 1\n"
         << "[realms]\n " << realm << " = {\n  kdc = 127.0.0.1:" << port
         << "\n }\n"
         // Only the module under test may answer, on either side.
         << "[plugins]\n"
         << " clpreauth = {\n  module = test:" << module_path << "\n  enable_only = test\n }\n"
         << " kdcpreauth = {\n  module = test:" << module_path << "\n  enable_only = test\n }\n";
    write_file(path("krb5.conf"), krb5.str());
    setenv("KRB5_CONFIG", path("krb5.conf").c_str(), 1);
    setenv("KRB5_KDC_PROFILE", path("kdc.conf").c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + path("ccache")).c_str(), 1);

    std::string master = random_password();
    if (run({"/usr/sbin/kdb5_util", "-r", realm, "create", "-s"}, master + "\n" + master + "\n") != 0)
        return "kdb5_util create failed";
    return "";
}

std::string test_realm::admin(const std::string &commands)
{
    // The tool's output is thrown away, so the exit status is all that is reported.
    int rc = run({"/usr/sbin/kadmin.local", "-r", realm}, commands);
    return rc == 0 ? "" : "kadmin.local failed with status " + std::to_string(rc);
}

std::string test_realm::start_kdc()
{
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; e++)
        env_text.emplace_back(*e);
#ifdef KDC_SANITIZER_PRELOAD
    // The module is built with the sanitizers; the KDC is not, so their runtime goes first.
    env_text.emplace_back("LD_PRELOAD=" KDC_SANITIZER_PRELOAD);
    env_text.emplace_back("ASAN_OPTIONS=detect_leaks=1:log_path=" + path("sanitizer"));
    env_text.emplace_back("UBSAN_OPTIONS=print_stacktrace=1:log_path=" + path("sanitizer"));
#endif
    std::vector<char *> envp;
    for (auto &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string pidfile = path("kdc.pid");
    const char *argv[] = {"/usr/sbin/krb5kdc", "-n", "-r", realm.c_str(), "-P", pidfile.c_str(), nullptr};

    kdc_pid = fork();
    if (kdc_pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        int log = open(path("kdc.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        execve(argv[0], const_cast<char **>(argv), envp.data());
        _exit(127);
    }
    if (kdc_pid < 0) return "cannot fork the KDC";
    // Up to a minute: a loaded machine must not turn a slow start into a failure.
    for (int i = 0; i < 6000; i++) {
        if (accepts(port)) return "";
        int status;
        if (waitpid(kdc_pid, &status, WNOHANG) == kdc_pid) {
            kdc_pid = -1;
            return "the KDC exited at start-up";
        }
        usleep(10000);
    }
    return "the KDC did not start listening";
}

std::string test_realm::stop_kdc()
{
    // May be called again. The guard also matters because kill with -1 would signal every process
    // it may reach.
    if (kdc_pid > 0) {
        kill(kdc_pid, SIGTERM);
        // Waits for the exit before reading, since leak reports are written only then.
        waitpid(kdc_pid, nullptr, 0);
        kdc_pid = -1;
    }
    // Sanitizer reports of the KDC process. The KDC leaks nothing of its own at shutdown, so
    // every report, leaks included, is a finding against the module.
    std::string findings;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        // Searching backwards from position 0 matches only at the start of the name:
        // "sanitizer.123" is read, "kdc.log" is not.
        if (entry.path().filename().string().rfind("sanitizer", 0) != 0) continue;
        std::ifstream in(entry.path());
        findings.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return findings;
}

test_realm::~test_realm()
{
    // Stopped first, because the KDC still uses files in the directory. The findings are dropped
    // here, so a test that wants them must call stop_kdc itself.
    stop_kdc();
    if (!dir.empty()) {
        // With an error code a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}
