// Interned strings (class, function and property names, the empty and one-character
// strings) and the string helpers; interned strings live until engine shutdown.
#include "zend.h"

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>

namespace
{

std::unordered_map<std::string_view, zend_string *> &interned_table()
{
    static std::unordered_map<std::string_view, zend_string *> table;
    return table;
}

// Returns the one shared string for these bytes, creating it on first use, so equal interned
// strings have equal pointers. The lookup goes by length, so bytes containing NUL work too.
zend_string *make_interned(const char *str, size_t len)
{
    auto &table = interned_table();
    auto found = table.find(std::string_view(str, len));
    if (found != table.end()) {
        return found->second;
    }
    // Allocated as persistent, because the string outlives any request; zend_interned_strings_dtor
    // releases it with plain free.
    zend_string *s = zend_string_init(str, len, 1);
    GC_FLAGS(s) |= IS_STR_INTERNED;
    zend_string_hash_val(s);
    // The key views the string's own bytes, not the caller's buffer, which may be gone after the
    // call. Key and value therefore have to live equally long.
    table.emplace(std::string_view(ZSTR_VAL(s), len), s);
    return s;
}

} // namespace

extern "C" {

ZEND_API zend_string *zend_empty_string;
zend_string *zend_one_char_string[256];

void zend_interned_strings_init(void)
{
    zend_empty_string = make_interned("", 0);
    for (int c = 0; c < 256; c++) {
        char ch = static_cast<char>(c);
        zend_one_char_string[c] = make_interned(&ch, 1);
    }
}

void zend_interned_strings_dtor(void)
{
    // Once this loop has run, the table's keys point into freed memory, so no lookup may come
    // before the clear below.
    for (auto &entry : interned_table()) {
        free(entry.second);
    }
    interned_table().clear();
    zend_empty_string = nullptr;
}

ZEND_API zend_ulong zend_hash_func(const char *str, size_t len)
{
    zend_ulong hash = 5381;
    for (size_t i = 0; i < len; i++) {
        // Unsigned arithmetic wraps on long input. For "a" this gives 5381 * 33 + 97 = 177670,
        // before the top bit is set.
        hash = hash * 33 + static_cast<unsigned char>(str[i]);
    }
    // The top bit is always set, so a computed hash is never 0 (0 means "not yet").
    return hash | (static_cast<zend_ulong>(1) << (sizeof(zend_ulong) * 8 - 1));
}

// Consumes the caller's reference to str: the result may be a different pointer, and str must not
// be used afterwards.
zend_string *zend_new_interned_string(zend_string *str)
{
    if (ZSTR_IS_INTERNED(str)) {
        return str;
    }
    zend_string *ret = make_interned(ZSTR_VAL(str), ZSTR_LEN(str));
    zend_string_release(str);
    return ret;
}

ZEND_API zend_string *zend_string_init_interned(const char *str, size_t len, int)
{
    return make_interned(str, len);
}

void zend_str_tolower(char *str, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        str[i] = static_cast<char>(tolower(static_cast<unsigned char>(str[i])));
    }
}

char *zend_str_tolower_copy(char *dest, const char *source, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        dest[i] = static_cast<char>(tolower(static_cast<unsigned char>(source[i])));
    }
    // dest needs length + 1 bytes; source needs no terminator, since exactly length bytes are
    // read.
    dest[length] = '\0';
    return dest;
}

ZEND_API zend_string *zend_string_tolower(zend_string *str)
{
    zend_string *res = zend_string_alloc(ZSTR_LEN(str), 0);
    zend_str_tolower_copy(ZSTR_VAL(res), ZSTR_VAL(str), ZSTR_LEN(str));
    return res;
}

ZEND_API int zend_binary_strcmp(const char *s1, size_t len1, const char *s2, size_t len2)
{
    if (s1 == s2) {
        return 0;
    }
    int retval = memcmp(s1, s2, MIN(len1, len2));
    if (!retval) {
        return static_cast<int>(len1 - len2);
    }
    return retval;
}

} // extern "C"
