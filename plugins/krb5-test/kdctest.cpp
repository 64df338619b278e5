// KDC half of the test pre-authentication module: sends the client's "teststring" attribute
// encrypted in its key, and lets principal attributes force the try-again and second-round-trip
// paths. The pass a request is on travels in the framework's cookie of the module's type.
#include "common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{

// A string attribute of the client principal, released by the KDC's own free function.
struct principal_string {
    // Kept so that the string can be handed back through the same callbacks, context and rock it
    // came from.
    krb5_context context;
    krb5_kdcpreauth_callbacks cb;
    krb5_kdcpreauth_rock rock;
    // Null means absent or already released. Callers test the pointer and not the text, so an
    // attribute with any value counts as present.
    char *value = nullptr;

    principal_string(krb5_context ctx, krb5_kdcpreauth_callbacks callbacks, krb5_kdcpreauth_rock r,
                     const char *key)
        : context(ctx), cb(callbacks), rock(r)
    {
        // A failed lookup counts as an absent attribute, as it does for the KDC's own checks.
        if (cb->get_string(context, rock, key, &value) != 0) value = nullptr;
    }
    // A copy would hand the same string back twice.
    principal_string(const principal_string &) = delete;
    principal_string &operator=(const principal_string &) = delete;
    ~principal_string() { release(); }

    // Can be called early and again from the destructor, because the pointer is cleared after the
    // first time.
    void release()
    {
        if (value != nullptr) cb->free_string(context, rock, value);
        value = nullptr;
    }
};

// Stores the text that pass_of reads back on the client's next request, so a new text needs a case
// there too.
krb5_error_code set_cookie(krb5_context context, krb5_kdcpreauth_callbacks cb, krb5_kdcpreauth_rock rock,
                           std::string_view text)
{
    krb5_data data{};
    data.magic = KV5M_DATA;
    data.length = static_cast<unsigned int>(text.size());
    // krb5_data has no const form; the cast is there for the type, and the length excludes any
    // terminating zero.
    data.data = const_cast<char *>(text.data());
    return cb->set_cookie(context, rock, test_pa_type, &data);
}

// Calls respond exactly once on either path and hands the element over with it. With a key and no
// attribute it encrypts "no attr"; without a key it sends "no key" in plain text.
void test_edata(krb5_context context, krb5_kdc_req *request, krb5_kdcpreauth_callbacks cb,
                krb5_kdcpreauth_rock rock, krb5_kdcpreauth_moddata moddata, krb5_preauthtype pa_type,
                krb5_kdcpreauth_edata_respond_fn respond, void *arg)
{
    const krb5_keyblock *key = cb->client_keyblock(context, rock);
    principal_string attr(context, cb, rock, "teststring");
    krb5_pa_data *pa = nullptr;
    krb5_error_code ret;

    if (key == nullptr) {
        // Six is the length without the terminating zero; the client compares the whole element
        // with this text.
        ret = make_pa("no key", 6, &pa);
    } else {
        const char *text = attr.value != nullptr ? attr.value : "no attr";
        krb5_data plain{};
        plain.magic = KV5M_DATA;
        plain.length = static_cast<unsigned int>(strlen(text));
        plain.data = const_cast<char *>(text);

        std::size_t enclen = 0;
        // Zeroed so that the free() below gets null when the length query or the allocation fails.
        krb5_enc_data enc{};
        // The size depends on the encryption type. For aes256-cts-hmac-sha1-96 the 7 bytes of "no
        // attr" become 16 + 7 + 12 = 35.
        ret = krb5_c_encrypt_length(context, key->enctype, plain.length, &enclen);
        if (ret == 0) {
            enc.ciphertext.magic = KV5M_DATA;
            enc.ciphertext.length = static_cast<unsigned int>(enclen);
            enc.ciphertext.data = static_cast<char *>(malloc(enclen > 0 ? enclen : 1));
            if (enc.ciphertext.data == nullptr) ret = ENOMEM;
        }
        if (ret == 0) ret = krb5_c_encrypt(context, key, test_key_usage, nullptr, &plain, &enc);
        // make_pa copies the ciphertext, so the buffer can be freed straight after.
        if (ret == 0) ret = make_pa(enc.ciphertext.data, enc.ciphertext.length, &pa);
        free(enc.ciphertext.data);
    }
    // Set once the element exists, so that the client's answer to it is recognised as an ordinary
    // pass.
    if (ret == 0) ret = set_cookie(context, cb, rock, "method-data");
    // Left to the destructor, the string would go back after respond, by which time the KDC may
    // have moved on with the request.
    attr.release();
    if (ret != 0) {
        // No half-built hint: the KDC leaves the module out of its method data.
        if (pa != nullptr) {
            // The callback gets null on this path, so the element is still ours to free, contents
            // first.
            free(pa->contents);
            free(pa);
        }
        respond(arg, ret, nullptr);
        return;
    }
    respond(arg, 0, pa);
}

