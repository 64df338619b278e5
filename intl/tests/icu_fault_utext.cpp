// utext_openUChars and utext_clone interposed for failure injection (see icu_fault.h for the
// mechanism): while utext_alloc_fault is set they fail as ICU does when it cannot allocate, a
// text ICU had to allocate is closed and none returned, a text given to fill comes back with
// the failure.
#include <unicode/utext.h>

#include <dlfcn.h>

#define UTEXT_STR2(x) #x
#define UTEXT_STR(x) UTEXT_STR2(x)

UErrorCode utext_alloc_fault = U_ZERO_ERROR;

namespace
{

UText *fail(UText *fillIn, UText *result, UErrorCode *status)
{
    *status = utext_alloc_fault;
    if (!fillIn) {
        utext_close(result);
        return nullptr;
    }
    return result;
}

} // namespace

U_CAPI UText *U_EXPORT2 utext_openUChars(UText *ut, const UChar *s, int64_t length, UErrorCode *status)
{
    static auto real =
        reinterpret_cast<decltype(&utext_openUChars)>(dlsym(RTLD_NEXT, UTEXT_STR(utext_openUChars)));
    UText *result = real(ut, s, length, status);
    return U_FAILURE(utext_alloc_fault) ? fail(ut, result, status) : result;
}

U_CAPI UText *U_EXPORT2 utext_clone(UText *dest, const UText *src, UBool deep, UBool readOnly,
                                    UErrorCode *status)
{
    static auto real = reinterpret_cast<decltype(&utext_clone)>(dlsym(RTLD_NEXT, UTEXT_STR(utext_clone)));
    UText *result = real(dest, src, deep, readOnly, status);
    return U_FAILURE(utext_alloc_fault) ? fail(dest, result, status) : result;
}
