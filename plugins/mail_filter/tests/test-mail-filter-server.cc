/* The plug-in loaded into the real mail server: a private configuration in a temporary
   directory, mails saved with `doveadm save` (the save hook) and read back with
   `doveadm fetch` (the read hook), run as an unprivileged user, against the test service. */
#include "filter-harness.h"

extern "C" {
#include "config.h"
}

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using harness::filter_service;
using harness::run_result;
using harness::temp_dir;

class mail_server : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run the server's tools as an unprivileged user";
        for (const char *sub : {"modules", "run", "tmp", "home"})
            fs::create_directories(dir / sub);
        fs::copy_file(MAIL_FILTER_PLUGIN, dir / "modules" / fs::path(MAIL_FILTER_PLUGIN).filename());
        configure("maildir:" + (dir / "Maildir").string(), {});
    }

    /* Writes the server configuration with the given plug-in settings ("" for none). */
    void configure(const std::string &mail_location, const std::vector<std::string> &plugin_settings)
    {
        std::string conf =
            "base_dir = " + (dir / "run").string() + "\n" + "state_dir = " + (dir / "state").string() + "\n" +
            "log_path = /dev/stderr\n" + "ssl = no\n" + "mail_location = " + mail_location + "\n" +
            "mail_home = " + (dir / "home").string() + "\n" + "mail_temp_dir = " + (dir / "tmp").string() +
            "\n" + "mail_plugin_dir = " + (dir / "modules").string() + "\n" + "mail_plugins = mail_filter\n" +
            "passdb {\n  driver = static\n}\n" +
            "userdb {\n  driver = static\n  args = uid=65534 gid=65534\n}\n" + "plugin {\n";
        /* The server cleans its environment when it re-executes itself; the sanitiser runtimes
           and their options must survive that. */
        if (sanitized()) conf = "import_environment = TZ LD_PRELOAD ASAN_OPTIONS UBSAN_OPTIONS\n" + conf;
        for (const auto &setting : plugin_settings)
            conf += "  " + setting + "\n";
        conf += "}\n";
        harness::write_file(dir / "dovecot.conf", conf);
        give_to_nobody(dir.path());
    }

    static bool sanitized() { return std::string(SANITIZER_PRELOAD) != ""; }

    static void give_to_nobody(const fs::path &top)
    {
        chown(top.c_str(), harness::nobody_uid, harness::nobody_gid);
        for (const auto &entry : fs::recursive_directory_iterator(top))
            lchown(entry.path().c_str(), harness::nobody_uid, harness::nobody_gid);
    }

    run_result doveadm(const std::vector<std::string> &args, const std::string &input = "")
    {
        std::vector<std::string> argv = {"setpriv",
                                         "--reuid=65534",
                                         "--regid=65534",
                                         "--clear-groups",
                                         "env",
                                         "USER=nobody",
                                         "HOME=" + (dir / "home").string()};
        /* A sanitised plug-in needs its runtimes in the server's tools as well. */
        if (sanitized()) argv.push_back("LD_PRELOAD=" SANITIZER_PRELOAD);
        argv.insert(argv.end(), {"doveadm", "-c", (dir / "dovecot.conf").string()});
        argv.insert(argv.end(), args.begin(), args.end());
        return harness::run(argv, input);
    }

    run_result save(const std::string &mail) { return doveadm({"save", "-m", "INBOX"}, mail); }

    /* The mail's text as the server hands it out; fails the test when the fetch fails. */
    std::string fetch_text(const std::vector<std::string> &options = {})
    {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"fetch", "text", "all"});
        run_result r = doveadm(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string label = "text:\n";
        EXPECT_EQ(r.out.rfind(label, 0), 0u) << r.out.substr(0, 200);
        return r.out.substr(std::min(label.size(), r.out.size()));
    }

    std::vector<fs::path> stored_files()
    {
        std::vector<fs::path> files;
        for (const char *sub : {"new", "cur", "tmp"}) {
            fs::path d = dir / "Maildir" / sub;
            if (fs::exists(d))
                for (const auto &entry : fs::directory_iterator(d))
                    files.push_back(entry.path());
        }
        return files;
    }

    std::string stored_mail()
    {
        auto files = stored_files();
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? "" : harness::read_file(files[0]);
    }

    std::unique_ptr<filter_service> start(const std::string &mode, const std::string &name = "filter.sock")
    {
        return std::make_unique<filter_service>(dir / "run" / name, mode, dir / (name + ".log"));
    }

    std::string socket(const std::string &name = "filter.sock") { return (dir / "run" / name).string(); }

    temp_dir dir;
};

