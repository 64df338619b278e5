/* Texts of the framework's result codes, looked up by value. */
#include "cardfw/errors.h"

namespace
{

// Maps result codes to fixed strings through a constant table that sc_strerror scans from the top,
// with a fallback chosen by the sign of the code.
struct code_text {
    int code;
    const char *text;
};

// Holds a row for each code defined in errors.h; a new code without one would be reported as
// "Unknown error". Order does not affect the result as long as no code appears twice.
constexpr code_text texts[] = {
    {SC_SUCCESS, "Success"},
    {SC_ERR_CARD_COMMAND_FAILED, "Card command failed"},
    {SC_ERR_FILE_NOT_FOUND, "File not found"},
    {SC_ERR_DATA_TOO_LONG, "Data too long"},
    {SC_ERR_CARD_NOT_SUPPORTED, "Card type not supported"},
    {SC_ERR_INCORRECT_DATA, "Incorrect data"},
    {SC_ERR_PIN_INCORRECT, "PIN code or key incorrect"},
    {SC_ERR_FILE_EXISTS, "File already exists"},
    {SC_ERR_NO_ROOM, "No room"},
    {SC_ERR_INVALID_ARGUMENTS, "Invalid arguments"},
    {SC_ERR_BUFFER_TOO_SMALL, "Buffer too small"},
    {SC_ERR_INVALID_DATA, "Invalid data"},
    {SC_ERR_INTERNAL, "Internal error"},
    {SC_ERR_END_OF_CONTENTS, "End of encoded contents"},
    {SC_ERR_OUT_OF_MEMORY, "Out of memory"},
    {SC_ERR_FULL, "Full"},
    {SC_ERR_WRONG_KIND, "Wrong kind"},
    {SC_ERR_OBJECT_NOT_FOUND, "Object not found"},
    {SC_ERR_NOT_SUPPORTED, "Not supported"},
    {SC_ERR_WRONG_CARD, "Wrong card"},
    {SC_ERR_CLASS_NOT_SUPPORTED, "Object class not supported"},
    {SC_ERR_UNUSABLE_SIZE, "Unusable size"},
    {SC_ERR_SM, "Secure messaging error"},
    {SC_ERR_SM_ENCRYPT_FAILED, "Secure messaging encryption failed"},
    {SC_ERR_SM_LEVEL_NOT_SUPPORTED, "Secure messaging level not supported"},
    {SC_ERR_SM_KEYS_NOT_DERIVED, "Secure messaging keys not derived"},
    {SC_ERR_SM_NO_SESSION_KEY, "No secure messaging session key"},
    {SC_ERR_SM_AUTH_FAILED, "Secure messaging authentication failed"},
    {SC_ERR_SM_RAND_FAILED, "No random bytes for secure messaging"},
    {SC_ERR_CRYPTO_LIBRARY, "Cryptographic library failure"},
};

} // namespace

extern "C" const char *sc_strerror(int code)
{
    for (const auto &t : texts)
        if (t.code == code) return t.text;
    // Reached only by unlisted values. Positive results are counts rather than failures, so 5
    // gives "Success", while -1 gives "Unknown error". The result is never null, so the logging
    // macros can pass it straight to %s.
    return code < 0 ? "Unknown error" : "Success";
}
