// The service stack that README.md tells users to write, read out of the README and run by
// libpam as it stands there: a refused password stays unset, a fresh stamp stands in for the
// password, and everything else reaches unixpass.
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "internal.h"
#include "login_records.h"
#include "sandbox.h"

namespace
{

// The lines between the README's stack markers, each module's installed path replaced by the
// module just built.
std::string readme_stack()
{
    std::ifstream in(std::string(ADDONS_SOURCE_DIR) + "/README.md");
    std::string line, out;
    bool inside = false;
    const std::pair<std::string, const char *> modules[] = {
        {"/usr/lib/security/unixpass.so", sandbox::kUnixpass},
        {"/usr/lib/security/histguard.so", sandbox::kHistguard},
        {"/usr/lib/security/vostrel.so", sandbox::kVostrel},
    };
    while (std::getline(in, line)) {
        if (line == "<!-- pam stack: begin -->") {
            inside = true;
        } else if (line == "<!-- pam stack: end -->") {
            inside = false;
        } else if (inside) {
            for (const auto &[installed, built] : modules)
                if (size_t at = line.find(installed); at != std::string::npos)
                    line.replace(at, installed.size(), built);
            out += line + "\n";
        }
    }
    return out;
}

class ReadmeStack : public Sandboxed
{
  protected:
    void SetUp() override
    {
        Sandboxed::SetUp();
        if (IsSkipped()) return;
        stack_ = readme_stack();
        ASSERT_NE(stack_.find("password"), std::string::npos) << "no stack lines in README.md";
        char *md5 = Goodcrypt_md5("alice-pw", "$1$AbCdEfGh");
        alice_hash_ = md5;
        free(md5);
        char *reused = Goodcrypt_md5("used-Before-1", "$1$HgFeDcBa");
        reused_hash_ = reused;
        free(reused);
        sandbox::write_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::/:/bin/sh\n");
        sandbox::write_file("/etc/shadow",
                            "root:*:19000:0:99999:7:::\nalice:" + alice_hash_ + ":" +
                                std::to_string(sandbox::today() - 1) + ":0:99999:7:::\n",
                            0640, 0, 42);
        sandbox::write_file("/etc/security/opasswd", "alice:1000:1:" + reused_hash_ + "\n", 0600);
        for (const char *service : {"passwd", "login"})
            sandbox::write_service(service, stack_);
    }
    std::string stack_, alice_hash_, reused_hash_;
};

} // namespace

TEST_F(ReadmeStack, ARefusedPasswordTypedAgainIsNotSet)
{
    const std::string shadow = sandbox::read_file("/etc/shadow");
    const std::string history = sandbox::read_file("/etc/security/opasswd");
    sandbox::Handle h("passwd", "alice");
    // Enough answers for a stack that went on past the refusal and asked again.
    h.conv.answers = {"used-Before-1", "used-Before-1", "used-Before-1", "used-Before-1"};
    EXPECT_EQ(pam_chauthtok(h, 0), PAM_AUTHTOK_ERR);
    EXPECT_EQ(h.conv.prompts.size(), 2u) << "asked again after the refusal";
    EXPECT_EQ(sandbox::read_file("/etc/shadow"), shadow);
    EXPECT_EQ(sandbox::read_file("/etc/security/opasswd"), history);
    EXPECT_FALSE(sandbox::exists("/etc/nshadow"));
}

TEST_F(ReadmeStack, ANewPasswordIsSetAndTheReplacedHashRecorded)
{
    {
        sandbox::Handle h("passwd", "alice");
        h.conv.answers = {"brand-New-2", "brand-New-2"};
        ASSERT_EQ(pam_chauthtok(h, 0), PAM_SUCCESS);
    }
    const std::string shadow = sandbox::read_file("/etc/shadow");
    const size_t at = shadow.find("alice:") + 6;
    std::string hash = shadow.substr(at, shadow.find(':', at) - at);
    EXPECT_EQ(hash.rfind("$6$", 0), 0u) << hash;
    EXPECT_EQ(verify_pwd_hash("brand-New-2", hash.data(), 0), PAM_SUCCESS);
    EXPECT_EQ(sandbox::read_file("/etc/security/opasswd"),
              "alice:1000:2:" + reused_hash_ + "," + alice_hash_ + "\n");
    // Logging in takes the new password, and the account check passes.
    sandbox::Handle h("login", "alice");
    pam_set_item(h, PAM_TTY, "/dev/pts/4");
    h.conv.answers = {"brand-New-2"};
    EXPECT_EQ(pam_authenticate(h, 0), PAM_SUCCESS);
    EXPECT_EQ(pam_acct_mgmt(h, 0), PAM_SUCCESS);
}

TEST_F(ReadmeStack, AFreshStampStandsInForThePasswordOnItsTerminalOnly)
{
    ASSERT_EQ(mkdir("/run/vostrel", 0700), 0);
    ASSERT_TRUE(add_login_record("root", time(nullptr) - 100));
    {
        sandbox::Handle h("login", "alice");
        pam_set_item(h, PAM_TTY, "/dev/pts/4");
        h.conv.answers = {"alice-pw"};
        ASSERT_EQ(pam_authenticate(h, 0), PAM_SUCCESS);
        EXPECT_EQ(h.conv.prompts.size(), 1u);
        ASSERT_EQ(pam_open_session(h, 0), PAM_SUCCESS);
    }
    struct Row {
        const char *tty;
        size_t prompts;
    };
    for (const Row r : {Row{"/dev/pts/4", 0}, Row{"/dev/pts/5", 1}}) {
        sandbox::Handle h("login", "alice");
        pam_set_item(h, PAM_TTY, r.tty);
        h.conv.answers = {"alice-pw"};
        EXPECT_EQ(pam_authenticate(h, 0), PAM_SUCCESS) << r.tty;
        EXPECT_EQ(h.conv.prompts.size(), r.prompts) << r.tty;
    }
}