TEST(mail_filter_plugin, version_string_is_the_servers_abi)
{
    void *module = dlopen(MAIL_FILTER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto *version = static_cast<const char *const *>(dlsym(module, "mail_filter_plugin_version"));
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(*version, DOVECOT_ABI_VERSION);
    EXPECT_NE(dlsym(module, "mail_filter_plugin_init"), nullptr);
    EXPECT_NE(dlsym(module, "mail_filter_plugin_deinit"), nullptr);
    EXPECT_EQ(dlsym(module, "i_stream_create_ext_filter"), nullptr)
        << "only the module's entry points are exported";
    dlclose(module);
}

/* Encoded on the way in, decoded on the way out: the file holds the service's answer, the
   reader gets the mail back, and the server's recorded sizes stay those of the mail. The
   relative socket paths resolve under base_dir. */
TEST_F(mail_server, saves_and_reads_through_the_service_byte_for_byte)
{
    auto service = start("transform");
    configure("maildir:" + (dir / "Maildir").string(),
              {"mail_filter = filter.sock decode", "mail_filter_out = filter.sock encode"});
    std::string mail = harness::make_mail(1u << 20);

    run_result saved = save(mail);
    ASSERT_EQ(saved.status, 0) << saved.err;
    std::string stored = stored_mail();
    EXPECT_TRUE(stored == harness::run({"base64"}, mail).out) << "the file holds the encoded mail";
    EXPECT_TRUE(harness::run({"base64", "-d"}, stored).out == mail);

    std::string text = fetch_text();
    EXPECT_EQ(text.size(), mail.size());
    EXPECT_TRUE(text == mail);
    run_result size = doveadm({"fetch", "size.physical", "all"});
    EXPECT_EQ(size.out, "size.physical: " + std::to_string(mail.size()) + "\n") << size.err;

    auto conns = service->wait_connections(2);
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[0]["args"], "encode");
    EXPECT_EQ(conns[1]["args"], "decode");
}

TEST_F(mail_server, logs_which_socket_filters_what)
{
    configure("maildir:" + (dir / "Maildir").string(),
              {"mail_filter = filter.sock", "mail_filter_out = " + socket("out.sock") + " -x  spam"});
    run_result r = doveadm({"-D", "mailbox", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mail_filter: Filtering mail_filter via socket " + socket() + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("mail_filter: Filtering mail_filter_out via socket " + socket("out.sock") + "\n"),
              std::string::npos)
        << r.err;
}

TEST_F(mail_server, only_the_outgoing_setting_filters_saves_only)
{
    auto service = start("transform");
    configure("maildir:" + (dir / "Maildir").string(), {"mail_filter_out = " + socket() + " upper"});
    std::string mail = harness::make_mail(5000);

    ASSERT_EQ(save(mail).status, 0);
    EXPECT_EQ(stored_mail(), harness::upper(mail));
    EXPECT_EQ(fetch_text(), harness::upper(mail)) << "the reader gets the stored bytes";
    EXPECT_EQ(service->wait_connections(1).size(), 1u);
}

/* The save hook hands the stream it wraps to the filter stream; a reference kept as well would
   leak the stream with every mail, which LeakSanitizer reports from inside the server's tool. */
TEST_F(mail_server, saving_leaks_no_stream)
{
    if (!sanitized()) GTEST_SKIP() << "the leak check runs in the sanitised build";
    auto service = start("echo");
    configure("maildir:" + (dir / "Maildir").string(), {"mail_filter_out = filter.sock"});
    std::string mail = harness::make_mail(200000);
    run_result saved = save(mail);
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.err.find("LeakSanitizer"), std::string::npos) << saved.err;
    EXPECT_EQ(stored_mail(), mail);
}

/* Without settings (or with empty ones) the plug-in says so and leaves mails alone. */
TEST_F(mail_server, without_settings_nothing_is_filtered)
{
    auto service = start("transform");
    const std::vector<std::vector<std::string>> configurations = {{}, {"mail_filter =", "mail_filter_out ="}};
    for (const auto &settings : configurations) {
        SCOPED_TRACE(settings.size());
        fs::remove_all(dir / "Maildir");
        configure("maildir:" + (dir / "Maildir").string(), settings);
        std::string mail = harness::make_mail(3000);
        run_result saved = doveadm({"-D", "save", "-m", "INBOX"}, mail);
        ASSERT_EQ(saved.status, 0) << saved.err;
        EXPECT_NE(
            saved.err.find("mail_filter and mail_filter_out settings missing, ignoring mail_filter plugin"),
            std::string::npos)
            << saved.err;
        EXPECT_EQ(stored_mail(), mail);
        EXPECT_EQ(fetch_text(), mail);
    }
    EXPECT_TRUE(service->connections().empty());
}

/* Saves are filtered only where the storage keeps the mail's bytes as given and opens no
   streams of its own: the dbox formats do, mbox (with its own framing) does not. */