// Adds each space-separated word of the client's answer as an authentication indicator.
krb5_error_code add_indicators(krb5_context context, krb5_kdcpreauth_callbacks cb, krb5_kdcpreauth_rock rock,
                               const krb5_pa_data *data)
{
    // strtok_r writes into its text and needs a terminating zero, which padata lacks, so it works
    // on a copy one byte longer.
    char *text = static_cast<char *>(malloc(data->length + 1));
    if (text == nullptr) return ENOMEM;
    if (data->length > 0) memcpy(text, data->contents, data->length);
    text[data->length] = '\0';
    krb5_error_code ret = 0;
    char *save = nullptr;
    // Runs of spaces give no empty words: "a  b" adds a and b. The first failure ends the loop,
    // and words added before it stay added.
    for (char *word = strtok_r(text, " ", &save); word != nullptr && ret == 0;
         word = strtok_r(nullptr, " ", &save))
        ret = cb->add_auth_indicator(context, rock, word);
    free(text);
    return ret;
}

// Where a request stands, judged by the cookie alone: none is optimistic, "method-data" or "err"
// ordinary, "more" the second round trip, and other text unknown.
enum class pass { optimistic, ordinary, second_round_trip, unknown };

pass pass_of(krb5_context context, krb5_kdcpreauth_callbacks cb, krb5_kdcpreauth_rock rock)
{
    krb5_data cookie{};
    if (!cb->get_cookie(context, rock, test_pa_type, &cookie)) return pass::optimistic;
    // The cookie comes with a length and not as a zero-terminated string, hence the view.
    std::string_view text(cookie.data, cookie.length);
    if (text == "more") return pass::second_round_trip;
    if (text == "method-data" || text == "err") return pass::ordinary;
    return pass::unknown;
}

