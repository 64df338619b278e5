// The static translation method loaded by the identity-mapping library from a real
// configuration file, mapping principals to users of a private user and group database (bind
// mounted over /etc/passwd and /etc/group in a mount namespace of the test's own).
#include <nfsidmap/idmap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "testkit/command.h"
#include "testkit/readme.h"

// The C library's size suggestion for getpwnam_r, replaced while fake_pw_size_max is not 0:
// the plug-in's sysconf call binds to this definition, which the executable exports.
static long fake_pw_size_max = 0;
// The library's own sysconf under its second name. The replacement below takes over the plain name
// for the whole process, so it needs this one to reach the real answer.
extern "C" long __sysconf(int name);
extern "C" __attribute__((visibility("default"))) long sysconf(int name)
{
    // A single query is altered, and only while a test has set a value. Since 0 means "off", the
    // tests can still fake -1 (no suggestion) or LONG_MAX, but not a suggestion of 0.
    if (name == _SC_GETPW_R_SIZE_MAX && fake_pw_size_max != 0) return fake_pw_size_max;
    return __sysconf(name);
}

// The out-of-memory case asks for more than any heap holds; under the address sanitizer that
// must come back as null, as it does from the C library's allocator.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace
{

std::vector<std::string> log_lines;

// Stands in for the library's log function, one vector element per call. The newline that ends a
// message is kept, so the expected strings in the tests end in \n too; text beyond 1023 characters
// is cut.
void capture_log(const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_lines.emplace_back(line);
}

// Carol's comment field. It makes her passwd line longer than 5000 bytes, so a lookup buffer of
// the suggested size is too small and the plug-in has to try again with a larger one.
const std::string long_gecos(5000, 'g');

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// A private user database, or the reason there is none.
class UserDatabase : public ::testing::Environment
{
  public:
    // Empty means the database is in place. Any other text is the reason the fixture gives when it
    // skips each test, so a machine without the needed privileges reports skips and not failures.
    static inline std::string unavailable;
    static inline std::string dir;

    // The files are complete before they are bound over /etc, and the namespace is made private
    // before the binds. Every step that cannot be done leaves its reason in unavailable.
    void SetUp() override
    {
        char templ[] = "/tmp/static-idmap-XXXXXX";
        if (!mkdtemp(templ)) {
            unavailable = "no temporary directory";
            // dir is still empty here, which is how TearDown knows that there is nothing to
            // remove.
            return;
        }
        dir = templ;
        write_file(dir + "/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                    "alice:x:2001:2001:Alice:/home/alice:/bin/sh\n"
                                    "bob:x:2002:2002:Bob:/home/bob:/bin/sh\n"
                                    "carol:x:2003:2003:" +
                                        long_gecos + ":/home/carol:/bin/sh\n");
        write_file(dir + "/group", "root:x:0:\n"
                                   "alice:x:2001:\n"
                                   "bob:x:2002:\n"
                                   "carol:x:2003:\n"
                                   "staff:x:3001:alice\n"
                                   "video:x:3002:alice,bob\n");
        // The README's lines, with the library's verbosity before them and the tests' own
        // principals after its "Static" entries.
        std::string readme = testkit::readme_block(ADDONS_SOURCE_DIR "/README.md", "idmapd.conf");
        if (readme.find("[Static]\n") == std::string::npos)
            ADD_FAILURE() << "the README gives no idmapd.conf lines";
        // The two added lines belong to whichever section the README block ends with, so that
        // block has to end inside [Static]. Carol's line has blanks and a tab around key and
        // value, so her lookups also show that these are trimmed; ghost maps to a user that no
        // passwd line has.
        write_file(dir + "/idmapd.conf", "# identity mapping of the tests\n"
                                         "[General]\n"
                                         "Verbosity = 0\n"
                                         "\n" +
                                             readme +
                                             "  carol@EXAMPLE.ORG\t=   carol  \n"
                                             "ghost@EXAMPLE.ORG = nobody-here\n");
        // MS_PRIVATE on the whole tree comes before the binds, or they could propagate out to the
        // machine's own /etc. The chain stops at the first call that fails, so errno still belongs
        // to that call when the message is built.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((dir + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            mount((dir + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            unavailable = std::string("no private mount namespace: ") + strerror(errno);
    }

    void TearDown() override
    {
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
    }
};

// Registered while globals are initialised, so it is known before the tests run. The framework
// owns the object and deletes it; the pointer only gives the call somewhere to stand.
const auto *user_database = ::testing::AddGlobalTestEnvironment(new UserDatabase);

// What `id` reports for a user, as an independent reading of the same database.
std::string id_of(const char *option, const char *user)
{
    // The id command runs as a child of this process and inherits its mount namespace, so it reads
    // the same bound passwd and group files as the plug-in.
    std::string result = testkit::command_output(std::string("id ") + option + " " + user);
    if (!result.empty() && result.back() == '\n') result.pop_back();
    return result;
}

std::vector<gid_t> sorted(std::vector<gid_t> groups)
{
    std::sort(groups.begin(), groups.end());
    return groups;
}

std::vector<gid_t> parse_groups(const std::string &text)
{
    std::vector<gid_t> groups;
    std::istringstream in(text);
    // Reading stops at the end of the text or at the first thing that is no number: "2001 3001
    // 3002" gives three groups, an empty text gives none.
    for (gid_t g; in >> g;)
        groups.push_back(g);
    return groups;
}

// Each test loads the configuration afresh and shuts the library down afterwards, so a verbosity
// changed by one test is set from the file again for the next. ids() and groups_of() leave their
// outputs in the members for the test to inspect.
class StaticMapping : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!UserDatabase::unavailable.empty()) GTEST_SKIP() << UserDatabase::unavailable;
        ASSERT_EQ(idmap_init((UserDatabase::dir + "/idmapd.conf").c_str(), STATIC_PLUGIN_DIR), 0);
        // Set after idmap_init, so that what the library says while loading does not go into
        // log_lines. The tests compare the whole vector and would trip over such lines.
        idmap_log_func = capture_log;
        log_lines.clear();
        fake_pw_size_max = 0;
    }
    void TearDown() override
    {
        fake_pw_size_max = 0;
        idmap_shutdown();
    }

    int ids(const char *mech, const char *princ)
    {
        // 77777 is no id in the database. A test that still finds it after a failed call knows
        // that the output was left alone.
        uid = gid = 77777;
        return idmap_gss_princ_to_ids(const_cast<char *>(mech), const_cast<char *>(princ), &uid, &gid);
    }
    int groups_of(const char *mech, const char *princ, int room)
    {
        // The array has 32 cells whatever room the call is told about. A write past the room
        // therefore lands in a cell holding 99999, where the test can see it, and not outside the
        // vector.
        groups.assign(32, 99999);
        count = room;
        return idmap_gss_princ_to_grouplist(const_cast<char *>(mech), const_cast<char *>(princ),
                                            groups.data(), &count);
    }

    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    int count = 0;
};