TEST_F(mail_server, save_filtering_depends_on_the_storage)
{
    auto service = start("transform");
    const struct {
        const char *format;
        bool filtered;
    } cases[] = {{"sdbox", true}, {"mdbox", true}, {"mbox", false}};
    std::string mail = harness::make_mail(3000);
    std::string body = mail.substr(mail.find("\n\n"));
    size_t connections = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        fs::path root = dir / c.format;
        fs::create_directories(root);
        std::string location = std::string(c.format) + ":" + root.string();
        if (std::string(c.format) == "mbox") location += ":INBOX=" + (root / "inbox").string();
        configure(location, {"mail_filter_out = " + socket() + " upper"});
        run_result saved = save(mail);
        ASSERT_EQ(saved.status, 0) << saved.err;

        std::string files;
        for (const auto &entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) files += harness::read_file(entry.path());
        std::string expected_body = c.filtered ? harness::upper(body) : body;
        EXPECT_NE(files.find(expected_body), std::string::npos);
        EXPECT_EQ(fetch_text(), c.filtered ? harness::upper(mail) : mail);
        connections += c.filtered ? 1 : 0;
        EXPECT_EQ(service->wait_connections(connections).size(), connections);
    }
}

/* Reading one mail several times, with seeks between, asks the service once; a mail larger
   than the in-memory buffer goes through a temporary file that does not outlive the read. */
TEST_F(mail_server, repeated_reads_use_one_connection_and_leave_no_temporary_file)
{
    auto service = start("transform");
    for (size_t size : {20000u, 300000u}) {
        SCOPED_TRACE(size);
        fs::remove_all(dir / "Maildir");
        configure("maildir:" + (dir / "Maildir").string(), {});
        std::string mail = harness::make_mail(size);
        ASSERT_EQ(save(mail).status, 0);
        configure("maildir:" + (dir / "Maildir").string(), {"mail_filter = filter.sock upper"});
        size_t before = service->connections().size();

        run_result r = doveadm({"fetch", "hdr body text", "all"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = harness::upper(mail);
        size_t split = expected.find("\n\n") + 2;
        EXPECT_TRUE(r.out == "hdr:\n" + expected.substr(0, split) + "body:\n" + expected.substr(split) +
                                 "text:\n" + expected);
        EXPECT_EQ(service->wait_connections(before + 1).size(), before + 1);
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }

    /* The temporary file is wanted beyond the buffer: without a usable directory the reason is
       logged (the server then keeps the mail in memory). */
    run_result r = doveadm({"-o", "mail_temp_dir=" + (dir / "missing").string(), "fetch", "text", "all"});
    EXPECT_NE(r.err.find("safe_mkstemp(" + (dir / "missing").string() + "/"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(") failed: No such file or directory"), std::string::npos) << r.err;
}

/* A service that cannot be reached, refuses, closes early or answers nothing fails the save
   (nothing is stored) and the read (the stored mail stays as it was). */
TEST_F(mail_server, service_failures_fail_the_save_and_the_read)
{
    const struct {
        const char *name, *mode, *save_error, *read_error;
    } cases[] = {
        {"absent", nullptr, "failed: net_connect_unix(", "read("},
        {"refusing", "echo", "Permission denied", "read("},
        {"closing early", "close", "write(", "read("},
        {"answering nothing", "fail", "EOF without input", "read("},
    };
    std::string mail = harness::make_mail(200000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "Maildir");
        std::unique_ptr<filter_service> service;
        if (c.mode != nullptr) service = start(c.mode);
        configure("maildir:" + (dir / "Maildir").string(), {"mail_filter_out = filter.sock"});
        if (std::string(c.name) == "refusing") {
            /* The user running the server may not connect. */
            chown(socket().c_str(), 0, 0);
            chmod(socket().c_str(), 0600);
        }

        run_result saved = save(mail);
        EXPECT_NE(saved.status, 0);
        EXPECT_NE(saved.err.find(c.save_error), std::string::npos) << saved.err;
        EXPECT_TRUE(stored_files().empty());

        configure("maildir:" + (dir / "Maildir").string(), {});
        ASSERT_EQ(save(mail).status, 0);
        configure("maildir:" + (dir / "Maildir").string(), {"mail_filter = filter.sock"});
        if (std::string(c.name) == "refusing") chown(socket().c_str(), 0, 0);
        run_result read = doveadm({"fetch", "text", "all"});
        EXPECT_NE(read.status, 0);
        EXPECT_NE(read.err.find(c.read_error), std::string::npos) << read.err;
        EXPECT_EQ(read.out.find(mail.substr(0, 100)), std::string::npos)
            << "no part of the mail passes as read";
        EXPECT_EQ(stored_mail(), mail);
    }
}

} // namespace
