// Wraps 10,000 APDUs of 200 data bytes under CWA 14890 and under the GlobalPlatform channel
// at level 3, and does the same DES work with OpenSSL EVP calls alone, then prints the ratio.
// Single DES for the EVP side comes from OpenSSL's legacy provider, so both sides do equal work.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "sm-cwa14890.h"
#include "sm-global-platform.h"
#include "../console.h"
#include "../summary.h"

namespace
{

// Measures what secure messaging costs beyond its bare DES work. Each scheme has a pair of
// benchmarks, one calling the module's wrapping function and one issuing the matching EVP calls on
// buffers of the same padded sizes. main loads the providers, fetches the ciphers and fills the
// shared payload and keys before any benchmark runs. The reporter then hands the times back to
// main, which divides them per scheme.
constexpr int apdus = 10000;
constexpr size_t data_len = 200;

// Filled with random bytes once in main and only read afterwards, so both sides of a pair work on
// the same data and keys.
u8 payload[data_len];
u8 key_enc[16], key_mac[16];

// The member initialisers fetch as the object is built, so the providers must be loaded before one
// is constructed. A cipher that cannot be fetched is left null.
struct evp_ciphers {
    EVP_CIPHER *tdes_cbc = EVP_CIPHER_fetch(nullptr, "DES-EDE-CBC", nullptr);
    EVP_CIPHER *des_cbc = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    EVP_CIPHER *tdes_ecb = EVP_CIPHER_fetch(nullptr, "DES-EDE-ECB", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
};
// Points at a local of main and is null until main sets it, so the EVP benchmarks can run only
// from within main.
evp_ciphers *evp;

// One CBC pass with key set-up, as the module does per call; out receives the ciphertext.
void evp_cbc(const EVP_CIPHER *cipher, const u8 *key, const u8 *iv, const u8 *in, size_t len, u8 *out)
{
    // With padding off, len must be a multiple of 8 and the output is exactly len bytes, all
    // delivered by the update, so no final call follows.
    int n = 0;
    EVP_EncryptInit_ex(evp->ctx, cipher, nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(evp->ctx, 0);
    EVP_EncryptUpdate(evp->ctx, out, &n, in, static_cast<int>(len));
}

void BM_cwa_cardmods(benchmark::State &state)
{
    sm_context sm{};
    memcpy(sm.session.cwa.session_enc, key_enc, 16);
    memcpy(sm.session.cwa.session_mac, key_mac, 16);
    remote_apdu r{};
    for (auto _ : state) {
        for (int i = 0; i < apdus; i++) {
            // The descriptor and its data are rebuilt for each APDU, so every wrap starts from the
            // same 200 plain bytes whatever the previous one left there. sm is set up once and
            // carries over.
            r.apdu = sc_apdu_t{};
            r.apdu.cse = SC_APDU_CASE_3;
            r.apdu.ins = 0xD6;
            memcpy(r.sbuf, payload, data_len);
            r.apdu.data = r.sbuf;
            r.apdu.data_room = sizeof r.sbuf;
            r.apdu.datalen = r.apdu.lc = data_len;
            sm_cwa_securize_apdu(nullptr, &sm, &r);
        }
        benchmark::DoNotOptimize(r.sbuf);
    }
}

void BM_cwa_evp(benchmark::State &state)
{
    // 3DES-CBC of 200 data bytes padded to 208; retail MAC over SSC, header, DO 87, DO 97:
    // 8 + 8 + 212 + 3 = 231 bytes padded to 232, single DES over 28 blocks, 3DES on the last.
    u8 plain[208] = {0}, enc[216], mac_in[232] = {0}, chain[232], last[8], zero[8] = {0};
    u8 k1k2[16];
    memcpy(k1k2, key_mac, 16);
    for (auto _ : state) {
        for (int i = 0; i < apdus; i++) {
            memcpy(plain, payload, data_len);
            plain[data_len] = 0x80;
            evp_cbc(evp->tdes_cbc, key_enc, zero, plain, sizeof plain, enc);
            // The ciphertext starts after 8 bytes of SSC, 8 of header and the 4 that open DO 87,
            // and ends at 228. The bytes around it stay zero, as the number of blocks sets the
            // amount of DES work, not their content.
            memcpy(mac_in + 20, enc, sizeof plain);
            evp_cbc(evp->des_cbc, key_mac, zero, mac_in, 224, chain);
            // Finishes the retail MAC by hand: 224 bytes make 28 blocks, so the last chaining
            // value is at 216, and it is XORed into the final block at 224 before the 3DES step.
            for (int k = 0; k < 8; k++)
                last[k] = mac_in[224 + k] ^ chain[216 + k];
            int n = 0;
            EVP_EncryptInit_ex(evp->ctx, evp->tdes_ecb, nullptr, k1k2, nullptr);
            EVP_CIPHER_CTX_set_padding(evp->ctx, 0);
            EVP_EncryptUpdate(evp->ctx, last, &n, last, 8);
        }
        benchmark::DoNotOptimize(last);
    }
}

void BM_gp_cardmods(benchmark::State &state)
{
    sm_context sm{};
    gp_session_state &g = sm.session.gp;
    g.level = SM_GP_LEVEL_CMAC_ENC;
    u8 enc[16], mac[16];
    memcpy(enc, key_enc, 16);
    memcpy(mac, key_mac, 16);
    // The session holds pointers to these local arrays, so they must outlive the loop.
    g.session_enc = enc;
    g.session_mac = mac;
    u8 data[SM_MAX_DATA_SIZE];
    sc_apdu_t apdu{};
    for (auto _ : state) {
        for (int i = 0; i < apdus; i++) {
            apdu = sc_apdu_t{};
            apdu.cse = SC_APDU_CASE_3;
            apdu.ins = 0xD6;
            memcpy(data, payload, data_len);
            apdu.data = data;
            apdu.data_room = sizeof data;
            apdu.datalen = apdu.lc = data_len;
            sm_gp_securize_apdu(nullptr, &sm, nullptr, &apdu);
        }
        benchmark::DoNotOptimize(data);
    }
}

void BM_gp_evp(benchmark::State &state)
{
    // 3DES-CBC of Lc and 200 data bytes padded to 208; 3DES CBC-MAC over the 5-byte header and
    // the 200 data bytes, padded to 208, chained from the previous C-MAC.
    u8 plain[208] = {0}, enc[216], mac_in[208] = {0}, chain[216], icv[8] = {0}, zero[8] = {0};
    for (auto _ : state) {
        for (int i = 0; i < apdus; i++) {
            // The length byte, 200 data bytes and the 0x80 marker take 202 bytes; the last 6 of
            // the 208 stay zero from the initialiser.
            plain[0] = data_len;
            memcpy(plain + 1, payload, data_len);
            plain[1 + data_len] = 0x80;
            evp_cbc(evp->tdes_cbc, key_enc, zero, plain, sizeof plain, enc);
            memcpy(mac_in + 5, payload, data_len);
            mac_in[5 + data_len] = 0x80;
            evp_cbc(evp->tdes_cbc, key_mac, icv, mac_in, sizeof mac_in, chain);
            // The last of the 26 blocks, at 200 to 207, is the MAC and becomes the next APDU's
            // starting value, so the passes form one dependent chain.
            memcpy(icv, chain + 200, 8);
        }
        benchmark::DoNotOptimize(icv);
    }
}

// One iteration is a whole batch of 10,000 APDUs, so a reported 25 ms means 2.5 microseconds per
// APDU.
BENCHMARK(BM_cwa_cardmods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cwa_evp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gp_cardmods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gp_evp)->Unit(benchmark::kMillisecond);

struct recording_reporter : benchmark::ConsoleReporter {
    using ConsoleReporter::ConsoleReporter;
    std::map<std::string, double> real_ms;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs)
            real_ms[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so it
    // has to be named here too.
    OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    evp_ciphers ciphers;
    evp = &ciphers;
    if (legacy == nullptr || ciphers.des_cbc == nullptr || ciphers.tdes_cbc == nullptr) {
        fprintf(stderr, "bench_smartcard: OpenSSL's legacy provider (single DES) is not available\n");
        return 1;
    }
    RAND_bytes(payload, sizeof payload);
    RAND_bytes(key_enc, sizeof key_enc);
    RAND_bytes(key_mac, sizeof key_mac);

    recording_reporter reporter(console_options(argc, argv));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *unit : {"cwa", "gp"}) {
        std::string ours = std::string("BM_") + unit + "_cardmods", raw = std::string("BM_") + unit + "_evp";
        // Both names are checked first because operator[] would insert a missing one as 0. If a
        // filter dropped either side, the scheme gets no row.
        if (reporter.real_ms.count(ours) && reporter.real_ms.count(raw)) {
            const char *name = unit == std::string("cwa") ? "CWA 14890" : "GlobalPlatform level 3";
            // Time over time, so lower is better: 30 ms against 24 ms gives 1.25, within the bound
            // of 1.5.
            double ratio = reporter.real_ms[ours] / reporter.real_ms[raw];
            printf("%s: cardmods / EVP alone = %.3f (goal: within 1.5)\n", name, ratio);
            summary(("cardmods " + std::string(name) + " wrapping, time / EVP alone").c_str(), ratio,
                    Goal::at_most, 1.5);
        }
    }
    benchmark::Shutdown();
    // The ciphers and the context are released before the providers that implement them are
    // unloaded.
    EVP_CIPHER_free(ciphers.tdes_cbc);
    EVP_CIPHER_free(ciphers.des_cbc);
    EVP_CIPHER_free(ciphers.tdes_ecb);
    EVP_CIPHER_CTX_free(ciphers.ctx);
    OSSL_PROVIDER_unload(legacy);
    OSSL_PROVIDER_unload(deflt);
    return 0;
}
