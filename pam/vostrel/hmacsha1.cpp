// HMAC over SHA-1 (RFC 2104) with a minimum key of 20 bytes, and its variant keyed by a file
// that the first caller fills with 64 random bytes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "internal.h"

namespace
{
// Computes an HMAC-SHA1 over a caller's data, with the key given directly or read from a file.
// hmac_sha1_generate_file opens the key file, has fill_key_file create its contents if it does not
// exist, reads it whole and passes the bytes to hmac_sha1_generate. Failure shows as a null *mac
// with length 0, so callers must test the pointer. A MAC that is returned was allocated with
// malloc and belongs to the caller.
constexpr size_t kMinKeySize = 20;
// Equal to the SHA-1 block size, so a generated key enters the HMAC as it is, without being hashed
// first.
constexpr size_t kKeyFileSize = 64;

// Fills a new key file with random bytes; false when that failed part-way.
bool fill_key_file(pam_handle_t *pamh, int keyfd, const char *keyfile, uid_t owner, gid_t group)
{
    // Ownership is settled while the file is still empty, so the key bytes are not written under
    // the wrong owner.
    if (fchown(keyfd, owner, group) == -1) {
        pam_syslog(pamh, LOG_ERR, "Cannot chown %s: %m", keyfile);
        return false;
    }
    int randfd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (randfd == -1) {
        pam_syslog(pamh, LOG_ERR, "Cannot open /dev/urandom: %m");
        return false;
    }
    auto *key = static_cast<unsigned char *>(malloc(kKeyFileSize));
    bool ok = key != nullptr;
    size_t got = 0;
    // read may deliver fewer bytes than asked for, so both loops go on from the offset reached
    // until 64 bytes are through.
    while (ok && got < kKeyFileSize) {
        ssize_t n = read(randfd, key + got, kKeyFileSize - got);
        if (n <= 0) {
            pam_syslog(pamh, LOG_ERR, "Short read on random device");
            ok = false;
        } else {
            got += static_cast<size_t>(n);
        }
    }
    size_t put = 0;
    while (ok && put < kKeyFileSize) {
        ssize_t n = write(keyfd, key + put, kKeyFileSize - put);
        if (n <= 0)
            ok = false;
        else
            put += static_cast<size_t>(n);
    }
    if (key) {
        explicit_bzero(key, kKeyFileSize);
        free(key);
    }
    close(randfd);
    return ok;
}
} // namespace

extern "C" {

size_t hmac_sha1_size(void)
{
    return SHA1_OUTPUT_SIZE;
}

void hmac_sha1_generate(void **mac, int *mac_length, const void *raw_key, unsigned key_length,
                        const void *data, size_t data_length)
{
    *mac = nullptr;
    *mac_length = 0;
    if (key_length < kMinKeySize) return;

    unsigned char key[SHA1_BLOCK_SIZE] = {};
    unsigned char pad[SHA1_BLOCK_SIZE];
    struct sha1_context ctx;
    // The key must fit one block: 100 bytes are replaced by their 20-byte digest, while 30 bytes
    // are copied. The zeroed array pads either to 64.
    if (key_length > SHA1_BLOCK_SIZE) {
        sha1_init(&ctx);
        sha1_update(&ctx, static_cast<const unsigned char *>(raw_key), key_length);
        sha1_output(&ctx, key);
    } else {
        memcpy(key, raw_key, key_length);
    }

    unsigned char inner[SHA1_OUTPUT_SIZE], outer[SHA1_OUTPUT_SIZE];
    for (size_t i = 0; i < SHA1_BLOCK_SIZE; i++)
        pad[i] = key[i] ^ 0x36;
    // The inner hash covers the key block XORed with 0x36 and then the data; the outer one covers
    // the key block XORed with 0x5c and then the inner digest.
    sha1_init(&ctx);
    sha1_update(&ctx, pad, SHA1_BLOCK_SIZE);
    sha1_update(&ctx, static_cast<const unsigned char *>(data), static_cast<uint32_t>(data_length));
    sha1_output(&ctx, inner);
    for (size_t i = 0; i < SHA1_BLOCK_SIZE; i++)
        pad[i] = key[i] ^ 0x5c;
    sha1_init(&ctx);
    sha1_update(&ctx, pad, SHA1_BLOCK_SIZE);
    sha1_update(&ctx, inner, SHA1_OUTPUT_SIZE);
    sha1_output(&ctx, outer);
    explicit_bzero(key, sizeof key);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(&ctx, sizeof ctx);

    void *out = malloc(SHA1_OUTPUT_SIZE);
    if (out) {
        memcpy(out, outer, SHA1_OUTPUT_SIZE);
        *mac = out;
        *mac_length = static_cast<int>(SHA1_OUTPUT_SIZE);
    }
}

void hmac_sha1_generate_file(pam_handle_t *pamh, void **mac, int *mac_length, const char *keyfile,
                             uid_t owner, gid_t group, const void *data, size_t data_length)
{
    *mac = nullptr;
    *mac_length = 0;
    int keyfd = open(keyfile, O_RDONLY | O_CLOEXEC);
    if (keyfd == -1) {
        if (errno != ENOENT) {
            pam_syslog(pamh, LOG_ERR, "Cannot open %s: %m", keyfile);
            return;
        }
        // O_EXCL lets a single caller create the file; one that comes second fails here and goes
        // on to open what the first made.
        keyfd = open(keyfile, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
        if (keyfd == -1) {
            pam_syslog(pamh, LOG_ERR, "Cannot create %s: %m", keyfile);
        } else {
            const bool filled = fill_key_file(pamh, keyfd, keyfile, owner, group);
            close(keyfd);
            // A short key left behind would refuse every later MAC until someone removed it.
            if (!filled) unlink(keyfile);
        }
        // The creating descriptor was write-only, so the key is read back through a new one. If
        // filling failed, the file has been removed and this open ends the call with no MAC.
        keyfd = open(keyfile, O_RDONLY | O_CLOEXEC);
        if (keyfd == -1) return;
    }

    struct stat st;
    unsigned char *key = nullptr;
    // An empty key file yields no MAC, and neither does one below 20 bytes, which
    // hmac_sha1_generate refuses.
    if (fstat(keyfd, &st) == 0 && st.st_size > 0 &&
        (key = static_cast<unsigned char *>(malloc(static_cast<size_t>(st.st_size)))) != nullptr) {
        const size_t size = static_cast<size_t>(st.st_size);
        size_t got = 0;
        while (got < size) {
            ssize_t n = read(keyfd, key + got, size - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A partial read would give a MAC under a different key, so the key is used only when
        // complete.
        if (got == size)
            hmac_sha1_generate(mac, mac_length, key, static_cast<unsigned>(size), data, data_length);
        explicit_bzero(key, size);
        free(key);
    }
    close(keyfd);
}

} // extern "C"
