// Fuzz target: one conversation of the test pre-authentication mechanism, both halves driven
// through the vtables their initvt entry points fill, with a real Kerberos context and keys
// from the library. The KDC's callbacks are a small principal record kept here; the client's
// reply key is one fixed key that the KDC half also holds.
//
// The input is a script of records: an operation byte, a length byte, then that many bytes.
// Operations: 0 the client processes KDC padata of those bytes (none: the optimistic pass);
// 1 the KDC half builds its method data (bit 0 of the first byte: without the client's key)
// and the client processes it; 2 the client's try-again (error number from the first byte,
// 14 when even; padata elements split at '|'); 3 a client option; 4 a new request; 5 a
// principal string attribute of the KDC's record; 6 the KDC verifies those bytes as the
// client's answer; 7 the KDC's cookie is set to those bytes (none: removed); 8 the reply-key
// check. What each call prints, returns and leaves in the KDC's record is checked against
// what the mechanism promises.
#include "../../common.h"

#include "testkit/fuzz_check.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// The globals down to the pipe are set up once in LLVMFuzzerInitialize and shared by all inputs,
// while client_state and kdc_record are built afresh for each input. The loop in
// LLVMFuzzerTestOneInput hands a record to one of the helpers below, which calls the module
// through cl or kdc and compares the outcome with a model kept in those two structs. A helper that
// changes the record's key or standard output has to put it back, or later records are judged
// against the wrong model.
krb5_context ctx;
krb5_keyblock client_key;
// Has the enctype and length of client_key and differs in its bytes alone, so telling the two
// apart takes a comparison of the contents.
krb5_keyblock other_key;
krb5_clpreauth_vtable_st cl;
krb5_kdcpreauth_vtable_st kdc;
int printed_pipe[2];

// ---- the KDC's principal record and callbacks ----

struct kdc_record {
    std::map<std::string, std::string> strings;
    // Copies handed out by kdc_get_string and not yet given back through kdc_free_string. It must
    // be 0 again whenever a KDC call has finished.
    int strings_out = 0;
    bool have_cookie = false;
    std::string cookie;
    // Null stands for a client whose key the KDC lacks. The helpers that set it to null restore
    // &client_key before they return.
    const krb5_keyblock *key = &client_key;
    std::vector<std::string> indicators;
};

// The rock is opaque to the module, so the harness passes the address of its own record in that
// type and casts it back here.
kdc_record *record_of(krb5_kdcpreauth_rock rock)
{
    return reinterpret_cast<kdc_record *>(rock);
}

krb5_error_code kdc_get_string(krb5_context, krb5_kdcpreauth_rock rock, const char *key, char **out)
{
    auto it = record_of(rock)->strings.find(key);
    *out = nullptr;
    // A missing attribute is not an error: the call succeeds and leaves the null set above. The
    // module has to test the pointer, not the return code.
    if (it == record_of(rock)->strings.end()) return 0;
    *out = strdup(it->second.c_str());
    FUZZ_CHECK(*out != nullptr);
    record_of(rock)->strings_out++;
    return 0;
}

void kdc_free_string(krb5_context, krb5_kdcpreauth_rock rock, char *s)
{
    // Catches a release of null and a release with nothing outstanding, which a plain free would
    // let pass or report less clearly.
    FUZZ_CHECK(s != nullptr && record_of(rock)->strings_out > 0);
    record_of(rock)->strings_out--;
    free(s);
}

const krb5_keyblock *kdc_client_keyblock(krb5_context, krb5_kdcpreauth_rock rock)
{
    return record_of(rock)->key;
}

krb5_error_code kdc_add_indicator(krb5_context, krb5_kdcpreauth_rock rock, const char *indicator)
{
    record_of(rock)->indicators.emplace_back(indicator);
    return 0;
}

krb5_boolean kdc_get_cookie(krb5_context, krb5_kdcpreauth_rock rock, krb5_preauthtype type, krb5_data *out)
{
    kdc_record *r = record_of(rock);
    if (type != test_pa_type || !r->have_cookie) return FALSE;
    // The cookie is lent, not copied: out points into the record's string and holds until that
    // string is next assigned.
    out->length = static_cast<unsigned int>(r->cookie.size());
    out->data = r->cookie.data();
    return TRUE;
}

