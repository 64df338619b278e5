// The module loaded the way the Kerberos libraries load it (dlopen, then the initvt entry
// points), with the host's callback tables stood in where a real KDC or client cannot be steered
// into a path: foreign cookies, another reply key, messages the library would replace.
#include <gtest/gtest.h>

extern "C" {
#include <krb5/clpreauth_plugin.h>
#include <krb5/kdcpreauth_plugin.h>
#include <krb5/krb5.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "testkit/command.h"

namespace
{

using initvt_fn = krb5_error_code (*)(krb5_context, int, int, krb5_plugin_vtable);

// Owns one dlopen handle. RTLD_NOW makes an unresolved symbol fail here, where the tests can
// report dlerror, instead of at the first call. Function pointers obtained through entry die with
// the object.
struct loaded_module {
    void *handle = dlopen(TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ~loaded_module()
    {
        if (handle != nullptr) dlclose(handle);
    }
    // Gives null when the module has no such symbol, so callers that can't rely on the name check
    // the result first.
    initvt_fn entry(const char *name) const { return reinterpret_cast<initvt_fn>(dlsym(handle, name)); }
};

// Its exports are checked with every shipped module's (tests/exports).
TEST(Module, ShipsAsTestSoZero)
{
    // Reads the soname recorded in the file itself, as the file's name on disk may differ from it.
    std::string dynamic = testkit::command_output("readelf -d " TEST_MODULE);
    EXPECT_NE(dynamic.find("Library soname: [test.so.0]"), std::string::npos) << dynamic;
}

TEST(Module, RefusesEveryMajorVersionButOneAndLeavesTheTableAlone)
{
    loaded_module module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    for (const char *entry : {"clpreauth_test_initvt", "kdcpreauth_test_initvt"}) {
        initvt_fn initvt = module.entry(entry);
        ASSERT_NE(initvt, nullptr) << entry;
        // The neighbours of the supported version and a negative one, so a test such as "at least
        // 1" or "at most 1" would be caught.
        for (int major : {0, 2, -1}) {
            unsigned char table[256], sentinel[256];
            // The table is larger than needed and filled with a fixed byte, so a write to any of
            // its 256 bytes shows up in the comparison below.
            memset(table, 0xa5, sizeof table);
            memset(sentinel, 0xa5, sizeof sentinel);
            // The context is null as well: a refusal must not depend on having one.
            EXPECT_EQ(initvt(nullptr, major, 1, reinterpret_cast<krb5_plugin_vtable>(table)),
                      KRB5_PLUGIN_VER_NOTSUPP)
                << entry << " " << major;
            EXPECT_EQ(memcmp(table, sentinel, sizeof table), 0) << entry << " " << major;
        }
    }
}

// Fill a table with a sentinel, so that slots the module must leave to the host stay visible.
template <typename T> T *sentinel_filled(std::vector<unsigned char> &storage)
{
    // The returned pointer refers to storage, so the caller keeps that vector alive and unresized
    // while using the table.
    storage.assign(sizeof(T), 0xa5);
    return reinterpret_cast<T *>(storage.data());
}

// A pointer slot still holding the sentinel bytes, whatever the pointer size.
const void *const untouched =
    reinterpret_cast<const void *>(static_cast<std::uintptr_t>(0xa5a5a5a5a5a5a5a5ULL));

TEST(Module, FillsTheClientAndKdcTablesOfVersionOne)
{
    loaded_module module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    std::vector<unsigned char> cl_storage, kdc_storage;
    auto *cl = sentinel_filled<krb5_clpreauth_vtable_st>(cl_storage);
    auto *kdc = sentinel_filled<krb5_kdcpreauth_vtable_st>(kdc_storage);
    // The minor versions differ: 1 for the client table, 2 for the KDC table. The fuzz target and
    // the fixtures below ask for the same pairs.
    ASSERT_EQ(module.entry("clpreauth_test_initvt")(nullptr, 1, 1, reinterpret_cast<krb5_plugin_vtable>(cl)),
              0);
    ASSERT_EQ(
        module.entry("kdcpreauth_test_initvt")(nullptr, 1, 2, reinterpret_cast<krb5_plugin_vtable>(kdc)), 0);

    EXPECT_STREQ(cl->name, "test");
    EXPECT_STREQ(kdc->name, "test");
    // Both halves must offer the same single type, and the 0 ends the list for the host that walks
    // it.
    for (krb5_preauthtype *types : {cl->pa_type_list, kdc->pa_type_list}) {
        EXPECT_EQ(types[0], -123);
        EXPECT_EQ(types[1], 0);
    }
    // These slots must keep the sentinel. An initvt that cleared the whole table first would fail
    // here, although the slots it does fill would be right.
    EXPECT_EQ(reinterpret_cast<const void *>(cl->enctype_list), untouched);
    EXPECT_EQ(reinterpret_cast<const void *>(cl->flags), untouched);
    EXPECT_EQ(reinterpret_cast<const void *>(cl->prep_questions), untouched);
    // Each slot needs both tests: null would mean it was cleared, and the sentinel that it was
    // never assigned.
    for (const void *fn :
         {reinterpret_cast<const void *>(cl->init), reinterpret_cast<const void *>(cl->fini),
          reinterpret_cast<const void *>(cl->request_init), reinterpret_cast<const void *>(cl->request_fini),
          reinterpret_cast<const void *>(cl->process), reinterpret_cast<const void *>(cl->tryagain),
          reinterpret_cast<const void *>(cl->gic_opts)})
        EXPECT_TRUE(fn != nullptr && fn != untouched);

    // The KDC half keeps no module data and no per-request data, so it leaves these hooks to the
    // host's defaults.
    EXPECT_EQ(reinterpret_cast<const void *>(kdc->init), untouched);
    EXPECT_EQ(reinterpret_cast<const void *>(kdc->fini), untouched);
    EXPECT_EQ(reinterpret_cast<const void *>(kdc->flags), untouched);
    EXPECT_EQ(reinterpret_cast<const void *>(kdc->free_modreq), untouched);
    EXPECT_EQ(reinterpret_cast<const void *>(kdc->loop), untouched);
    for (const void *fn :
         {reinterpret_cast<const void *>(kdc->edata), reinterpret_cast<const void *>(kdc->verify),
          reinterpret_cast<const void *>(kdc->return_padata)})
        EXPECT_TRUE(fn != nullptr && fn != untouched);
}

// ---- KDC side with a stand-in callback table ----

// What the KDC would know about one client, and what the module told it.
struct kdc_state {
    std::map<std::string, std::string> strings;
    // Goes below zero on a surplus release, so a comparison with 0 finds both a leak and a double
    // release.
    int strings_out = 0; // handed out and not yet released
    bool have_cookie = false;
    std::string cookie;
    // Null by default, which is a client without a key. Tests that need one point it at a key they
    // own.
    krb5_keyblock *key = nullptr;
    std::vector<std::string> indicators;
    // What the module answered through its respond function.
    bool responded = false;
    // The initial value equals success, so a test has to check responded before it trusts this
    // field.
    krb5_error_code code = 0;
    // Starts at -1 so that a response that never came can't look like one made with nothing held.
    int strings_out_at_respond = -1;
    std::vector<std::string> e_data;
};

kdc_state *state_of(krb5_kdcpreauth_rock rock)
{
    return reinterpret_cast<kdc_state *>(rock);
}

krb5_error_code stub_get_string(krb5_context, krb5_kdcpreauth_rock rock, const char *key, char **out)
{
    auto it = state_of(rock)->strings.find(key);
    *out = it == state_of(rock)->strings.end() ? nullptr : strdup(it->second.c_str());
    // Counts real copies alone; a missing attribute is reported as null with a 0 return and needs
    // no release.
    if (*out != nullptr) state_of(rock)->strings_out++;
    return 0;
}

void stub_free_string(krb5_context, krb5_kdcpreauth_rock rock, char *s)
{
    state_of(rock)->strings_out--;
    free(s);
}

const krb5_keyblock *stub_client_keyblock(krb5_context, krb5_kdcpreauth_rock rock)
{
    return state_of(rock)->key;
}

krb5_error_code stub_add_indicator(krb5_context, krb5_kdcpreauth_rock rock, const char *ind)
{
    state_of(rock)->indicators.emplace_back(ind);
    return 0;
}

krb5_boolean stub_get_cookie(krb5_context, krb5_kdcpreauth_rock rock, krb5_preauthtype type, krb5_data *out)
{
    kdc_state *s = state_of(rock);
    if (type != -123 || !s->have_cookie) return FALSE;
    // Points into the state's own string, so the module must neither free it nor use it after
    // setting a new cookie.
    out->length = static_cast<unsigned int>(s->cookie.size());
    out->data = s->cookie.data();
    return TRUE;
}

krb5_error_code stub_set_cookie(krb5_context, krb5_kdcpreauth_rock rock, krb5_preauthtype type,
                                const krb5_data *data)
{
    // A cookie stored under a foreign type is refused, so the cookie checks in the tests fail if
    // the module passes the wrong one.
    if (type != -123) return EINVAL;
    state_of(rock)->have_cookie = true;
    state_of(rock)->cookie.assign(data->data, data->length);
    return 0;
}

void verify_respond(void *arg, krb5_error_code code, krb5_kdcpreauth_modreq, krb5_pa_data **e_data,
                    krb5_authdata **)
{
    kdc_state *s = static_cast<kdc_state *>(arg);
    s->responded = true;
    s->code = code;
    s->strings_out_at_respond = s->strings_out;
    // Takes ownership of the list. Each element is copied into the state before it is freed, and a
    // null list leaves e_data empty.
    for (krb5_pa_data **pa = e_data; pa != nullptr && *pa != nullptr; pa++) {
        s->e_data.emplace_back(reinterpret_cast<char *>((*pa)->contents), (*pa)->length);
        free((*pa)->contents);
        free(*pa);
    }
    free(e_data);
}

// Loads the module for each test and wires its KDC table to the stubs. The module member is
// declared first and so destroyed last, which keeps the code behind vt mapped while the other
// members exist.
class KdcSide : public testing::Test
{
  protected:
    loaded_module module;
    krb5_context ctx = nullptr;
    krb5_kdcpreauth_vtable_st vt{};
    krb5_kdcpreauth_callbacks_st cb{};

    void SetUp() override
    {
        ASSERT_NE(module.handle, nullptr) << dlerror();
        ASSERT_EQ(krb5_init_context(&ctx), 0);
        ASSERT_EQ(
            module.entry("kdcpreauth_test_initvt")(ctx, 1, 2, reinterpret_cast<krb5_plugin_vtable>(&vt)), 0);
        // The version tells the module which slots it may use, so it has to stay in step with the
        // slots assigned below.
        cb.vers = 6;
        cb.get_string = stub_get_string;
        cb.free_string = stub_free_string;
        cb.client_keyblock = stub_client_keyblock;
        cb.add_auth_indicator = stub_add_indicator;
        cb.get_cookie = stub_get_cookie;
        cb.set_cookie = stub_set_cookie;
    }
    void TearDown() override { krb5_free_context(ctx); }

    void verify(kdc_state &s, const std::string &answer, krb5_flags *flags_out = nullptr)
    {
        krb5_pa_data pa{};
        pa.pa_type = -123;
        pa.length = static_cast<unsigned int>(answer.size());
        pa.contents = reinterpret_cast<krb5_octet *>(const_cast<char *>(answer.data()));
        // Starts at zero, so the flags copied out at the end are those this verification set.
        krb5_enc_tkt_part ticket{};
        krb5_kdc_req request{};
        // The state is passed twice, as the rock and as the respond argument. The response is
        // expected before verify returns, because pa, ticket and request live on this frame.
        vt.verify(ctx, nullptr, &request, &ticket, &pa, &cb, reinterpret_cast<krb5_kdcpreauth_rock>(&s),
                  nullptr, verify_respond, &s);
        if (flags_out != nullptr) *flags_out = ticket.flags;
    }
};

// One verification: what the KDC holds beforehand, the client's answer, and what must be seen
// afterwards. A null cookie means none is present, which is different from a cookie the module
// doesn't recognise.
struct verify_case {
    const char *behaviour;
    std::map<std::string, std::string> strings;
    const char *cookie; // nullptr: none yet
    const char *answer;
    krb5_error_code code;
    std::vector<std::string> e_data;
    std::vector<std::string> indicators;
    // Null means there must still be no cookie. A refused answer leaves the cookie as it was,
    // while a request for more data moves it on.
    const char *cookie_after;
};

// Found by GoogleTest through the argument's type; without it a failing case would be shown as raw
// bytes of the struct.
void PrintTo(const verify_case &c, std::ostream *os)
{
    *os << c.behaviour;
}

class Verify : public KdcSide, public testing::WithParamInterface<verify_case>
{
};

// The cookie is the conversation's state. None means an optimistic pass, "method-data" a first
// answer, "err" the answer to a try-again and "more" a second round trip. With "2rt" set, the
// answer "a" under "method-data" gives a request for more data and moves the cookie to "more"; the
// same answer under "more" then succeeds with indicator "a".
const verify_case verify_cases[] = {
    {"words split at runs of spaces give no empty indicator",
     {},
     "method-data",
     " a  b ",
     0,
     {},
     {"a", "b"},
     "method-data"},
    {"an empty answer gives no indicator", {}, "method-data", "", 0, {}, {}, "method-data"},
    {"an optimistic pass must carry the optimistic answer",
     {},
     nullptr,
     "a b",
     KRB5KDC_ERR_PREAUTH_FAILED,
     {},
     {},
     nullptr},
    {"a cookie the module never set is refused",
     {},
     "other",
     "a",
     KRB5KDC_ERR_PREAUTH_FAILED,
     {},
     {},
     "other"},
    {"the error attribute asks for a try-again with its text",
     {{"err", "boom"}},
     "method-data",
     "a",
     KRB5KDC_ERR_ETYPE_NOSUPP,
     {"boom"},
     {},
     "err"},
    {"the answer to the try-again succeeds without indicators",
     {{"err", "boom"}},
     "err",
     "tryagain",
     0,
     {},
     {},
     "err"},
    {"the second round trip is asked for with the attribute's text",
     {{"2rt", "more please"}},
     "method-data",
     "a",
     KRB5KDC_ERR_MORE_PREAUTH_DATA_REQUIRED,
     {"more please"},
     {},
     "more"},
    {"the second round trip gives the indicators", {{"2rt", "x"}}, "more", "a", 0, {}, {"a"}, "more"},
    {"a failing second round trip fails",
     {{"2rt", "x"}, {"fail2rt", "1"}},
     "more",
     "a",
     KRB5KDC_ERR_PREAUTH_FAILED,
     {},
     {},
     "more"},
    {"the optimistic refusal fails only the optimistic pass",
     {{"failopt", "1"}},
     nullptr,
     "optimistic",
     KRB5KDC_ERR_PREAUTH_FAILED,
     {},
     {},
     nullptr},
};

TEST_P(Verify, AnswersThroughTheRespondFunction)
{
    const verify_case &c = GetParam();
    kdc_state s;
    s.strings = c.strings;
    // An absent cookie is modelled by the flag, not by an empty string, since the two lead the
    // module down different paths.
    s.have_cookie = c.cookie != nullptr;
    if (c.cookie != nullptr) s.cookie = c.cookie;
    krb5_flags flags = 0;
    verify(s, c.answer, &flags);

    // Fatal, because the fields below hold just their initial values if no response came.
    ASSERT_TRUE(s.responded);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.strings_out_at_respond, 0) << "attributes still held when responding";
    EXPECT_EQ(s.e_data, c.e_data);
    EXPECT_EQ(s.indicators, c.indicators);
    // The ticket may be marked as pre-authenticated on success alone; a refusal or a request for
    // more data must leave the flag clear.
    EXPECT_EQ((flags & TKT_FLG_PRE_AUTH) != 0, c.code == 0);
    EXPECT_EQ(s.have_cookie, c.cookie_after != nullptr);
    if (c.cookie_after != nullptr) {
        EXPECT_EQ(s.cookie, c.cookie_after);
    }
}

INSTANTIATE_TEST_SUITE_P(Kdc, Verify, testing::ValuesIn(verify_cases),
                         [](const testing::TestParamInfo<verify_case> &info) {
                             // Parameter names may hold only letters, digits and underscores, so
                             // the behaviour text can't serve. The first row becomes "case0".
                             return "case" + std::to_string(info.index);
                         });

struct edata_result {
    bool responded = false;
    // Not success at the start, so the result can't look good by default.
    krb5_error_code code = -1;
    std::string element;
};

void edata_respond(void *arg, krb5_error_code code, krb5_pa_data *pa)
{
    auto *r = static_cast<edata_result *>(arg);
    r->responded = true;
    r->code = code;
    if (pa != nullptr) {
        EXPECT_EQ(pa->pa_type, -123);
        // Copied with the explicit length, as padata contents need not end in a NUL.
        r->element.assign(reinterpret_cast<char *>(pa->contents), pa->length);
        free(pa->contents);
        free(pa);
    }
}

TEST_F(KdcSide, MethodDataWithoutAClientKeySaysSo)
{
    kdc_state s;
    // The attribute is set on purpose: without a key it cannot be encrypted, so the reply must be
    // "no key" and not this text.
    s.strings["teststring"] = "secret words";
    edata_result r;
    vt.edata(ctx, nullptr, &cb, reinterpret_cast<krb5_kdcpreauth_rock>(&s), nullptr, -123, edata_respond, &r);
    ASSERT_TRUE(r.responded);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.element, "no key");
    // The conversation moves on even without a key, so the client's next answer can still be
    // verified.
    EXPECT_EQ(s.cookie, "method-data");
    EXPECT_EQ(s.strings_out, 0);
}

// Tries three situations in turn on one state: no key held, an equal key in another struct, and a
// different key. The first uses the foreign key, so it passes because nothing is held and not
// because the keys match.
TEST_F(KdcSide, ReturnAcceptsOnlyTheKeyItHolds)
{
    krb5_keyblock held_key{}, other_key{};
    ASSERT_EQ(krb5_c_make_random_key(ctx, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &held_key), 0);
    ASSERT_EQ(krb5_c_make_random_key(ctx, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &other_key), 0);
    krb5_keyblock *held = &held_key, *other = &other_key;
    kdc_state s;
    auto rock = reinterpret_cast<krb5_kdcpreauth_rock>(&s);
    krb5_pa_data *send = nullptr;
    // Copies the struct but shares the key bytes, so comparing keyblock addresses would fail where
    // comparing contents succeeds. As the bytes are shared, only held and other are freed at the
    // end.
    krb5_keyblock copy = *held;

    // No key held: nothing to compare against.
    EXPECT_EQ(
        vt.return_padata(ctx, nullptr, nullptr, nullptr, nullptr, other, &send, &cb, rock, nullptr, nullptr),
        0);
    s.key = held;
    EXPECT_EQ(
        vt.return_padata(ctx, nullptr, nullptr, nullptr, nullptr, &copy, &send, &cb, rock, nullptr, nullptr),
        0);
    // Another key is refused rather than aborting the KDC.
    EXPECT_EQ(
        vt.return_padata(ctx, nullptr, nullptr, nullptr, nullptr, other, &send, &cb, rock, nullptr, nullptr),
        KRB5KDC_ERR_PREAUTH_FAILED);
    // The module has no padata of its own to add to the reply, whether it accepts or refuses.
    EXPECT_EQ(send, nullptr);
    krb5_free_keyblock_contents(ctx, held);
    krb5_free_keyblock_contents(ctx, other);
}

// ---- Client side: the texts the library would replace with its own ----

class ClientSide : public testing::Test
{
  protected:
    loaded_module module;
    krb5_context ctx = nullptr;
    krb5_clpreauth_vtable_st vt{};
    krb5_clpreauth_moddata md = nullptr;
    krb5_clpreauth_modreq req = nullptr;

    void SetUp() override
    {
        ASSERT_NE(module.handle, nullptr) << dlerror();
        ASSERT_EQ(krb5_init_context(&ctx), 0);
        ASSERT_EQ(module.entry("clpreauth_test_initvt")(ctx, 1, 1, reinterpret_cast<krb5_plugin_vtable>(&vt)),
                  0);
        // Module data comes first because request_init takes it. TearDown goes the other way
        // round: request, module data, then the context both were made with.
        ASSERT_EQ(vt.init(ctx, &md), 0);
        vt.request_init(ctx, md, &req);
    }
    void TearDown() override
    {
        vt.request_fini(ctx, md, req);
        vt.fini(ctx, md);
        krb5_free_context(ctx);
    }

    std::string message(krb5_error_code code)
    {
        const char *m = krb5_get_error_message(ctx, code);
        // Copied before the release, since the text belongs to the library until then.
        std::string out = m;
        krb5_free_error_message(ctx, m);
        return out;
    }

    krb5_error_code process(const std::string &data, std::string *reply)
    {
        krb5_pa_data pa{};
        pa.pa_type = -123;
        pa.length = static_cast<unsigned int>(data.size());
        pa.contents = reinterpret_cast<krb5_octet *>(const_cast<char *>(data.data()));
        krb5_pa_data **out = nullptr;
        // The callback table and the rock are null, so this helper suits only calls that never
        // reach for a callback. Data the module would have to decrypt needs a table with
        // get_as_key, as in the fuzz target.
        krb5_error_code ret = vt.process(ctx, md, req, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &pa, nullptr, nullptr, &out);
        take(out, reply);
        return ret;
    }

    krb5_error_code tryagain(krb5_ui_4 error_number, krb5_pa_data **padata, std::string *reply)
    {
        krb5_error err{};
        // Only the error number is filled in; the remaining fields are zero.
        err.error = error_number;
        krb5_pa_data **out = nullptr;
        krb5_error_code ret = vt.tryagain(ctx, md, req, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          -123, &err, padata, nullptr, nullptr, &out);
        take(out, reply);
        return ret;
    }

    static void take(krb5_pa_data **out, std::string *reply)
    {
        // Cleared first, so after a failed call the reply is empty and not the text of an earlier
        // one.
        reply->clear();
        if (out == nullptr) return;
        EXPECT_NE(out[0], nullptr);
        EXPECT_EQ(out[1], nullptr);
        EXPECT_EQ(out[0]->pa_type, -123);
        reply->assign(reinterpret_cast<char *>(out[0]->contents), out[0]->length);
        // Frees up to the terminating null even if the checks above found more than one element,
        // so a wrong count doesn't also leak.
        for (krb5_pa_data **pa = out; *pa != nullptr; pa++) {
            free((*pa)->contents);
            free(*pa);
        }
        free(out);
    }
};

TEST_F(ClientSide, InducedFailuresCarryTheirMessages)
{
    std::string reply;
    EXPECT_EQ(process("", &reply), 0);
    EXPECT_EQ(reply, "optimistic");

    // One option gets a null value and the other a string: the name alone switches the failure on.
    EXPECT_EQ(vt.gic_opts(ctx, md, nullptr, "fail_optimistic", nullptr), 0);
    EXPECT_EQ(vt.gic_opts(ctx, md, nullptr, "fail_tryagain", ""), 0);
    EXPECT_EQ(process("", &reply), KRB5_PREAUTH_FAILED);
    // Both failures return the same code, so the text is what tells them apart. It has to be read
    // right after its call, because the next failure replaces the message stored for that code in
    // the context.
    EXPECT_EQ(message(KRB5_PREAUTH_FAILED), "induced optimistic fail");
    EXPECT_EQ(reply, "");
    EXPECT_EQ(tryagain(14, nullptr, &reply), KRB5_PREAUTH_FAILED);
    EXPECT_EQ(message(KRB5_PREAUTH_FAILED), "induced tryagain fail");
    EXPECT_EQ(reply, "");
}

TEST_F(ClientSide, TriesAgainOnlyAfterErrorFourteenPrintingItsOwnElements)
{
    krb5_pa_data other{}, first{}, second{};
    // An element of another type at the head of the list. Its text must not be printed, and it
    // must not end the search for the module's own elements.
    other.pa_type = 2;
    other.contents = reinterpret_cast<krb5_octet *>(const_cast<char *>("skip"));
    other.length = 4;
    first.pa_type = -123;
    first.contents = reinterpret_cast<krb5_octet *>(const_cast<char *>("one"));
    first.length = 3;
    second.pa_type = -123;
    second.contents = reinterpret_cast<krb5_octet *>(const_cast<char *>("two words"));
    // The lengths leave out the terminating NUL, as padata on the wire has none.
    second.length = 9;
    krb5_pa_data *list[] = {&other, &first, &second, nullptr};

    std::string reply;
    // The same list with a different error number must be refused, which shows that the number
    // decides and not the padata.
    EXPECT_EQ(tryagain(24, list, &reply), KRB5_PREAUTH_FAILED);
    EXPECT_EQ(reply, "");

    char name[] = "/tmp/krb5-test-out.XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // Flushes on both sides of the call keep earlier output out of the file and get the module's
    // text into it before descriptor 1 is restored.
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    krb5_error_code ret = tryagain(14, list, &reply);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    // Opened by name, so reading starts at the beginning and not at the offset where the writes
    // ended. The file is removed once its text is in memory.
    std::ifstream in(name);
    std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(name);

    // These checks wait until standard output is restored, so a failure report goes to the
    // terminal and not into the temporary file.
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(reply, "tryagain");
    EXPECT_EQ(printed, "tryagain: one\ntryagain: two words\n");
}

} // namespace
