// Client half of the test pre-authentication module: answers the KDC's method data, second
// round trips and try-again errors, and fails any of them on request through gic options.
// What it learns from the KDC it prints on standard output, which is how it is observed.
#include "common.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Answers what the KDC sends by going from one callback to the next: the exported entry point at
// the end puts the functions into the host's vtable, and the host calls them. The module data
// holds what the gic options set, while the request data remembers whether a KDC message has been
// answered. Processing picks its path from the padata's length, that flag and the text, and the
// try-again path works from the error instead. Answers are built by the shared padata builders and
// pass to the caller. Options affect just the calls made after them.
struct krb5_clpreauth_moddata_st {
    // Owned malloc copy, or null while the option is unset; replaced in test_gic_opt and freed in
    // test_fini.
    char *indicators;
    // The three switches start false through calloc and are never turned off again.
    bool fail_optimistic;
    bool fail_2rt;
    bool fail_tryagain;
};

struct krb5_clpreauth_modreq_st {
    // Set once a non-empty KDC message has been accepted; the optimistic attempt and test_tryagain
    // leave it alone.
    bool second_round_trip;
};

namespace
{

// A view into the padata, not a copy: it has no terminating zero and lasts as long as the element
// does.
std::string_view pa_text(const krb5_pa_data *pa)
{
    return {reinterpret_cast<const char *>(pa->contents), pa->length};
}

// The bytes are copied, so the text need not outlive the call.
krb5_error_code reply_text(std::string_view text, krb5_pa_data ***out)
{
    return make_pa_list(text.data(), text.size(), out);
}

krb5_error_code test_init(krb5_context context, krb5_clpreauth_moddata *moddata_out)
{
    // The zeroing matters: it gives null indicators and all switches off, which the other
    // callbacks rely on.
    auto *md = static_cast<krb5_clpreauth_moddata>(calloc(1, sizeof(krb5_clpreauth_moddata_st)));
    if (md == nullptr) return ENOMEM;
    *moddata_out = md;
    return 0;
}

void test_fini(krb5_context context, krb5_clpreauth_moddata moddata)
{
    // free() takes null, so unset indicators need no test.
    free(moddata->indicators);
    free(moddata);
}

void test_request_init(krb5_context context, krb5_clpreauth_moddata moddata,
                       krb5_clpreauth_modreq *modreq_out)
{
    // The host has no way to hear of a failure here; a null request means "no second round
    // trip yet" to test_process, which keeps working without one.
    *modreq_out = static_cast<krb5_clpreauth_modreq>(calloc(1, sizeof(krb5_clpreauth_modreq_st)));
}

void test_request_fini(krb5_context context, krb5_clpreauth_moddata moddata, krb5_clpreauth_modreq modreq)
{
    // The request is null when its allocation failed, which free() accepts.
    free(modreq);
}

// Prints the KDC's string attribute, sent encrypted in the client's long-term key.
krb5_error_code print_decrypted(krb5_context context, krb5_clpreauth_callbacks cb, krb5_clpreauth_rock rock,
                                const krb5_pa_data *pa)
{
    krb5_keyblock *as_key = nullptr;
    krb5_error_code ret = cb->get_as_key(context, rock, &as_key);
    if (ret != 0) return ret;

    // The ciphertext is described in place, without a copy. Padata carries no encryption type, so
    // the key's own is used.
    krb5_enc_data enc{};
    enc.magic = KV5M_ENC_DATA;
    enc.enctype = as_key->enctype;
    enc.ciphertext.magic = KV5M_DATA;
    enc.ciphertext.length = pa->length;
    enc.ciphertext.data = reinterpret_cast<char *>(pa->contents);

    krb5_data plain{};
    plain.magic = KV5M_DATA;
    // On input this is the buffer's capacity, on return the plaintext's length. Plaintext is never
    // longer than its ciphertext, so the padata's length is enough.
    plain.length = pa->length;
    plain.data = static_cast<char *>(malloc(pa->length > 0 ? pa->length : 1));
    if (plain.data == nullptr) return ENOMEM;
    // The key usage must be the one test_edata encrypts with, or the integrity check fails.
    ret = krb5_c_decrypt(context, as_key, test_key_usage, nullptr, &enc, &plain);
    // The plaintext is not zero-terminated, so the precision bounds it; printing also stops at an
    // embedded zero byte.
    if (ret == 0) printf("%.*s\n", static_cast<int>(plain.length), plain.data);
    free(plain.data);
    return ret;
}

krb5_error_code test_process(krb5_context context, krb5_clpreauth_moddata moddata,
                             krb5_clpreauth_modreq modreq, krb5_get_init_creds_opt *opt,
                             krb5_clpreauth_callbacks cb, krb5_clpreauth_rock rock, krb5_kdc_req *request,
                             krb5_data *encoded_request_body, krb5_data *encoded_previous_request,
                             krb5_pa_data *pa_data, krb5_prompter_fct prompter, void *prompter_data,
                             krb5_pa_data ***pa_data_out)
{
    *pa_data_out = nullptr;
    // Tested before the flag and without setting it, so the KDC's first real message after an
    // optimistic attempt still goes to the "no key" or decryption path.
    if (pa_data->length == 0) {
        // Called before the KDC has said anything: the optimistic attempt.
        if (moddata->fail_optimistic) {
            krb5_set_error_message(context, KRB5_PREAUTH_FAILED, "induced optimistic fail");
            return KRB5_PREAUTH_FAILED;
        }
        return reply_text("optimistic", pa_data_out);
    }

    // From the second message on the bytes are plain text, whatever they say. Without a request
    // every message is handled as a first one.
    if (modreq != nullptr && modreq->second_round_trip) {
        std::string_view text = pa_text(pa_data);
        printf("2rt: %.*s\n", static_cast<int>(text.size()), text.data());
        if (moddata->fail_2rt) {
            krb5_set_error_message(context, KRB5_PREAUTH_FAILED, "induced 2rt fail");
            return KRB5_PREAUTH_FAILED;
        }
    } else if (pa_text(pa_data) == "no key") {
        printf("no key\n");
    } else {
        krb5_error_code ret = print_decrypted(context, cb, rock, pa_data);
        // Returning here leaves the flag unset, so the next message is again taken as a first one.
        if (ret != 0) return ret;
    }

    if (modreq != nullptr) modreq->second_round_trip = true;
    // A string_view must not be built from a null pointer, hence the fallback. The KDC half splits
    // this text into indicators: "a b" becomes a and b.
    return reply_text(moddata->indicators != nullptr ? moddata->indicators : "", pa_data_out);
}

krb5_error_code test_tryagain(krb5_context context, krb5_clpreauth_moddata moddata,
                              krb5_clpreauth_modreq modreq, krb5_get_init_creds_opt *opt,
                              krb5_clpreauth_callbacks cb, krb5_clpreauth_rock rock, krb5_kdc_req *request,
                              krb5_data *encoded_request_body, krb5_data *encoded_previous_request,
                              krb5_preauthtype pa_type, krb5_error *error, krb5_pa_data **error_padata,
                              krb5_prompter_fct prompter, void *prompter_data, krb5_pa_data ***pa_data_out)
{
    *pa_data_out = nullptr;
    // Comes before the look at the error, so an induced failure wins whatever the error number and
    // prints nothing.
    if (moddata->fail_tryagain) {
        krb5_set_error_message(context, KRB5_PREAUTH_FAILED, "induced tryagain fail");
        return KRB5_PREAUTH_FAILED;
    }
    // Only the KDC's "encryption type not supported" (protocol error 14) is the KDC half's cue.
    if (error == nullptr || error->error != KRB5KDC_ERR_ETYPE_NOSUPP - ERROR_TABLE_BASE_krb5)
        return KRB5_PREAUTH_FAILED;
    // The list may be null and ends with a null pointer. Elements of other mechanisms are skipped,
    // and finding none of ours still leads to an answer.
    for (krb5_pa_data **pa = error_padata; pa != nullptr && *pa != nullptr; pa++) {
        if ((*pa)->pa_type != test_pa_type) continue;
        std::string_view text = pa_text(*pa);
        printf("tryagain: %.*s\n", static_cast<int>(text.size()), text.data());
    }
    // test_verify compares with this exact text when the principal has an "err" attribute, so the
    // two must change together.
    return reply_text("tryagain", pa_data_out);
}

krb5_error_code test_gic_opt(krb5_context context, krb5_clpreauth_moddata moddata,
                             krb5_get_init_creds_opt *opt, const char *attr, const char *value)
{
    std::string_view name = attr;
    if (name == "indicators") {
        char *copy = value != nullptr ? strdup(value) : nullptr;
        // Out of memory the old setting stays rather than silently turning into none.
        if (value != nullptr && copy == nullptr) return ENOMEM;
        // Freed after the copy has succeeded, so setting the option twice leaks nothing. A null
        // value ends here with null indicators.
        free(moddata->indicators);
        moddata->indicators = copy;
    } else if (name == "fail_optimistic") {
        // The value is not looked at: naming the option switches it on, even with a value of "no".
        // The same holds for the two below.
        moddata->fail_optimistic = true;
    } else if (name == "fail_2rt") {
        moddata->fail_2rt = true;
    } else if (name == "fail_tryagain") {
        moddata->fail_tryagain = true;
    }
    // Unknown names are ignored and reported as success.
    return 0;
}

} // namespace

extern "C" krb5_error_code clpreauth_test_initvt(krb5_context context, int maj_ver, int min_ver,
                                                 krb5_plugin_vtable vtable)
{
    // The major version fixes the vtable's layout, so another one is refused before anything is
    // written.
    if (maj_ver != 1) return KRB5_PLUGIN_VER_NOTSUPP;
    auto vt = reinterpret_cast<krb5_clpreauth_vtable>(vtable);
    vt->name = "test";
    vt->pa_type_list = test_pa_types;
    vt->init = test_init;
    vt->fini = test_fini;
    vt->request_init = test_request_init;
    vt->request_fini = test_request_fini;
    vt->process = test_process;
    vt->tryagain = test_tryagain;
    vt->gic_opts = test_gic_opt;
    return 0;
}