TEST_F(StaticMapping, LoadsAsTheStaticMethodOfferingTwoMappings)
{
    const trans_func *table = idmap_method(0);
    ASSERT_NE(table, nullptr);
    // The configuration names one method, so the list ends after index 0.
    EXPECT_EQ(idmap_method(1), nullptr);
    EXPECT_STREQ(table->name, "static");
    EXPECT_EQ(table->init, nullptr);
    EXPECT_NE(table->princ_to_ids, nullptr);
    EXPECT_EQ(table->name_to_uid, nullptr);
    EXPECT_EQ(table->name_to_gid, nullptr);
    EXPECT_EQ(table->uid_to_name, nullptr);
    EXPECT_EQ(table->gid_to_name, nullptr);
    EXPECT_NE(table->gss_princ_to_grouplist, nullptr);
    EXPECT_EQ(idmap_verbosity, 0);
}

TEST_F(StaticMapping, AcceptsOnlyKerberosAndSpkm3)
{
    const struct {
        const char *mech;
        int result;
    } cases[] = {{"krb5", 0},   {"spkm3", 0},      {"lipkey", -EINVAL},
                 {"", -EINVAL}, {"KRB5", -EINVAL}, {"krb5 ", -EINVAL}};
    // At this level a successful mapping is logged. That gives the empty log below its meaning: a
    // refused mechanism is turned away before the principal is looked up.
    idmap_verbosity = 4;
    for (const auto &c : cases) {
        log_lines.clear();
        EXPECT_EQ(ids(c.mech, "alice@EXAMPLE.ORG"), c.result) << c.mech;
        EXPECT_EQ(groups_of(c.mech, "alice@EXAMPLE.ORG", 8), c.result) << c.mech;
        if (c.result != 0) {
            EXPECT_EQ(uid, 77777u) << c.mech;
            EXPECT_EQ(count, 8) << c.mech;
            EXPECT_TRUE(log_lines.empty()) << c.mech;
        }
    }
}

