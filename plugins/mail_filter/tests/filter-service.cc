/* A filter service for the tests and the benchmark: listens on a UNIX stream socket, takes one
   mail per connection in the plug-in's request format and answers as its mode says. It logs
   one line per connection (the raw header in hex, the arguments, the byte counts) so tests can
   see exactly what the plug-in sent.
   Usage: filter-service SOCKET MODE LOG, MODE one of transform (see transform()), echo, stream
   (echoes while it reads), fail (answers nothing), close (hangs up before reading the mail). */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string unescape_tab(std::string_view in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '\001' || i + 1 == in.size()) {
            out += in[i];
            continue;
        }
        switch (in[++i]) {
        case '0':
            out += '\0';
            break;
        case '1':
            out += '\001';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        default:
            out += in[i];
            break;
        }
    }
    return out;
}

std::string hex(std::string_view in)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : in) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string upper(std::string_view in)
{
    std::string out(in);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Base64 in lines of 76, each ended by LF: what coreutils' base64 writes. */
std::string base64_encode(std::string_view in)
{
    std::string out, line;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        line += base64_digits[(v >> 18) & 63];
        line += base64_digits[(v >> 12) & 63];
        line += i + 1 < in.size() ? base64_digits[(v >> 6) & 63] : '=';
        line += i + 2 < in.size() ? base64_digits[v & 63] : '=';
        if (line.size() == 76) {
            out += line + "\n";
            line.clear();
        }
    }
    if (!line.empty()) out += line + "\n";
    return out;
}

std::string base64_decode(std::string_view in)
{
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (char c : in) {
        const char *p = c == '\0' ? nullptr : strchr(base64_digits, c);
        if (p == nullptr) continue;
        v = (v << 6) | static_cast<uint32_t>(p - base64_digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

/* Keeps a log line one line whatever the arguments hold. */
std::string printable(std::string_view in)
{
    std::string out;
    for (unsigned char c : in) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

struct connection_log {
    std::string header, args;
    size_t in = 0, out = 0;
    const char *note = "ok";
};

/* Reads the three header lines; whatever follows them is the start of the mail. */
bool read_header(int fd, connection_log &log, std::string &rest)
{
    std::string buf;
    char chunk[4096];
    size_t lines = 0, end = 0;
    while (lines < 3) {
        size_t pos = buf.find('\n', end);
        if (pos != std::string::npos) {
            lines++;
            end = pos + 1;
            continue;
        }
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.append(chunk, static_cast<size_t>(n));
    }
    log.header = buf.substr(0, end);
    rest = buf.substr(end);
    std::string_view h(log.header);
    constexpr std::string_view fixed = "VERSION\tscript\t4\t0\nnoreply\n";
    if (h.substr(0, fixed.size()) != fixed) return false;
    std::string_view argline = h.substr(fixed.size(), h.size() - fixed.size() - 1);
    while (!argline.empty()) {
        size_t tab = argline.find('\t');
        if (!log.args.empty()) log.args += '|';
        log.args += unescape_tab(argline.substr(0, tab));
        argline.remove_prefix(tab == std::string_view::npos ? argline.size() : tab + 1);
    }
    return true;
}

/* The first argument picks the transformation: "encode" and "decode" are inverse (base64),
   anything else upper-cases, which keeps the mail's size and line structure. */
std::string transform(const std::string &args, std::string_view mail)
{
    std::string op = args.substr(0, args.find('|'));
    if (op == "encode") return base64_encode(mail);
    if (op == "decode") return base64_decode(mail);
    return upper(mail);
}

void serve(int fd, const std::string &mode, connection_log &log)
{
    std::string mail;
    if (!read_header(fd, log, mail)) {
        log.note = "bad-header";
        return;
    }
    if (mode == "close") {
        log.note = "closed-early";
        return;
    }
    bool streaming = mode == "stream";
    if (streaming) {
        if (!write_all(fd, mail)) return;
        log.out += mail.size();
    }
    log.in = mail.size();
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            log.note = "read-failed";
            return;
        }
        if (n == 0) break;
        log.in += static_cast<size_t>(n);
        if (streaming) {
            if (!write_all(fd, std::string_view(chunk, static_cast<size_t>(n)))) {
                log.note = "write-failed";
                return;
            }
            log.out += static_cast<size_t>(n);
        } else {
            mail.append(chunk, static_cast<size_t>(n));
        }
    }
    std::string answer;
    if (mode == "echo")
        answer = mail;
    else if (mode == "transform")
        answer = transform(log.args, mail);
    if (!write_all(fd, answer)) {
        log.note = "write-failed";
        return;
    }
    log.out += answer.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s SOCKET MODE LOG\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::string mode = argv[2];
    FILE *logf = fopen(argv[3], "a");
    if (logf == nullptr) {
        perror(argv[3]);
        return 1;
    }

    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (strlen(argv[1]) >= sizeof(sa.sun_path)) {
        fprintf(stderr, "socket path too long\n");
        return 1;
    }
    strcpy(sa.sun_path, argv[1]);
    unlink(argv[1]);
    /* Clients run as other users; tests that want a refusal change the mode themselves. */
    mode_t old_umask = umask(0);
    if (bind(listener, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) < 0 ||
        listen(listener, 16) < 0) {
        perror("bind");
        return 1;
    }
    umask(old_umask);

    for (unsigned int conn = 1;; conn++) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            perror("accept");
            return 1;
        }
        connection_log log;
        serve(fd, mode, log);
        close(fd);
        fprintf(logf, "conn=%u note=%s in=%zu out=%zu header=%s args=%s\n", conn, log.note, log.in, log.out,
                hex(log.header).c_str(), printable(log.args).c_str());
        fflush(logf);
    }
}
