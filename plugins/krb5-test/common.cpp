// Padata builders shared by both halves of the module. Everything they return is released by
// the Kerberos library with free(), so they allocate with malloc and never with new.
#include "common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

krb5_preauthtype test_pa_types[2] = {test_pa_type, 0};

krb5_error_code make_pa(const char *contents, std::size_t len, krb5_pa_data **out)
{
    *out = nullptr;
    auto *pa = static_cast<krb5_pa_data *>(calloc(1, sizeof(krb5_pa_data)));
    if (pa == nullptr) return ENOMEM;
    // calloc(0) may give a null pointer, which the library would take for a failure.
    pa->contents = static_cast<krb5_octet *>(malloc(len > 0 ? len : 1));
    if (pa->contents == nullptr) {
        free(pa);
        return ENOMEM;
    }
    if (len > 0) memcpy(pa->contents, contents, len);
    pa->magic = KV5M_PA_DATA;
    pa->pa_type = test_pa_type;
    pa->length = static_cast<unsigned int>(len);
    *out = pa;
    return 0;
}

krb5_error_code make_pa_list(const char *contents, std::size_t len, krb5_pa_data ***out)
{
    *out = nullptr;
    auto **list = static_cast<krb5_pa_data **>(calloc(2, sizeof(krb5_pa_data *)));
    if (list == nullptr) return ENOMEM;
    krb5_error_code ret = make_pa(contents, len, &list[0]);
    if (ret != 0) {
        free(list);
        return ret;
    }
    *out = list;
    return 0;
}
