/* Fuzz target: the filter service's answer, as bytes arriving on the service's end of the
   socket, read through the filter input stream and written through the filter output stream
   over the real libdovecot. The service end lives in this process: a listening UNIX socket
   whose connection is accepted right after the stream has connected.

   Input: a flags byte (bit 0: the service closes its end altogether instead of only ending
   its answer; bits 1-2: the size of the mail sent as the request), the size of the pieces
   the answer arrives in, how many bytes the reader takes at a time (0: all it is given),
   then the answer. Every byte of the answer arrives exactly once and in order: a transfer
   that succeeds yields the whole answer, one that fails yields a prefix of it, and an empty
   answer fails.

   With the flags byte's top bit set, the rest of the input is instead the two settings of a
   mail user, "mail_filter" and "mail_filter_out", one line each: the plug-in, loaded as the
   server loads it, reads them when the user is created, and the socket paths it logs must be
   the settings' first words, made absolute under the base directory. The cross build has no
   such part: its plug-in takes the target's layout, not that of the library run under
   emulation. */
#include "mail-filter.h"

extern "C" {
#include "buffer.h"
#include "ioloop.h"
#include "mail-storage.h"
#include "mail-storage-settings.h"
#include "mail-user.h"
#include "lib-event.h"
#include "master-service.h"
#include "module-dir.h"
#include "settings-parser.h"
}

#include "testkit/fuzz_check.h"

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_LEAK_CHECKS 1
#endif
#endif
#ifdef FUZZ_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

std::string socket_path;
int listen_fd = -1;
struct ioloop *main_loop;

constexpr size_t max_answer = 32768; /* stays within the socket buffer the service writes into */

void discard_error(const struct failure_context *, const char *, va_list) {}

#ifdef MAIL_FILTER_PLUGIN_DIR
struct module *plugins;
const struct setting_parser_info *user_info; /* the mail user's settings with the storage's */
constexpr const char *base_dir = "/fuzz-base";
std::vector<std::string> debug_lines;

void keep_debug(const struct failure_context *, const char *format, va_list args)
{
    char line[8192];
    vsnprintf(line, sizeof line, format, args);
    debug_lines.emplace_back(line);
}

bool ends_with(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

/* A mail user made from the two setting texts, as the storage service makes one. */
void user_settings(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, strlen(text.c_str()));
    std::string in_value = text.substr(0, text.find('\n'));
    std::string rest = text.find('\n') == std::string::npos ? "" : text.substr(text.find('\n') + 1);
    std::string out_value = rest.substr(0, rest.find('\n'));
    /* A value the first byte of which is '-' stands for a setting left out. */
    const bool in_set = in_value.empty() || in_value[0] != '-';
    const bool out_set = out_value.empty() || out_value[0] != '-';
    /* Variables would ask for the user's home and more from an authentication service. */
    for (std::string *v : {&in_value, &out_value})
        for (char &c : *v)
            if (c == '%') c = '#';

    pool_t pool = pool_alloconly_create("fuzz user settings", 4096);
    struct setting_parser_context *parser =
        settings_parser_init(pool, user_info, SETTINGS_PARSER_FLAG_IGNORE_UNKNOWN_KEYS);
    std::vector<std::string> lines = {std::string("base_dir=") + base_dir, "mail_plugins=mail_filter",
                                      "mail_debug=yes", "mail_home=/fuzz-home"};
    if (in_set) lines.push_back("plugin/mail_filter=" + in_value);
    if (out_set) lines.push_back("plugin/mail_filter_out=" + out_value);
    for (const std::string &line : lines)
        FUZZ_CHECK(settings_parse_line(parser, line.c_str()) == 1);
    const auto *set = static_cast<const struct mail_user_settings *>(settings_parser_get(parser));

    debug_lines.clear();
    struct mail_user *user = mail_user_alloc(nullptr, "fuzz", user_info, set);
    mail_user_set_home(user, "/fuzz-home");
    /* As the server does for a user whose mail_debug is set. */
    event_set_forced_debug(user->event, true);
    const char *error;
    if (mail_user_init(user, &error) == 0) {
        int filtering = 0;
        for (const char *name : {"mail_filter", "mail_filter_out"}) {
            /* What the server hands the plug-in, after its own expansion of the value. */
            const char *value = mail_user_plugin_getenv(user, name);
            if (value == nullptr || *value == '\0') continue;
            std::string socket(value, strcspn(value, " "));
            if (socket[0] != '/') socket = std::string(user->set->base_dir) + "/" + socket;
            std::string want = std::string("mail_filter: Filtering ") + name + " via socket " + socket;
            int seen = 0;
            for (const std::string &line : debug_lines)
                seen += ends_with(line, want);
            FUZZ_CHECK(seen == 1);
            filtering++;
        }
        int logged = 0, missing = 0;
        for (const std::string &line : debug_lines) {
            logged += line.find("mail_filter: Filtering ") != std::string::npos;
            missing += ends_with(
                line, "mail_filter and mail_filter_out settings missing, ignoring mail_filter plugin");
        }
        FUZZ_CHECK(logged == filtering);
        FUZZ_CHECK(missing == (filtering == 0 ? 1 : 0));
    }
    mail_user_unref(&user);
    settings_parser_deinit(&parser);
    pool_unref(&pool);
}
#endif