TEST_F(StaticMapping, MappedPrincipalsGiveTheUsersIds)
{
    const struct {
        const char *princ, *user;
    } cases[] = {{"alice@EXAMPLE.ORG", "alice"},
                 {"nfs/server.example.org@EXAMPLE.ORG", "bob"},
                 {"carol@EXAMPLE.ORG", "carol"}};
    for (const auto &c : cases) {
        ASSERT_EQ(ids("krb5", c.princ), 0) << c.princ;
        EXPECT_EQ(std::to_string(uid), id_of("-u", c.user)) << c.princ;
        EXPECT_EQ(std::to_string(gid), id_of("-g", c.user)) << c.princ;
    }
    // The loop compares with id, which would agree even if both read the wrong database. The fixed
    // number, left over from carol as the last case, shows that the private one is in use.
    EXPECT_EQ(uid, 2003u);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(StaticMapping, LogsTheMappingOnlyAboveVerbosityThree)
{
    idmap_verbosity = 4;
    ASSERT_EQ(ids("krb5", "alice@EXAMPLE.ORG"), 0);
    EXPECT_EQ(log_lines,
              std::vector<std::string>{"static_getpwnam: name 'alice@EXAMPLE.ORG' mapped to 'alice'\n"});
    log_lines.clear();
    // 3 is the highest level that must stay silent and 4 the lowest that logs, so the two halves
    // of the test pin the limit from both sides.
    idmap_verbosity = 3;
    ASSERT_EQ(ids("krb5", "alice@EXAMPLE.ORG"), 0);
    ASSERT_EQ(groups_of("spkm3", "alice@EXAMPLE.ORG", 8), 0);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(StaticMapping, UnmappedPrincipalIsUnknownWithoutALogLine)
{
    idmap_verbosity = 4;
    EXPECT_EQ(ids("krb5", "mallory@EXAMPLE.ORG"), -ENOENT);
    EXPECT_EQ(uid, 77777u);
    // Keys compare exactly.
    EXPECT_EQ(ids("krb5", "ALICE@EXAMPLE.ORG"), -ENOENT);
    EXPECT_EQ(groups_of("krb5", "mallory@EXAMPLE.ORG", 8), -ENOENT);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(StaticMapping, UserMissingFromTheDatabaseIsLoggedByItsLocalName)
{
    // The message carries the mapped name, not the principal. It appears at verbosity 0, the level
    // in the configuration file, and is gone at -1.
    const std::vector<std::string> not_found = {"static_getpwnam: name 'nobody-here' not found\n"};
    EXPECT_EQ(ids("krb5", "ghost@EXAMPLE.ORG"), -ENOENT);
    EXPECT_EQ(uid, 77777u);
    EXPECT_EQ(log_lines, not_found);
    log_lines.clear();
    EXPECT_EQ(groups_of("krb5", "ghost@EXAMPLE.ORG", 8), -ENOENT);
    EXPECT_EQ(log_lines, not_found);
    log_lines.clear();
    idmap_verbosity = -1;
    EXPECT_EQ(ids("krb5", "ghost@EXAMPLE.ORG"), -ENOENT);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(StaticMapping, GroupListFitsOrTellsHowManyAreNeeded)
{
    const std::vector<gid_t> expected = parse_groups(id_of("-G", "alice"));
    // Alice's primary group 2001 plus staff 3001 and video 3002. The rooms below are chosen around
    // this 3: two is one short, three fits exactly.
    ASSERT_EQ(expected.size(), 3u);
    const struct {
        int room, result;
    } cases[] = {{1, -ERANGE}, {0, -ERANGE}, {2, -ERANGE}, {3, 0}, {16, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(groups_of("krb5", "alice@EXAMPLE.ORG", c.room), c.result) << c.room;
        // The count is 3 whether the call succeeds or not, so a caller given -ERANGE can allocate
        // that many cells and call again.
        EXPECT_EQ(count, 3) << c.room;
        // Nothing is written past the room the caller gave.
        for (size_t i = std::max(c.room, 0); i < groups.size(); i++)
            EXPECT_EQ(groups[i], 99999u) << c.room;
        if (c.result == 0) {
            // Compared after sorting, because the order in which supplementary groups are returned
            // is not part of what this test demands.
            EXPECT_EQ(sorted({groups.begin(), groups.begin() + 3}), sorted(expected));
        }
    }
}

TEST_F(StaticMapping, NegativeGroupRoomIsNoRoom)
{
    // A negative count must be taken as zero room. Converted to an unsigned size, -5 would become
    // a huge one and the groups would be written.
    EXPECT_EQ(groups_of("krb5", "alice@EXAMPLE.ORG", -5), -ERANGE);
    EXPECT_EQ(count, 3);
    for (gid_t g : groups)
        EXPECT_EQ(g, 99999u);
}

TEST_F(StaticMapping, LongUserEntryOutgrowingTheSuggestedBufferIsFound)
{
    // Checks the premise first: if the suggestion already covered the long entry, the lookup would
    // pass without the buffer ever growing.
    ASSERT_LT(sysconf(_SC_GETPW_R_SIZE_MAX), static_cast<long>(long_gecos.size()));
    EXPECT_EQ(ids("krb5", "carol@EXAMPLE.ORG"), 0);
    EXPECT_EQ(uid, 2003u);
    EXPECT_EQ(groups_of("krb5", "carol@EXAMPLE.ORG", 4), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(groups[0], 2003u);
}

TEST_F(StaticMapping, NoSizeSuggestionStillMaps)
{
    // What musl answers: no suggestion. The buffer must not be sized by it.
    fake_pw_size_max = -1;
    // Shows that the replaced sysconf is in effect; otherwise the lookups would run with the real
    // suggestion and prove nothing. Carol is asked for as well, since her entry needs growth from
    // whatever size the plug-in starts with.
    ASSERT_EQ(sysconf(_SC_GETPW_R_SIZE_MAX), -1);
    EXPECT_EQ(ids("krb5", "alice@EXAMPLE.ORG"), 0);
    EXPECT_EQ(uid, 2001u);
    EXPECT_EQ(ids("krb5", "carol@EXAMPLE.ORG"), 0);
    EXPECT_EQ(uid, 2003u);
}

TEST_F(StaticMapping, NoMemoryForTheRecordIsReported)
{
    fake_pw_size_max = LONG_MAX; // more than the address space can give
    idmap_verbosity = 4;
    EXPECT_EQ(ids("krb5", "alice@EXAMPLE.ORG"), -ENOMEM);
    EXPECT_EQ(uid, 77777u);
    EXPECT_EQ(groups_of("spkm3", "alice@EXAMPLE.ORG", 8), -ENOMEM);
    // Verbosity is 4, yet not even the "mapped to" line may appear: the failure has to come before
    // anything is logged.
    EXPECT_TRUE(log_lines.empty());
}

} // namespace
