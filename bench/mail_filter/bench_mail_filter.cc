/* Cost of reading mails through the filter service: `doveadm fetch` of 200 mails of 100 KiB
   through the plug-in and an echo service, against the same fetch without the plug-in. The
   ratio of the two is printed at the end (goal: within 3x; the service round trip is the cost).
   Needs root: the server's tools run as an unprivileged user. */
#include "filter-harness.h"
#include "../console.h"
#include "../summary.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace
{

namespace fs = std::filesystem;

constexpr int mail_count = 200;
// 102,400 bytes. Together with mail_count it also sets the least output that fetch accepts: 200 *
// 102,400 = 20,480,000 bytes.
constexpr size_t mail_size = 100 * 1024;

// The mail store, both configurations and the running service, shared by the two benchmarks.
// Members are destroyed in reverse order, so the service object goes before the directory that
// holds its socket and log.
struct setup {
    harness::temp_dir dir;
    // A pointer, so that the service can start late in the constructor, once its directories exist
    // and have their owner.
    std::unique_ptr<harness::filter_service> service;

    setup()
    {
        for (const char *sub : {"modules", "run", "tmp", "home", "Maildir/new", "Maildir/cur", "Maildir/tmp"})
            fs::create_directories(dir / sub);
        // The copy keeps its file name because the server finds a plug-in by name in
        // mail_plugin_dir, which write_config points at this directory.
        fs::copy_file(MAIL_FILTER_PLUGIN, dir / "modules" / fs::path(MAIL_FILTER_PLUGIN).filename());
        // Starting at 1000000 gives every file a unique name of the same width, from 1000000.bench
        // to 1000199.bench.
        for (int i = 0; i < mail_count; i++)
            harness::write_file(dir / ("Maildir/new/" + std::to_string(1000000 + i) + ".bench"),
                                harness::make_mail(mail_size, "mail " + std::to_string(i)));
        // The two configurations differ only in these plug-in lines, so the difference in time
        // comes from the filter.
        write_config("filtered.conf",
                     "mail_plugins = mail_filter\nplugin {\n  mail_filter = filter.sock\n}\n");
        write_config("plain.conf", "");
        // The recursive iterator visits what is inside the directory but not the directory itself,
        // hence this separate call. Ownership changes after the files are written, and before the
        // first fetch, which must write its index as the unprivileged user.
        chown(dir.path().c_str(), harness::nobody_uid, harness::nobody_gid);
        // lchown acts on a symbolic link itself, not on the file it points to.
        for (const auto &entry : fs::recursive_directory_iterator(dir.path()))
            lchown(entry.path().c_str(), harness::nobody_uid, harness::nobody_gid);
        service = std::make_unique<harness::filter_service>(dir / "run" / "filter.sock", "echo",
                                                            dir / "service.log");
        /* The first fetch builds the index; neither side should pay for that. */
        fetch("plain.conf");
    }

    // Both files name the same mail location, so the index left by the plain fetch in the
    // constructor serves the filtered one too. The extra text comes last, after the common
    // settings.
    void write_config(const std::string &name, const std::string &extra)
    {
        harness::write_file(dir / name,
                            "base_dir = " + (dir / "run").string() + "\n" + "state_dir = " +
                                (dir / "state").string() + "\n" + "log_path = /dev/stderr\nssl = no\n" +
                                "mail_location = maildir:" + (dir / "Maildir").string() + "\n" +
                                "mail_home = " + (dir / "home").string() + "\n" +
                                "mail_temp_dir = " + (dir / "tmp").string() + "\n" + "mail_plugin_dir = " +
                                (dir / "modules").string() + "\n" + "passdb {\n  driver = static\n}\n" +
                                "userdb {\n  driver = static\n  args = uid=65534 gid=65534\n}\n" + extra);
    }

    // Runs one complete doveadm process and returns the size of its output. setpriv switches to
    // user and group 65534, the same ids that the userdb settings name, and drops the
    // supplementary groups.
    size_t fetch(const std::string &conf)
    {
        auto r = harness::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                               "USER=nobody", "HOME=" + (dir / "home").string(), "doveadm", "-c",
                               (dir / conf).string(), "fetch", "text", "all"});
        // The exit status alone would not show missing mails, so the output must also hold at
        // least the bytes of all the bodies. A short or failed fetch throws rather than being
        // counted as a fast one.
        if (r.status != 0 || r.out.size() < mail_count * mail_size)
            throw std::runtime_error("fetch failed: " + r.err);
        return r.out.size();
    }
};

// Created on first use, which comes after main's check for root: without root the ownership
// changes and the switch of user could not work.
setup &shared()
{
    static setup s;
    return s;
}

void BM_fetch(benchmark::State &state, const char *conf)
{
    size_t bytes = 0;
    for (auto _ : state)
        bytes += shared().fetch(conf);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Real time is used because the work happens in child processes and the service, which this
// process's own CPU time would not show. The capture names, plain and filtered, are what main
// searches for.
BENCHMARK_CAPTURE(BM_fetch, plain, "plain.conf")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_fetch, filtered, "filtered.conf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

/* Remembers each benchmark's real time so the ratio can be printed after the table. */
class ratio_reporter : public benchmark::ConsoleReporter
{
  public:
    using ConsoleReporter::ConsoleReporter;
    // The key is the full name, which the library extends with the run's settings, for example
    // with the iteration count. That is why main searches for a part of the name.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    // Returns success, so a run without root counts as skipped, not failed.
    if (geteuid() != 0) {
        std::cerr << "bench_mail_filter needs root (the server's tools run as nobody)\n";
        return 0;
    }
    ratio_reporter reporter(console_options(argc, argv));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Zero means that the benchmark did not run, perhaps because of a filter; the ratio then has
    // no meaning and is not printed.
    double plain = 0, filtered = 0;
    for (const auto &[name, time] : reporter.times) {
        if (name.find("plain") != std::string::npos) plain = time;
        if (name.find("filtered") != std::string::npos) filtered = time;
    }
    if (plain > 0 && filtered > 0)
        printf("mail_filter fetch ratio (filtered / plain, %d mails of %zu KiB): %.2f (goal: within 3x)\n",
               mail_count, mail_size / 1024, filtered / plain);
    // Lower is better, so the goal is a maximum: 600 ms filtered against 300 ms plain gives 2.00,
    // within 3.
    if (plain > 0 && filtered > 0)
        summary("mail_filter fetch, time filtered / plain", filtered / plain, Goal::at_most, 3.0);
    benchmark::Shutdown();
    return 0;
}
