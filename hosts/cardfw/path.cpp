/* Paths from hex text and back, and file records. */
#include <cstdlib>
#include <cstring>

#include "internal.h"

// Converts card paths between hex text, raw bytes and sc_path_t, and allocates zeroed file
// records. sc_format_path and sc_file_new both set count to -1, while sc_path_set takes it from
// the caller. Text that is null or fails to convert gives a path of length 0 rather than an error.
extern "C" void sc_format_path(const char *hex, sc_path_t *path)
{
    if (path == nullptr) return;
    memset(path, 0, sizeof *path);
    path->count = -1;
    size_t len = sizeof path->value;
    if (hex == nullptr || sc_hex_to_bin(hex, path->value, &len) < 0) len = 0;
    path->len = len;
    path->type = len == 2 ? SC_PATH_TYPE_FILE_ID : SC_PATH_TYPE_PATH;
}

extern "C" int sc_path_set(sc_path_t *path, int type, const u8 *id, size_t id_len, int index, int count)
{
    if (path == nullptr || id_len > sizeof path->value || (id == nullptr && id_len > 0))
        return SC_ERR_INVALID_ARGUMENTS;
    memset(path, 0, sizeof *path);
    if (id_len > 0) memcpy(path->value, id, id_len);
    path->len = id_len;
    path->type = type;
    path->index = index;
    path->count = count;
    return SC_SUCCESS;
}

extern "C" const char *sc_print_path(const sc_path_t *path)
{
    // One buffer per thread: the next call on the same thread overwrites the text returned before.
    // A null path prints as an empty string.
    static thread_local char text[2 * SC_MAX_PATH_SIZE + 1];
    static const char digits[] = "0123456789ABCDEF";
    size_t n = 0;
    for (size_t i = 0; path != nullptr && i < path->len && i < SC_MAX_PATH_SIZE; i++) {
        text[n++] = digits[path->value[i] >> 4];
        text[n++] = digits[path->value[i] & 0x0F];
    }
    text[n] = '\0';
    return text;
}

extern "C" sc_file_t *sc_file_new(void)
{
    auto *file = static_cast<sc_file_t *>(calloc(1, sizeof(sc_file_t)));
    if (file != nullptr) file->path.count = -1;
    return file;
}

extern "C" void sc_file_free(sc_file_t *file)
{
    free(file);
}
