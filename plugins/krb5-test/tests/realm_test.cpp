// The module in its real hosts: a private KDC on loopback loads its KDC half, and the client
// library in this process loads its client half while getting initial credentials. What the
// client half prints, the ticket flags and which indicator-bound services the ticket opens are
// the observations.
#include "realm.h"

#include <gtest/gtest.h>

extern "C" {
#include <krb5/krb5.h>
}

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

const std::string module_path = TEST_MODULE;

// Services "svc/<indicator>" accept only a ticket carrying that authentication indicator.
const char *const indicators[] = {"a", "b", "c", "optimistic"};

struct login_result {
    krb5_error_code code = 0;
    std::string message;
    std::string printed;
    bool pre_authenticated = false;
    std::string services_opened; // the indicators of the services that let the ticket in
};

// Standard output of this process, redirected to a file while the client library runs.
struct stdout_capture {
    std::string file;
    int saved = -1;
    explicit stdout_capture(std::string name) : file(std::move(name))
    {
        fflush(stdout);
        saved = dup(1);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    std::string finish()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

class RealmTest : public testing::Test
{
  protected:
    test_realm realm;
    std::string password = random_password();

    void SetUp() override
    {
        ASSERT_EQ(realm.create(module_path), "");
        std::ostringstream cmds;
        for (const char *ind : indicators)
            cmds << "addprinc -randkey svc/" << ind << "\nsetstr svc/" << ind << " require_auth " << ind
                 << "\n";
        ASSERT_EQ(realm.admin(cmds.str()), "");
    }

    void TearDown() override
    {
        if (realm.kdc_pid > 0) {
            EXPECT_EQ(realm.stop_kdc(), "") << "sanitizer findings in the KDC";
        }
    }

    // A principal that must pre-authenticate, with string attributes for the KDC half.
    void add_user(const std::string &name, const std::vector<std::pair<std::string, std::string>> &attrs)
    {
        std::ostringstream cmds;
        cmds << "addprinc -pw " << password << " +requires_preauth " << name << "\n";
        for (const auto &[key, value] : attrs)
            cmds << "setstr " << name << " " << key << " \"" << value << "\"\n";
        ASSERT_EQ(realm.admin(cmds.str()), "");
    }

    login_result login(const std::string &name, const std::string &pw,
                       const std::vector<std::pair<std::string, std::string>> &options,
                       bool optimistic = false)
    {
        login_result result;
        krb5_context ctx = nullptr;
        EXPECT_EQ(krb5_init_context(&ctx), 0);
        krb5_principal client = nullptr;
        EXPECT_EQ(krb5_parse_name(ctx, name.c_str(), &client), 0);
        krb5_get_init_creds_opt *opt = nullptr;
        EXPECT_EQ(krb5_get_init_creds_opt_alloc(ctx, &opt), 0);
        for (const auto &[key, value] : options)
            EXPECT_EQ(krb5_get_init_creds_opt_set_pa(ctx, opt, key.c_str(), value.c_str()), 0);
        krb5_preauthtype ours[] = {-123};
        if (optimistic) krb5_get_init_creds_opt_set_preauth_list(opt, ours, 1);

        krb5_creds creds{};
        stdout_capture capture(realm.path("client.out"));
        result.code =
            krb5_get_init_creds_password(ctx, &creds, client, pw.c_str(), nullptr, nullptr, 0, nullptr, opt);
        result.printed = capture.finish();
        if (result.code != 0) {
            const char *msg = krb5_get_error_message(ctx, result.code);
            result.message = msg;
            krb5_free_error_message(ctx, msg);
        } else {
            result.pre_authenticated = (creds.ticket_flags & TKT_FLG_PRE_AUTH) != 0;
            krb5_ccache cc = nullptr;
            EXPECT_EQ(krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cc), 0);
            EXPECT_EQ(krb5_cc_initialize(ctx, cc, client), 0);
            EXPECT_EQ(krb5_cc_store_cred(ctx, cc, &creds), 0);
            for (const char *ind : indicators) {
                krb5_creds want{}, *got = nullptr;
                want.client = client;
                EXPECT_EQ(krb5_parse_name(ctx, ("svc/" + std::string(ind)).c_str(), &want.server), 0);
                if (krb5_get_credentials(ctx, 0, cc, &want, &got) == 0)
                    result.services_opened += result.services_opened.empty() ? ind : std::string(" ") + ind;
                krb5_free_principal(ctx, want.server);
                krb5_free_creds(ctx, got);
            }
            krb5_cc_destroy(ctx, cc);
            krb5_free_cred_contents(ctx, &creds);
        }
        krb5_get_init_creds_opt_free(ctx, opt);
        krb5_free_principal(ctx, client);
        krb5_free_context(ctx);
        return result;
    }
};

struct scenario {
    const char *behaviour;
    std::vector<std::pair<std::string, std::string>> attributes; // on the KDC's principal
    std::vector<std::pair<std::string, std::string>> options;    // of the client's request
    bool optimistic;
    krb5_error_code code;
    const char *message; // part of the error text, where the library passes the module's on
    const char *printed;
    const char *services_opened;
};

const scenario scenarios[] = {
    {"the attribute reaches the client decrypted",
     {{"teststring", "hello world"}},
     {},
     false,
     0,
     "",
     "hello world\n",
     ""},
    {"a principal without the attribute sends its placeholder", {}, {}, false, 0, "", "no attr\n", ""},
    {"two words of indicators become two indicators",
     {{"teststring", "x"}},
     {{"indicators", "a b"}},
     false,
     0,
     "",
     "x\n",
     "a b"},
    {"an error attribute forces a try-again and drops the indicators",
     {{"teststring", "x"}, {"err", "try me"}},
     {{"indicators", "a"}},
     false,
     0,
     "",
     "x\ntryagain: try me\n",
     ""},
    {"a second round trip carries the indicators",
     {{"teststring", "x"}, {"2rt", "once more"}},
     {{"indicators", "c"}},
     false,
     0,
     "",
     "x\n2rt: once more\n",
     "c"},
    {"the KDC refuses the second round trip on request",
     {{"teststring", "x"}, {"2rt", "once more"}, {"fail2rt", "1"}},
     {{"indicators", "a"}},
     false,
     KRB5KDC_ERR_PREAUTH_FAILED,
     "",
     "x\n2rt: once more\n",
     ""},
    {"the client refuses the second round trip on request",
     {{"teststring", "x"}, {"2rt", "once more"}},
     {{"fail_2rt", ""}},
     false,
     KRB5_PREAUTH_FAILED,
     "induced 2rt fail",
     "x\n2rt: once more\n",
     ""},
    // The library then reports the KDC's error that the module would not try again after.
    {"the client refuses the try-again on request",
     {{"teststring", "x"}, {"err", "e"}},
     {{"fail_tryagain", "yes"}},
     false,
     KRB5KDC_ERR_ETYPE_NOSUPP,
     "",
     "x\n",
     ""},
    // The optimistic answer is the word "optimistic", and it becomes the indicator.
    {"an optimistic answer is enough without any round trip",
     {{"teststring", "x"}},
     {{"indicators", "b"}},
     true,
     0,
     "",
     "",
     "optimistic"},
    // The library replaces the module's message with its own generic one here.
    {"the client refuses the optimistic attempt on request",
     {{"teststring", "x"}},
     {{"fail_optimistic", ""}},
     true,
     KRB5_PREAUTH_FAILED,
     "",
     "",
     ""},
    {"the KDC refuses the optimistic attempt on request",
     {{"teststring", "x"}, {"failopt", "1"}},
     {{"indicators", "a"}},
     true,
     KRB5KDC_ERR_PREAUTH_FAILED,
     "",
     "",
     ""},
    {"a refusal of the optimistic attempt leaves the ordinary pass alone",
     {{"teststring", "x"}, {"failopt", "1"}},
     {{"indicators", "a"}},
     false,
     0,
     "",
     "x\n",
     "a"},
    {"an unknown option changes nothing",
     {{"teststring", "x"}},
     {{"colour", "blue"}},
     false,
     0,
     "",
     "x\n",
     ""},
    {"the last indicators option wins",
     {{"teststring", "x"}},
     {{"indicators", "a"}, {"indicators", "b c"}},
     false,
     0,
     "",
     "x\n",
     "b c"},
};

void PrintTo(const scenario &s, std::ostream *os)
{
    *os << s.behaviour;
}

class Scenario : public RealmTest, public testing::WithParamInterface<scenario>
{
};

TEST_P(Scenario, RunsThroughTheRealKdc)
{
    const scenario &s = GetParam();
    SCOPED_TRACE(s.behaviour);
    add_user("alice", s.attributes);
    ASSERT_EQ(realm.start_kdc(), "");

    login_result r = login("alice", password, s.options, s.optimistic);
    EXPECT_EQ(r.code, s.code) << r.message;
    EXPECT_NE(r.message.find(s.message), std::string::npos) << r.message;
    EXPECT_EQ(r.printed, s.printed);
    EXPECT_EQ(r.pre_authenticated, s.code == 0);
    EXPECT_EQ(r.services_opened, s.services_opened);
}

INSTANTIATE_TEST_SUITE_P(Realm, Scenario, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<scenario> &info) {
                             return "case" + std::to_string(info.index);
                         });

TEST_F(RealmTest, AWrongPasswordFailsTheDecryption)
{
    add_user("alice", {{"teststring", "hello"}});
    ASSERT_EQ(realm.start_kdc(), "");
    login_result r = login("alice", "not-" + password, {});
    // The library wraps the module's decryption error in its own code, keeping the text.
    EXPECT_EQ(r.code, KRB5_PREAUTH_FAILED);
    EXPECT_EQ(r.message, "Pre-authentication failed: Decrypt integrity check failed");
    EXPECT_EQ(r.printed, "");
}

TEST_F(RealmTest, AClientWithoutKeysHearsSo)
{
    ASSERT_EQ(realm.admin("addprinc -nokey +requires_preauth keyless\n"), "");
    ASSERT_EQ(realm.start_kdc(), "");
    login_result r = login("keyless", password, {});
    EXPECT_EQ(r.printed, "no key\n");
    // The KDC half lets it through; the KDC itself then has no key to seal the reply in.
    EXPECT_EQ(r.code, KRB5KDC_ERR_ETYPE_NOSUPP) << r.message;
}

} // namespace
