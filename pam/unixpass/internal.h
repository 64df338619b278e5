// Routines shared by the units of the unixpass module: the two MD5 variants, the password
// logic of passverify and the long-password DES crypt. Entry points live in unixpass.cpp.
#pragma once

#include <pwd.h>
#include <shadow.h>
#include <stdint.h>

#pragma GCC visibility push(default)
#include <security/pam_modules.h>
#pragma GCC visibility pop
#include <security/pam_ext.h>

extern "C" {

struct MD5Context {
    uint32_t buf[4];
    uint32_t bits[2];
    unsigned char in[64];
};

void GoodMD5Init(MD5Context *context);
void GoodMD5Update(MD5Context *context, const unsigned char *buf, unsigned len);
void GoodMD5Final(unsigned char digest[16], MD5Context *context);
void GoodMD5Transform(uint32_t buf[4], const uint32_t in[16]);
char *Goodcrypt_md5(const char *pw, const char *salt);

void BrokenMD5Init(MD5Context *context);
void BrokenMD5Update(MD5Context *context, const unsigned char *buf, unsigned len);
void BrokenMD5Final(unsigned char digest[16], MD5Context *context);
void BrokenMD5Transform(uint32_t buf[4], const uint32_t in[16]);
char *Brokencrypt_md5(const char *pw, const char *salt);

// DES crypt extended to long passwords; the result is allocated and the caller wipes it.
char *bigcrypt(const char *key, const char *salt);

int verify_pwd_hash(const char *p, char *hash, unsigned int nullok);
int is_pwd_shadowed(const struct passwd *pwd);
int get_account_info(pam_handle_t *pamh, const char *name, struct passwd **pwd, struct spwd **spwdent);
int get_pwd_hash(pam_handle_t *pamh, const char *name, struct passwd **pwd, char **hash);
int check_shadow_expiry(pam_handle_t *pamh, struct spwd *spent, long *daysleft);
char *crypt_md5_wrapper(const char *pass_new);
char *create_password_hash(pam_handle_t *pamh, const char *password, unsigned int ctrl, unsigned int rounds);
int unix_selinux_confined(void);
int lock_pwdf(void);
void unlock_pwdf(void);

int save_old_password(pam_handle_t *pamh, const char *forwho, const char *oldpass, int howmany);
int unix_update_passwd(pam_handle_t *pamh, const char *forwho, const char *towhat);
int unix_update_shadow(pam_handle_t *pamh, const char *forwho, const char *towhat);

} // extern "C"

// Control word bits read by passverify.
constexpr unsigned UNIX_MD5_PASS = 0x2000;
constexpr unsigned UNIX_BIGCRYPT = 0x20000;
constexpr unsigned UNIX_SHA256_PASS = 0x400000;
constexpr unsigned UNIX_SHA512_PASS = 0x800000;
constexpr unsigned UNIX_ALGO_ROUNDS = 0x1000000;
constexpr unsigned UNIX_BLOWFISH_PASS = 0x2000000;

// Paths of the files this module replaces; the sandboxed tests see them in a private /etc.
#define PASSWD_FILE "/etc/passwd"
#define SHADOW_FILE "/etc/shadow"
#define OLD_PASSWORDS_FILE "/etc/security/opasswd"
