/* The framework context and the operator's configuration. Settings may hold keys, so
 * their values are never logged and are wiped when they go. */
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "internal.h"

// The wipe has to come before clear(), which sets the size to zero without erasing the characters.
// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void sc_wipe_string(std::string &s)
{
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

namespace
{

// The casts matter: isspace is undefined for a negative char, which a byte above 0x7F can be. Text
// made up of white space alone gives an empty string.
std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])))
        b++;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        e--;
    return s.substr(b, e - b);
}

// Block and name must match exactly, including case. sc_conf_set updates a found entry in place,
// so a pair is stored once and the first hit is the one.
sc_conf_entry *find_entry(sc_context_t *ctx, const char *block, const char *name)
{
    for (auto &e : ctx->conf)
        if (e.block == block && e.name == name) return &e;
    return nullptr;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// The nothrow form turns a failed allocation into an error code, since an exception must not cross
// into C callers.
extern "C" int sc_context_create(sc_context_t **ctx)
{
    if (ctx == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    *ctx = new (std::nothrow) sc_context;
    return *ctx != nullptr ? SC_SUCCESS : SC_ERR_OUT_OF_MEMORY;
}

extern "C" void sc_context_release(sc_context_t *ctx)
{
    if (ctx == nullptr) return;
    // Both the text settings and the decoded blobs are erased by hand, because the destructors
    // that delete runs free their memory without clearing it.
    for (auto &e : ctx->conf)
        sc_wipe_string(e.value);
    for (auto &b : ctx->blobs)
        if (!b.bytes.empty()) OPENSSL_cleanse(b.bytes.data(), b.bytes.size());
    delete ctx;
}

extern "C" void sc_context_set_debug(sc_context_t *ctx, int debug)
{
    ctx->debug = debug;
}

extern "C" void sc_context_set_log_sink(sc_context_t *ctx, sc_log_sink_t sink, void *opaque)
{
    ctx->sink = sink;
    ctx->sink_opaque = opaque;
}

extern "C" int sc_conf_set(sc_context_t *ctx, const char *block, const char *name, const char *value)
{
    if (ctx == nullptr || block == nullptr || name == nullptr || value == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    // Drops the decoded copy of the old value, so that the next sc_conf_get_blob decodes the new
    // one. Pointers handed out earlier for this blob end here. The iterator is invalid after
    // erase, hence the break; there is one copy at most, as sc_conf_get_blob looks for it before
    // adding.
    for (auto it = ctx->blobs.begin(); it != ctx->blobs.end(); ++it)
        if (it->block == block && it->name == name) {
            if (!it->bytes.empty()) OPENSSL_cleanse(it->bytes.data(), it->bytes.size());
            ctx->blobs.erase(it);
            break;
        }
    if (sc_conf_entry *e = find_entry(ctx, block, name)) {
        // Wiped before the assignment, which could otherwise leave the tail of a longer old value
        // in memory or free its buffer uncleared.
        sc_wipe_string(e->value);
        e->value = value;
        return SC_SUCCESS;
    }
    ctx->conf.push_back({block, name, value});
    return SC_SUCCESS;
}

// Reads blocks of name = value lines into sc_conf_set. It stops at the first bad line, and the
// settings taken from earlier lines remain in the context.
extern "C" int sc_conf_load_file(sc_context_t *ctx, const char *path)
{
    if (ctx == nullptr || path == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    struct stat st;
    if (stat(path, &st) != 0) {
        sc_log(ctx, "configuration %s: %s\n", path, strerror(errno));
        return SC_ERR_FILE_NOT_FOUND;
    }
    // A single permission bit for group or others is enough to refuse the file: mode 0600 passes,
    // 0640 does not.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        sc_log(ctx, "configuration %s is open to group or others; it holds keys, refusing it\n", path);
        return SC_ERR_INVALID_DATA;
    }
    std::ifstream in(path);
    if (!in) return SC_ERR_FILE_NOT_FOUND;
    std::string line, block;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        std::string t = trim(line);
        // A commented-out line may still hold a key, so it is wiped as well. The empty test also
        // makes the front() and back() calls below valid.
        if (t.empty() || t[0] == '#') {
            sc_wipe_string(line);
            continue;
        }
        if (t.front() == '[') {
            // A lone "[" fails here, so the text has at least two characters when size() - 2 is
            // taken below. "[ a ]" names block "a"; "[]" leaves the block empty, and a setting
            // after it is refused.
            if (t.back() != ']') {
                sc_log(ctx, "configuration %s:%d: bad block header\n", path, lineno);
                return SC_ERR_INVALID_DATA;
            }
            block = trim(t.substr(1, t.size() - 2));
            continue;
        }
        // The split is at the first equals sign, so a value may contain more of them: "a = b=c"
        // sets a to "b=c".
        size_t eq = t.find('=');
        if (eq == std::string::npos || block.empty()) {
            // A malformed line can still contain a secret, so both copies are wiped and the
            // message gives just the path and line number.
            sc_wipe_string(line);
            sc_wipe_string(t);
            sc_log(ctx, "configuration %s:%d: expected name = value inside a block\n", path, lineno);
            return SC_ERR_INVALID_DATA;
        }
        std::string value = trim(t.substr(eq + 1));
        int r = sc_conf_set(ctx, block.c_str(), trim(t.substr(0, eq)).c_str(), value.c_str());
        // The working copies go before r is looked at, so that a failed store leaves none of them
        // behind either.
        sc_wipe_string(value);
        sc_wipe_string(line);
        sc_wipe_string(t);
        if (r < 0) return r;
    }
    return SC_SUCCESS;
}

// The result points into the stored entry, so it must not be used after that setting is set again
// or the context is released.
extern "C" const char *sc_conf_get_str(sc_context_t *ctx, const char *block, const char *name)
{
    if (ctx == nullptr || block == nullptr || name == nullptr) return nullptr;
    const sc_conf_entry *e = find_entry(ctx, block, name);
    return e != nullptr ? e->value.c_str() : nullptr;
}

extern "C" int sc_conf_get_int(sc_context_t *ctx, const char *block, const char *name, int def)
{
    const char *s = sc_conf_get_str(ctx, block, name);
    if (s == nullptr || *s == '\0') return def;
    char *end = nullptr;
    // Base 0 lets the prefix choose the notation: "10" is 10, "0x10" is 16 and "010" is 8.
    // Trailing characters, as in "12k", give the default.
    long v = strtol(s, &end, 0);
    return *end == '\0' ? static_cast<int>(v) : def;
}

// On entry *len is the room in out, on success the number of bytes written. A failure leaves *len
// as it was, but out may already hold the first bytes.
extern "C" int sc_hex_to_bin(const char *hex, u8 *out, size_t *len)
{
    if (hex == nullptr || out == nullptr || len == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    size_t room = *len, n = 0;
    int high = -1;
    for (const char *p = hex; *p != '\0'; p++) {
        if (*p == ' ' || *p == ':' || *p == '\t') {
            // Separators may stand between bytes but not inside one: "3B:6F" is accepted, "3 B" is
            // not.
            if (high >= 0) return SC_ERR_INVALID_DATA;
            continue;
        }
        int v = hex_value(*p);
        if (v < 0) return SC_ERR_INVALID_DATA;
        // high holds the first digit of a pair, or -1 between bytes. For "3B" it becomes 3, and
        // then 3 << 4 | 11 gives 0x3B.
        if (high < 0) {
            high = v;
            continue;
        }
        if (n >= room) return SC_ERR_BUFFER_TOO_SMALL;
        out[n++] = static_cast<u8>(high << 4 | v);
        high = -1;
    }
    // A digit left over means an odd number of digits.
    if (high >= 0) return SC_ERR_INVALID_DATA;
    *len = n;
    return SC_SUCCESS;
}

extern "C" int sc_conf_get_bytes(sc_context_t *ctx, const char *block, const char *name, u8 *out, size_t room,
                                 size_t *len)
{
    if (out == nullptr || len == nullptr) return SC_ERR_INVALID_ARGUMENTS;
    const char *s = sc_conf_get_str(ctx, block, name);
    if (s == nullptr) return SC_ERR_OBJECT_NOT_FOUND;
    size_t n = room;
    int r = sc_hex_to_bin(s, out, &n);
    if (r < 0) {
        // Bytes decoded before the error may be part of a key, so the whole output is cleared. The
        // message names the setting and not its value.
        OPENSSL_cleanse(out, room);
        sc_log(ctx, "setting %s.%s is not hex bytes that fit %zu bytes\n", block, name, room);
        return r;
    }
    *len = n;
    return SC_SUCCESS;
}

// Decodes a setting on first use and keeps the result in the context, which owns the memory behind
// *out. The caller must not free it, nor keep it past a sc_conf_set of the same setting or the
// release of the context.
extern "C" int sc_conf_get_blob(sc_context_t *ctx, const char *block, const char *name, const u8 **out,
                                size_t *len)
{
    if (ctx == nullptr || block == nullptr || name == nullptr || out == nullptr || len == nullptr)
        return SC_ERR_INVALID_ARGUMENTS;
    for (const auto &b : ctx->blobs)
        if (b.block == block && b.name == name) {
            *out = b.bytes.data();
            *len = b.bytes.size();
            return SC_SUCCESS;
        }
    const char *s = sc_conf_get_str(ctx, block, name);
    if (s == nullptr) return SC_ERR_OBJECT_NOT_FOUND;
    // Two digits make a byte, so half the text length is always enough room: "A1B2" gets 3 bytes
    // and uses 2. The extra one keeps the buffer non-empty for an empty setting.
    std::vector<unsigned char> bytes(strlen(s) / 2 + 1);
    size_t n = bytes.size();
    int r = sc_hex_to_bin(s, bytes.data(), &n);
    if (r < 0) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        sc_log(ctx, "setting %s.%s is not hex bytes\n", block, name);
        return r;
    }
    bytes.resize(n);
    ctx->blobs.push_back({block, name, std::move(bytes)});
    *out = ctx->blobs.back().bytes.data();
    *len = ctx->blobs.back().bytes.size();
    return SC_SUCCESS;
}