krb5_error_code kdc_set_cookie(krb5_context, krb5_kdcpreauth_rock rock, krb5_preauthtype type,
                               const krb5_data *data)
{
    FUZZ_CHECK(type == test_pa_type);
    record_of(rock)->have_cookie = true;
    record_of(rock)->cookie.assign(data->data, data->length);
    return 0;
}

krb5_kdcpreauth_callbacks_st kdc_callbacks()
{
    // Slots not assigned below stay null, so a module that began to use another callback would
    // crash here until the table gains it.
    krb5_kdcpreauth_callbacks_st cb{};
    cb.vers = 6;
    cb.get_string = kdc_get_string;
    cb.free_string = kdc_free_string;
    cb.client_keyblock = kdc_client_keyblock;
    cb.add_auth_indicator = kdc_add_indicator;
    cb.get_cookie = kdc_get_cookie;
    cb.set_cookie = kdc_set_cookie;
    return cb;
}

void free_pa(krb5_pa_data *pa)
{
    if (pa == nullptr) return;
    free(pa->contents);
    free(pa);
}

std::string contents_of(const krb5_pa_data *pa)
{
    // The buffer must exist even when the length is 0, as in the client's reply when no indicators
    // were set.
    FUZZ_CHECK(pa->pa_type == test_pa_type && pa->contents != nullptr);
    return {reinterpret_cast<const char *>(pa->contents), pa->length};
}

// A padata list as the library frees it: one element of the module's type and the end.
std::string take_list(krb5_pa_data **list)
{
    // Checks the shape before touching it: a single element followed by the null that ends the
    // list. The element, its contents and the array are separate allocations, and all three are
    // released here.
    FUZZ_CHECK(list != nullptr && list[0] != nullptr && list[1] == nullptr);
    std::string text = contents_of(list[0]);
    free_pa(list[0]);
    free(list);
    return text;
}

// ---- the client's side ----

krb5_error_code client_get_as_key(krb5_context, krb5_clpreauth_rock, krb5_keyblock **keyblock)
{
    *keyblock = &client_key;
    return 0;
}

// A model of what the module should remember. The indicators and fail flags follow the options and
// last for the whole input; second_round_trip belongs to the request and is reset by operation 4.
struct client_state {
    krb5_clpreauth_moddata md = nullptr;
    krb5_clpreauth_modreq req = nullptr;
    krb5_clpreauth_callbacks_st cb{};
    bool second_round_trip = false;
    std::string indicators;
    bool fail_optimistic = false, fail_2rt = false, fail_tryagain = false;
};

