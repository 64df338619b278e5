// utrans_clone interposed for failure injection (see icu_fault.h for the mechanism): while
// utrans_clone_fault is set, the clone ICU made is closed and the failure reported.
#include <unicode/utrans.h>

#include <dlfcn.h>

#define UTRANS_STR2(x) #x
#define UTRANS_STR(x) UTRANS_STR2(x)

UErrorCode utrans_clone_fault = U_ZERO_ERROR;

U_CAPI UTransliterator *U_EXPORT2 utrans_clone(const UTransliterator *trans, UErrorCode *status)
{
    static auto real = reinterpret_cast<decltype(&utrans_clone)>(dlsym(RTLD_NEXT, UTRANS_STR(utrans_clone)));
    UTransliterator *result = real(trans, status);
    if (U_FAILURE(utrans_clone_fault)) {
        utrans_close(result);
        *status = utrans_clone_fault;
        return nullptr;
    }
    return result;
}