void remove_socket()
{
    unlink(socket_path.c_str());
    rmdir(socket_path.substr(0, socket_path.rfind('/')).c_str());
}

struct Feed {
    int fd;
    const uint8_t *answer;
    size_t size;
    size_t chunk;
    bool close_all;
    size_t pos = 0;
    bool ended = false;

    /* Sends the next piece of the answer, or ends the answer once all of it is out. */
    void step()
    {
        if (ended) return;
        if (pos < size) {
            size_t n = std::min(chunk, size - pos);
            ssize_t sent = send(fd, answer + pos, n, MSG_DONTWAIT | MSG_NOSIGNAL);
            /* Full: the reader takes some before the next piece. */
            if (sent < 0 && errno == EAGAIN) return;
            FUZZ_CHECK(sent > 0);
            pos += static_cast<size_t>(sent);
            return;
        }
        ended = true;
        if (close_all) {
            close(fd);
            fd = -1;
        } else {
            shutdown(fd, SHUT_WR);
        }
    }
    ~Feed()
    {
        if (fd != -1) close(fd);
    }
};

int accept_service_end()
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(fd != -1);
    return fd;
}

void check_transfer(const std::string &got, const uint8_t *answer, size_t size, int stream_errno)
{
    FUZZ_CHECK(got.size() <= size);
    FUZZ_CHECK(got.empty() || memcmp(got.data(), answer, got.size()) == 0);
    if (stream_errno == 0) FUZZ_CHECK(size > 0 && got.size() == size);
    if (size == 0) FUZZ_CHECK(stream_errno != 0);
}

void read_through_istream(const std::string &mail, const uint8_t *answer, size_t size, size_t chunk,
                          size_t take, bool close_all)
{
    struct istream *parent = i_stream_create_from_data(mail.data(), mail.size());
    /* Non-blocking, so that the reader sees the answer piece by piece as it arrives. */
    parent->blocking = false;
    struct istream *input = i_stream_create_ext_filter(parent, socket_path.c_str(), "fuzz -x");
    i_stream_unref(&parent);
    Feed feed{accept_service_end(), answer, size, chunk, close_all};

    std::string got;
    for (unsigned int idle = 0;;) {
        feed.step();
        const unsigned char *data;
        size_t avail;
        int ret = i_stream_read_more(input, &data, &avail);
        if (ret > 0) {
            size_t n = take == 0 ? avail : std::min(take, avail);
            got.append(reinterpret_cast<const char *>(data), n);
            i_stream_skip(input, n);
            idle = 0;
        } else if (ret == -1) {
            break;
        } else {
            FUZZ_CHECK(ret == 0);
            /* Once the answer has ended, the end must come without more input. */
            if (feed.ended) FUZZ_CHECK(++idle < 1000);
        }
    }
    check_transfer(got, answer, size, input->stream_errno);
    i_stream_destroy(&input);
}