// Runs one call of the module with its standard output caught.
template <typename Call> std::string printed_by(Call call)
{
    // Text already buffered by stdio must leave before descriptor 1 is redirected, or it would
    // land in the pipe and be taken for the module's output.
    fflush(stdout);
    int saved = dup(1);
    FUZZ_CHECK(saved != -1 && dup2(printed_pipe[1], 1) != -1);
    call();
    // Without this second flush the module's text could still sit in the stdio buffer when
    // descriptor 1 is restored, and the pipe would look empty.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buf[4096];
    // The pipe's write end stays open, so end of file never comes. The loop ends when the
    // non-blocking read finds the pipe empty and returns -1. Nothing reads while the call runs, so
    // its output has to fit into the pipe; records of at most 255 bytes keep it small.
    for (ssize_t n; (n = read(printed_pipe[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

std::string up_to_nul(const std::string &text)
{
    // Without a NUL, find gives npos and substr returns the whole text. With one, "ab\0cd" becomes
    // "ab", which is what printing as a C string would show.
    return text.substr(0, text.find('\0'));
}

// What the client does with one padata element of the KDC; decrypted: the text the KDC
// encrypted, when it is known.
void client_process(client_state &c, const std::string &data, const std::string *decrypted)
{
    krb5_pa_data pa{};
    pa.magic = KV5M_PA_DATA;
    pa.pa_type = test_pa_type;
    pa.length = static_cast<unsigned int>(data.size());
    pa.contents = reinterpret_cast<krb5_octet *>(const_cast<char *>(data.data()));
    krb5_pa_data **out = nullptr;
    krb5_error_code ret = 0;
    std::string printed = printed_by([&] {
        ret = cl.process(ctx, c.md, c.req, nullptr, &c.cb, nullptr, nullptr, nullptr, nullptr, &pa, nullptr,
                         nullptr, &out);
    });
    // Success and a reply list go together: a list returned with an error would be leaked, and a
    // success without one would leave nothing to send.
    FUZZ_CHECK((ret == 0) == (out != nullptr));
    // The optimistic pass returns before second_round_trip is set, so the next non-empty padata
    // still counts as the first round trip.
    if (data.empty()) {
        FUZZ_CHECK(printed.empty());
        FUZZ_CHECK(ret == (c.fail_optimistic ? KRB5_PREAUTH_FAILED : 0));
        if (ret == 0) FUZZ_CHECK(take_list(out) == "optimistic");
        return;
    }
    // The order of these branches matters. Once a round trip has succeeded, the module prints
    // whatever arrives, even "no key" or ciphertext, so this test must precede the others.
    if (c.second_round_trip) {
        FUZZ_CHECK(printed == "2rt: " + up_to_nul(data) + "\n");
        FUZZ_CHECK(ret == (c.fail_2rt ? KRB5_PREAUTH_FAILED : 0));
    } else if (data == "no key") {
        FUZZ_CHECK(printed == "no key\n" && ret == 0);
    } else if (decrypted != nullptr) {
        // The element came from the KDC half with the shared key, so decryption has to succeed and
        // give back the attribute's text.
        FUZZ_CHECK(ret == 0 && printed == *decrypted + "\n");
    } else if (ret != 0) {
        // Arbitrary bytes are expected to fail decryption, and a failure may not print part of a
        // result. If they do decrypt, the text is unknown here and only the reply is checked.
        FUZZ_CHECK(printed.empty());
    }
    if (ret == 0) {
        FUZZ_CHECK(take_list(out) == c.indicators);
        c.second_round_trip = true;
    }
}

void client_tryagain(client_state &c, const std::string &data)
{
    // An odd first byte is used as the error number itself, so it can never be 14. For example,
    // 0x18 is even and gives 14, while 0x19 gives 25.
    const krb5_ui_4 number = data.empty() || (data[0] & 1) == 0 ? 14 : static_cast<unsigned char>(data[0]);
    std::vector<std::string> texts;
    // The first byte was spent on the error number, so the texts start at 1. Empty pieces are
    // kept: after that byte, "a||b" gives "a", "" and "b". Input without a bar gives one text,
    // possibly empty.
    for (size_t pos = data.empty() ? 0 : 1;;) {
        size_t bar = data.find('|', pos);
        texts.push_back(data.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    // Sized in full before any address is taken, since list stores pointers into this vector and
    // growth would leave them dangling. The extra slot is for the foreign element.
    std::vector<krb5_pa_data> elements(texts.size() + 1);
    std::vector<krb5_pa_data *> list;
    // Another mechanism's element comes first; it is not the module's to print.
    elements[0].pa_type = 2;
    elements[0].contents = reinterpret_cast<krb5_octet *>(const_cast<char *>("other"));
    elements[0].length = 5;
    list.push_back(&elements[0]);
    std::string expected;
    for (size_t i = 0; i < texts.size(); i++) {
        elements[i + 1].pa_type = test_pa_type;
        elements[i + 1].length = static_cast<unsigned int>(texts[i].size());
        elements[i + 1].contents = reinterpret_cast<krb5_octet *>(texts[i].data());
        list.push_back(&elements[i + 1]);
        // One line for each of the module's elements, in list order; the foreign element adds
        // nothing, so printing it would break the comparison.
        expected += "tryagain: " + up_to_nul(texts[i]) + "\n";
    }
    list.push_back(nullptr);

    krb5_error err{};
    err.magic = KV5M_ERROR;
    err.error = number;
    krb5_pa_data **out = nullptr;
    krb5_error_code ret = 0;
    std::string printed = printed_by([&] {
        ret = cl.tryagain(ctx, c.md, c.req, nullptr, &c.cb, nullptr, nullptr, nullptr, nullptr, test_pa_type,
                          &err, list.data(), nullptr, nullptr, &out);
    });
    // Both refusals must come before any output or allocation, so a half-printed list counts as an
    // error too.
    if (c.fail_tryagain || number != 14) {
        FUZZ_CHECK(ret == KRB5_PREAUTH_FAILED && out == nullptr && printed.empty());
        return;
    }
    FUZZ_CHECK(ret == 0 && printed == expected);
    FUZZ_CHECK(take_list(out) == "tryagain");
}

void client_option(client_state &c, const std::string &data)
{
    static const char *const names[] = {"indicators", "fail_optimistic", "fail_2rt", "fail_tryagain", "other"};
    // The first byte picks the name modulo 5, so 7 gives "fail_2rt". The name "other" is one the
    // module doesn't know and must still accept with 0.
    const char *name = names[data.empty() ? 0 : static_cast<unsigned char>(data[0]) % 5];
    std::string value = data.size() > 1 ? up_to_nul(data.substr(1)) : "";
    // With no bytes after the first, the option is passed with a null value, which the module must
    // tolerate for every name.
    FUZZ_CHECK(cl.gic_opts(ctx, c.md, nullptr, name, data.size() > 1 ? value.c_str() : nullptr) == 0);
    std::string_view set = name;
    if (set == "indicators") c.indicators = data.size() > 1 ? value : "";
    // The fail options take effect whatever their value, and nothing turns them off again for the
    // rest of the input.
    if (set == "fail_optimistic") c.fail_optimistic = true;
    if (set == "fail_2rt") c.fail_2rt = true;
    if (set == "fail_tryagain") c.fail_tryagain = true;
}

// ---- the KDC's side ----

struct edata_answer {
    int responses = 0;
    // Starts as a code that isn't success, so a missing response cannot pass for one.
    krb5_error_code code = -1;
    krb5_pa_data *pa = nullptr;
};

void edata_respond(void *arg, krb5_error_code code, krb5_pa_data *pa)
{
    auto *a = static_cast<edata_answer *>(arg);
    a->responses++;
    a->code = code;
    a->pa = pa;
}

void method_data(kdc_record &r, client_state &c, const std::string &data)
{
    r.key = !data.empty() && (data[0] & 1) ? nullptr : &client_key;
    krb5_kdcpreauth_callbacks_st cb = kdc_callbacks();
    edata_answer answer;
    kdc.edata(ctx, nullptr, &cb, reinterpret_cast<krb5_kdcpreauth_rock>(&r), nullptr, test_pa_type,
              edata_respond, &answer);
    // The module must respond exactly once and before edata returns, because answer lives on this
    // stack frame.
    FUZZ_CHECK(answer.responses == 1 && answer.code == 0 && answer.pa != nullptr);
    FUZZ_CHECK(r.strings_out == 0);
    // The cookie is set even when the key is missing, since it marks that method data went out and
    // lets a later answer be verified.
    FUZZ_CHECK(r.have_cookie && r.cookie == "method-data");
    std::string element = contents_of(answer.pa);
    free_pa(answer.pa);
    if (r.key == nullptr) {
        FUZZ_CHECK(element == "no key");
        client_process(c, element, nullptr);
    } else {
        auto it = r.strings.find("teststring");
        // What the module should have encrypted: the attribute, or the fixed text "no attr" when
        // the record has none.
        std::string plain = it == r.strings.end() ? "no attr" : up_to_nul(it->second);
        // After a successful round trip the client prints the element undecrypted, so the
        // plaintext is no longer what to expect.
        client_process(c, element, c.second_round_trip ? nullptr : &plain);
    }
    r.key = &client_key;
}

struct verify_answer {
    // Lets verify_respond read the attribute count at the moment of the response, since its
    // argument is this struct and not the record.
    const kdc_record *record = nullptr;
    int responses = 0;
    krb5_error_code code = -1;
    int strings_out = -1; // attributes the module still held when it responded
    std::vector<std::string> e_data;
};

void verify_respond(void *arg, krb5_error_code code, krb5_kdcpreauth_modreq, krb5_pa_data **e_data,
                    krb5_authdata **authz)
{
    auto *a = static_cast<verify_answer *>(arg);
    FUZZ_CHECK(authz == nullptr);
    a->responses++;
    a->code = code;
    a->strings_out = a->record->strings_out;
    // The list now belongs to the responder, which frees each element and then the array. Null
    // means no e-data, and free accepts it.
    for (krb5_pa_data **pa = e_data; pa != nullptr && *pa != nullptr; pa++) {
        a->e_data.push_back(contents_of(*pa));
        free_pa(*pa);
    }
    free(e_data);
}

std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> words;
    std::string plain = up_to_nul(text);
    // Runs of spaces give no empty words. For " a  b " the scan finds empty spans at 0 and 3, "a"
    // at 1 and "b" at 4, then stops when pos reaches 6.
    for (size_t pos = 0; pos < plain.size();) {
        size_t end = plain.find(' ', pos);
        if (end == std::string::npos) end = plain.size();
        if (end > pos) words.push_back(plain.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

void kdc_verify(kdc_record &r, const std::string &data)
{
    krb5_kdcpreauth_callbacks_st cb = kdc_callbacks();
    krb5_pa_data pa{};
    pa.magic = KV5M_PA_DATA;
    pa.pa_type = test_pa_type;
    pa.length = static_cast<unsigned int>(data.size());
    pa.contents = reinterpret_cast<krb5_octet *>(const_cast<char *>(data.data()));
    // Zeroed for every call, so a pre-authentication flag found afterwards was set by this
    // verification.
    krb5_enc_tkt_part ticket{};
    krb5_kdc_req request{};
    verify_answer answer;
    answer.record = &r;
    // The record outlives the call, so indicators from an earlier answer would otherwise be
    // counted as this one's.
    r.indicators.clear();
    kdc.verify(ctx, nullptr, &request, &ticket, &pa, &cb, reinterpret_cast<krb5_kdcpreauth_rock>(&r), nullptr,
               verify_respond, &answer);
    // No attribute may still be held at the response or after it: the real host may end the
    // request as soon as it is answered.
    FUZZ_CHECK(answer.responses == 1 && answer.strings_out == 0 && r.strings_out == 0);
    FUZZ_CHECK(((ticket.flags & TKT_FLG_PRE_AUTH) != 0) == (answer.code == 0));
    if (answer.code == 0) {
        // The answer's words, or none when it answered a try-again.
        FUZZ_CHECK(r.indicators == words_of(data) || (r.indicators.empty() && data == "tryagain"));
    } else {
        // A refused answer must leave no indicator behind, even if some words had already been
        // read.
        FUZZ_CHECK(r.indicators.empty());
    }
    if (!answer.e_data.empty()) {
        FUZZ_CHECK(answer.e_data.size() == 1);
        const char *source =
            answer.code == KRB5KDC_ERR_ETYPE_NOSUPP ? "err"
            : answer.code == KRB5KDC_ERR_MORE_PREAUTH_DATA_REQUIRED ? "2rt"
                                                                     : nullptr;
        // E-data is allowed with just these two codes and must repeat the attribute that caused
        // it. The count test comes before operator[], which would otherwise insert a missing name.
        FUZZ_CHECK(source != nullptr && r.strings.count(source) == 1 && answer.e_data[0] == r.strings[source]);
    }
}

void reply_key_check(kdc_record &r, const std::string &data)
{
    krb5_kdcpreauth_callbacks_st cb = kdc_callbacks();
    const int choice = data.empty() ? 0 : static_cast<unsigned char>(data[0]) % 3;
    r.key = choice == 2 ? nullptr : &client_key;
    // A second struct with the same contents pointer. A module that compared the addresses of the
    // keyblocks would wrongly refuse it.
    krb5_keyblock copy = client_key;
    krb5_keyblock *encrypting = choice == 1 ? &other_key : &copy;
    krb5_pa_data *send = nullptr;
    krb5_error_code ret = kdc.return_padata(ctx, nullptr, nullptr, nullptr, nullptr, encrypting, &send, &cb,
                                            reinterpret_cast<krb5_kdcpreauth_rock>(&r), nullptr, nullptr);
    FUZZ_CHECK(send == nullptr);
    // Choice 0 offers the matching key and choice 2 removes the KDC's key, leaving nothing to
    // compare with; both are accepted. Choice 1 offers the wrong key and must be refused.
    FUZZ_CHECK(ret == (choice == 1 ? KRB5KDC_ERR_PREAUTH_FAILED : 0));
    r.key = &client_key;
}

void set_string(kdc_record &r, const std::string &data)
{
    static const char *const names[] = {"teststring", "err", "2rt", "fail2rt", "failopt"};
    const char *name = names[data.empty() ? 0 : static_cast<unsigned char>(data[0]) % 5];
    // A record with no value removes the attribute, so a script can also undo what it set. An
    // empty one removes "teststring".
    if (data.size() <= 1) {
        r.strings.erase(name);
    } else {
        // Cut at the first NUL because kdc_get_string hands out C strings; otherwise the e-data
        // check would compare against bytes the module never saw.
        r.strings[name] = up_to_nul(data.substr(1));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The library's own configuration is none of this program's business.
    setenv("KRB5_CONFIG", "/dev/null", 1);
    FUZZ_CHECK(krb5_init_context(&ctx) == 0);
    // Fixed keys: an input must get the same verdict on every run.
    static krb5_octet key_bytes[2][32];
    memset(key_bytes[0], 0x11, sizeof key_bytes[0]);
    memset(key_bytes[1], 0x22, sizeof key_bytes[1]);
    client_key = {KV5M_KEYBLOCK, ENCTYPE_AES256_CTS_HMAC_SHA1_96, sizeof key_bytes[0], key_bytes[0]};
    other_key = {KV5M_KEYBLOCK, ENCTYPE_AES256_CTS_HMAC_SHA1_96, sizeof key_bytes[1], key_bytes[1]};
    FUZZ_CHECK(clpreauth_test_initvt(ctx, 1, 1, reinterpret_cast<krb5_plugin_vtable>(&cl)) == 0);
    FUZZ_CHECK(kdcpreauth_test_initvt(ctx, 1, 2, reinterpret_cast<krb5_plugin_vtable>(&kdc)) == 0);
    FUZZ_CHECK(pipe2(printed_pipe, O_CLOEXEC) == 0);
    FUZZ_CHECK(fcntl(printed_pipe[0], F_SETFL, O_NONBLOCK) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    client_state c;
    c.cb.vers = 1;
    c.cb.get_as_key = client_get_as_key;
    FUZZ_CHECK(cl.init(ctx, &c.md) == 0);
    cl.request_init(ctx, c.md, &c.req);
    kdc_record r;

    // A lone trailing byte ends the script, and a length beyond the input is clamped to what is
    // left. The bytes 05 03 00 'h' 'i' 01 00 set "teststring" to "hi", then run method data with
    // the key, so the client must print "hi".
    for (size_t pos = 0; pos + 2 <= size;) {
        const unsigned op = data[pos] % 9;
        const size_t len = std::min<size_t>(data[pos + 1], size - pos - 2);
        const std::string bytes(reinterpret_cast<const char *>(data + pos + 2), len);
        pos += 2 + len;
        switch (op) {
        case 0:
            client_process(c, bytes, nullptr);
            break;
        case 1:
            method_data(r, c, bytes);
            break;
        case 2:
            client_tryagain(c, bytes);
            break;
        case 3:
            client_option(c, bytes);
            break;
        case 4:
            // The old request state is released before its pointer is overwritten. The module data
            // stays, so options set earlier still apply.
            cl.request_fini(ctx, c.md, c.req);
            cl.request_init(ctx, c.md, &c.req);
            c.second_round_trip = false;
            break;
        case 5:
            set_string(r, bytes);
            break;
        case 6:
            kdc_verify(r, bytes);
            break;
        case 7:
            r.have_cookie = !bytes.empty();
            r.cookie = bytes;
            break;
        case 8:
            reply_key_check(r, bytes);
            break;
        }
    }
    // The request goes first, since its release still takes the module data that fini frees.
    cl.request_fini(ctx, c.md, c.req);
    cl.fini(ctx, c.md);
    return 0;
}