// Decides in a fixed order: cookie and answer first, then "err", then "2rt", then "fail2rt" alone.
// With "2rt" set, an answer under "method-data" gets the cookie "more" and the attribute's text as
// error data; the next answer, under "more", succeeds unless "fail2rt" is set.
void test_verify(krb5_context context, krb5_data *req_pkt, krb5_kdc_req *request,
                 krb5_enc_tkt_part *enc_tkt_reply, krb5_pa_data *data, krb5_kdcpreauth_callbacks cb,
                 krb5_kdcpreauth_rock rock, krb5_kdcpreauth_moddata moddata,
                 krb5_kdcpreauth_verify_respond_fn respond, void *arg)
{
    principal_string err(context, cb, rock, "err");
    principal_string two_rt(context, cb, rock, "2rt");
    principal_string fail_2rt(context, cb, rock, "fail2rt");
    principal_string fail_opt(context, cb, rock, "failopt");
    const pass current = pass_of(context, cb, rock);
    std::string_view answer(reinterpret_cast<const char *>(data->contents), data->length);

    krb5_error_code ret = 0;
    // Passed to respond, which takes it over; it is not freed here.
    krb5_pa_data **e_data = nullptr;
    bool indicators = true;

    if (current == pass::unknown || (current == pass::optimistic && answer != "optimistic")) {
        // Neither a cookie of ours nor the optimistic answer: nothing here can be trusted.
        ret = KRB5KDC_ERR_PREAUTH_FAILED;
    } else if (err.value != nullptr) {
        if (answer == "tryagain") {
            // This answer is a fixed word and not a list of indicators, so it must not be added as
            // one.
            indicators = false;
        } else {
            // Each step runs if the one before succeeded, and the error meant for the client is
            // put in last, so a failed cookie or allocation is reported as itself.
            ret = set_cookie(context, cb, rock, "err");
            if (ret == 0) ret = make_pa_list(err.value, strlen(err.value), &e_data);
            // Reaches the client as error 14, the one test_tryagain answers.
            if (ret == 0) ret = KRB5KDC_ERR_ETYPE_NOSUPP;
        }
    } else if (two_rt.value != nullptr) {
        if (current != pass::second_round_trip) {
            ret = set_cookie(context, cb, rock, "more");
            // The text the client prints after "2rt: ".
            if (ret == 0) ret = make_pa_list(two_rt.value, strlen(two_rt.value), &e_data);
            if (ret == 0) ret = KRB5KDC_ERR_MORE_PREAUTH_DATA_REQUIRED;
        } else if (fail_2rt.value != nullptr) {
            ret = KRB5KDC_ERR_PREAUTH_FAILED;
        }
    } else if (fail_2rt.value != nullptr && current == pass::second_round_trip) {
        ret = KRB5KDC_ERR_PREAUTH_FAILED;
    }
    // Has no effect together with "err", nor with "2rt", where an optimistic answer has already
    // been given a non-zero code.
    if (ret == 0 && err.value == nullptr && fail_opt.value != nullptr && current == pass::optimistic)
        ret = KRB5KDC_ERR_PREAUTH_FAILED;

    // Comes before the flag, so a failed indicator leaves the ticket unmarked. An accepted
    // optimistic answer adds the word "optimistic" itself.
    if (ret == 0 && indicators) ret = add_indicators(context, cb, rock, data);
    if (ret == 0) enc_tkt_reply->flags |= TKT_FLG_PRE_AUTH;

    // Strings go back before respond, as in test_edata; the destructors then find nothing left.
    err.release();
    two_rt.release();
    fail_2rt.release();
    fail_opt.release();
    respond(arg, ret, nullptr, e_data, nullptr);
}

krb5_error_code test_return(krb5_context context, krb5_pa_data *padata, krb5_data *req_pkt,
                            krb5_kdc_req *request, krb5_kdc_rep *reply, krb5_keyblock *encrypting_key,
                            krb5_pa_data **send_pa_out, krb5_kdcpreauth_callbacks cb,
                            krb5_kdcpreauth_rock rock, krb5_kdcpreauth_moddata moddata,
                            krb5_kdcpreauth_modreq modreq)
{
    // Checks the reply key against the client key and sends no padata. Type and length are
    // compared before the bytes, so memcmp stays inside both keys; without a client key there is
    // nothing to compare.
    const krb5_keyblock *held = cb->client_keyblock(context, rock);
    if (held == nullptr) return 0;
    // Another key fails this one reply; it must not take the whole KDC down.
    if (encrypting_key == nullptr || held->enctype != encrypting_key->enctype ||
        held->length != encrypting_key->length ||
        memcmp(held->contents, encrypting_key->contents, held->length) != 0)
        return KRB5KDC_ERR_PREAUTH_FAILED;
    return 0;
}

} // namespace

extern "C" krb5_error_code kdcpreauth_test_initvt(krb5_context context, int maj_ver, int min_ver,
                                                  krb5_plugin_vtable vtable)
{
    // Refused before the cast, since the vtable's layout belongs to the major version.
    if (maj_ver != 1) return KRB5_PLUGIN_VER_NOTSUPP;
    auto vt = reinterpret_cast<krb5_kdcpreauth_vtable>(vtable);
    vt->name = "test";
    vt->pa_type_list = test_pa_types;
    vt->edata = test_edata;
    vt->verify = test_verify;
    vt->return_padata = test_return;
    return 0;
}