void write_through_ostream(const std::string &mail, const uint8_t *answer, size_t size, size_t chunk,
                           bool close_all)
{
    buffer_t *stored = buffer_create_dynamic(default_pool, 1024);
    struct ostream *parent = o_stream_create_buffer(stored);
    struct ostream *output = o_stream_create_ext_filter(parent, socket_path.c_str(), "fuzz -x");
    o_stream_unref(&parent);
    /* This stream reads the answer only at its finish: larger pieces keep the many small
       ones from filling the socket before that. */
    Feed feed{accept_service_end(), answer, size, std::max<size_t>(chunk, 4096), close_all};

    /* The mail goes out in pieces while the answer arrives; the rest of the answer comes
       before the finish, which reads it to its end. */
    bool failed = false;
    for (size_t pos = 0; pos < mail.size() && !failed; pos += 700) {
        failed = o_stream_send(output, mail.data() + pos, std::min<size_t>(700, mail.size() - pos)) < 0;
        feed.step();
    }
    for (unsigned int steps = 0; !feed.ended; ++steps) {
        FUZZ_CHECK(steps < 100);
        feed.step();
    }
    int finished = failed ? -1 : o_stream_finish(output);
    std::string got(static_cast<const char *>(stored->data), stored->used);
    FUZZ_CHECK(finished == 1 || output->stream_errno != 0);
    check_transfer(got, answer, size, finished == 1 ? 0 : output->stream_errno);
    o_stream_destroy(&output);
    buffer_free(&stored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* The mail user needs the service and the storage library around it, with the storage's
       settings known to the user's parser, and the plug-in loaded as the server loads it. */
#ifdef MAIL_FILTER_PLUGIN_DIR
#ifdef FUZZ_LEAK_CHECKS
    /* What the service and the storage library set up once lives as long as the process; the
       library keeps some of it where the leak checker does not look. */
    __lsan_disable();
#endif
    static char name[] = "fuzz_filter_streams";
    static char *args[] = {name, nullptr};
    int argc = 1;
    char **argv = args;
    master_service =
        master_service_init(name,
                            static_cast<enum master_service_flags>(
                                MASTER_SERVICE_FLAG_STANDALONE | MASTER_SERVICE_FLAG_NO_CONFIG_SETTINGS |
                                MASTER_SERVICE_FLAG_DONT_SEND_STATS | MASTER_SERVICE_FLAG_NO_SSL_INIT),
                            &argc, &argv, "");
    main_loop = io_loop_create();
    mail_storage_init();
    /* The library's own record is read-only: the storage service extends a copy. */
    static const struct setting_parser_info *root_list[] = {&mail_user_setting_parser_info, nullptr};
    const struct setting_parser_info *const *roots = root_list;
    settings_parser_dyn_update(system_pool, &roots, mail_storage_get_dynamic_parsers(system_pool));
    user_info = roots[0];
    struct module_dir_load_settings load_set = {};
    load_set.require_init_funcs = true;
    plugins = module_dir_load(MAIL_FILTER_PLUGIN_DIR, "mail_filter", &load_set);
    module_dir_init(plugins);
#ifdef FUZZ_LEAK_CHECKS
    __lsan_enable();
#endif
    i_set_debug_handler(keep_debug);
#else
    lib_init();
    main_loop = io_loop_create();
#endif
    i_set_error_handler(discard_error);
    signal(SIGPIPE, SIG_IGN);

    char dir[] = "/tmp/fuzz-filter-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    socket_path = std::string(dir) + "/filter.sock";
    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    FUZZ_CHECK(socket_path.size() < sizeof addr.sun_path);
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    FUZZ_CHECK(bind(listen_fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0);
    FUZZ_CHECK(listen(listen_fd, 4) == 0);
    atexit(remove_socket);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 1 && (data[0] & 0x80) != 0) {
#ifdef MAIL_FILTER_PLUGIN_DIR
        T_BEGIN
        {
            user_settings(data + 1, size - 1);
        }
        T_END;
#endif
        return 0;
    }
    if (size < 3) return 0;
    const bool close_all = (data[0] & 1) != 0;
    static const size_t mail_sizes[] = {0, 90, 2000, 9000};
    const size_t chunk = static_cast<size_t>(data[1]) * 64 + 1;
    const size_t take = data[2];
    const uint8_t *answer = data + 3;
    const size_t answer_size = std::min(size - 3, max_answer);

    std::string mail = "From: a@example.org\nSubject: fuzz\n\n";
    mail.resize(std::max(mail.size(), mail_sizes[(data[0] >> 1) & 3]), 'x');
    if (mail_sizes[(data[0] >> 1) & 3] == 0) mail.clear();

    /* One data-stack frame per mail, as the server has around each command. */
    T_BEGIN
    {
        read_through_istream(mail, answer, answer_size, chunk, take, close_all);
        write_through_ostream(mail, answer, answer_size, chunk, close_all);
    }
    T_END;
    return 0;
}
