// What the module tests share: a framework context whose log is captured, a card record
// with a simulated card in its reader, and the framework's side of sending remote APDUs.
#ifndef CARDMODS_TESTS_HARNESS_H
#define CARDMODS_TESTS_HARNESS_H

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cardfw/cardfw.h"
#include "simcard.h"

namespace harness
{

using sim::bytes;
using sim::from_hex;
using sim::to_hex;

inline bytes span_bytes(const u8 *p, size_t n)
{
    return bytes(p, p + n);
}

// A string's characters without the terminating zero, as PINs and file contents.
inline bytes text(const char *s)
{
    return bytes(s, s + strlen(s));
}

// One fixed RSA-2048 card key, read once per process: generating a key in every test process
// is slow on the target's emulator.
inline EVP_PKEY *fixed_rsa_key()
{
    static const char pem[] = "-----BEGIN PRIVATE KEY-----\n"
                              "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQC3DMgsFCBFKYMK\n"
                              "LmJTgnakjdIwr6u3+s8eZdzxIxumvo3LZXrx6XVCq25T9vtdC0sYwyxtS4QhYEOa\n"
                              "UvUhvEUmST4qhgKZX/KdEsyk7LW68kAz7NkFCyjOQJAzuoba1/nm7IzZspm9mp+h\n"
                              "9+VyYtLd142wFrlrhkeDm6PYNw5erWR+zRHelRGaDDI/F4W6Hsb7TE4YVLjWQmN0\n"
                              "8FHEZGBzGUsJ5T07VSiNPEwDmmf7bChiRGXBgiMu19rdtO1bnHcVKmfUb5lpOPGF\n"
                              "Pn6f0+pLyErCYXDZh9N+ZIOYTuMnvr1rbEN3iaOg2bVbKipvG0oVg2m61yhfe8K6\n"
                              "kWDT4vQhAgMBAAECggEAA0ng16MizWhKjAx/WGqMVe5s9pJE4ZnBRmWgSJIjzkEP\n"
                              "lkYp7VI/ULfYjAxQmbRNBI5W2DW0Y3a9ry5O7GzD4aU8p1YcEkgmKUiR9fNxXED7\n"
                              "ep1WbKntsTcpag7/istpGEsjGIsGCmEmjZn48KcuLHVxtI5zdUc6xh5d7Sm3zbdM\n"
                              "J6Q/PkGfdr01o159ASH+xrwJgm6B71ZubXG0N/WQBKkvB+MCegTTcY6zQ7RUL3IY\n"
                              "L9sFVZl20PsRte/AJpEdqqfO6rR57D8gwWIXWV1f4Ons/o9WRN5G9Xg3dJT+hzO2\n"
                              "dXJ5iCa47xW650W6BjEKu7grqvW/QxL9+UiDHtfTwQKBgQDlVQFjMSWjKVIYA2YP\n"
                              "+bOixLIejG5/fABKFKXZAWeOTuSYqFECfpUUbsPfsEhklRJfDP5m1JxNtzDr2edu\n"
                              "lJHrgdQI6Y4+XJyKyvmuLi/01YMEbvHi/mg9yO3S7aZ7j1FGSv+G9kYiukP6h5re\n"
                              "nHL5xMjPQ6KY3vUx/vnxPyjU4QKBgQDMVgCRwIzn83AMNKPdQuioTD/p/XzXeCSK\n"
                              "Ejnz4NRX9APzktZ8b1I9D7qUgJRKlpe5bldQkD/tmaZjpJI/bi9GCrJcVSoLK8z5\n"
                              "tLXP7ig8zANtiKrVWgQY9DbfBbreatu06LyzINA/p0HvQMLrDvVvZe23ao1IoC5H\n"
                              "kCSmBErHQQKBgQCj3wAkzwOj+WzN9+/ATp+MGZ1lstdqhUL3rJVt4VEMIVe7tdpd\n"
                              "O/JvLU8N0juIk/USsog/FoGyDssIXSbAn609agIHdEzORwMdMjkDu8FM5BzA2D5E\n"
                              "A6KdM6ytYl/qPtjGr+Sznds0CYF1zdxeYdDOpU0QvbW8IuV2mkojlwwoQQKBgQC0\n"
                              "/URZ1YS5ew33MbUnKbmsQIWoO4gVzmwHBCfi1XUgRpotaBWleHEOdt0b5lvzSTow\n"
                              "3ARo7qxBR4Ry4/VKS82Bq73aPPEVngFb+G3GNDvdxhMPNSuj+KyCceYcWxXvJhVf\n"
                              "Q3rI6zqp9vtW8TT1QXWx60XI3Y8xEfiMGKftiQW3QQKBgEpbPERBU7IuWSN4pOct\n"
                              "THjfO/M6j/mMBq7XVvYKkN3euA3aYwa9k5AN9tR06gkcgSn300zCVPiB3pZGBZqz\n"
                              "Nbm4KOaO0YiTpIgUBvW2bTI/1v6MYH06PI3E9g3+09gh2HbF1RZHf86mogUX0RKV\n"
                              "Dc5XvReTCPbIQNxUjO0+BV0+\n"
                              "-----END PRIVATE KEY-----\n";
    static EVP_PKEY *key = sim::pem_key(pem);
    return key;
}

struct framework : ::testing::Test {
    // Before the members of any fixture draw their keys: every test draws the same bytes on
    // every run, alone or among the others.
    framework() { sim::fixed_random_restart(0); }

    sc_context_t *ctx = nullptr;
    sc_card_t card{};
    std::vector<std::string> log;

    static void capture(void *opaque, int, const char *, int, const char *, const char *message)
    {
        static_cast<framework *>(opaque)->log.emplace_back(message);
    }

    void SetUp() override
    {
        ASSERT_EQ(sc_context_create(&ctx), SC_SUCCESS);
        sc_context_set_debug(ctx, SC_LOG_DEBUG_NORMAL);
        sc_context_set_log_sink(ctx, capture, this);
        card.ctx = ctx;
        card.cla = 0x00;
        card.max_send_size = 255;
        card.max_recv_size = 256;
    }
    void TearDown() override { sc_context_release(ctx); }

    // The answer to reset the card's reader reports, in hex.
    void set_atr(const char *atr)
    {
        bytes b = from_hex(atr);
        memcpy(card.atr.value, b.data(), b.size());
        card.atr.len = b.size();
    }

    bool logged(const std::string &text) const
    {
        for (const auto &line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // No key may show in the log, as hex in either case or as raw bytes.
    void expect_not_logged(const bytes &secret) const
    {
        std::string upper = to_hex(secret), lower;
        for (char c : upper)
            lower += static_cast<char>(tolower(c));
        std::string raw(secret.begin(), secret.end());
        for (const auto &line : log) {
            std::string compact;
            for (char c : line)
                if (c != ' ' && c != ':') compact += c;
            EXPECT_EQ(compact.find(upper), std::string::npos) << line;
            EXPECT_EQ(compact.find(lower), std::string::npos) << line;
            EXPECT_EQ(line.find(raw), std::string::npos) << line;
        }
    }

    // The framework sends what a module put in the list, in order, from entry `from` on; the
    // last answer's status.
    unsigned int send_all(remote_apdu_list &list, size_t from = 0)
    {
        unsigned int sw = 0;
        remote_apdu *r = list.head;
        for (size_t i = 0; i < from && r != nullptr; i++)
            r = r->next;
        for (; r != nullptr; r = r->next) {
            r->apdu.resp = r->rbuf;
            r->apdu.resplen = sizeof r->rbuf;
            EXPECT_EQ(sc_transmit_apdu(&card, &r->apdu), SC_SUCCESS);
            sw = r->apdu.sw1 << 8 | r->apdu.sw2;
        }
        return sw;
    }

    unsigned int send(sc_apdu_t &apdu)
    {
        EXPECT_EQ(sc_transmit_apdu(&card, &apdu), SC_SUCCESS);
        return apdu.sw1 << 8 | apdu.sw2;
    }
};

// A secure-messaging session and the list of remote APDUs a module fills: the list is released
// and the session wiped after each test, as the framework does when a card goes away.
struct secure_messaging : framework {
    sm_context sm{};
    remote_apdu_list list{};

    void SetUp() override
    {
        framework::SetUp();
        sc_remote_apdu_list_init(&list);
    }
    void TearDown() override
    {
        sc_remote_apdu_list_release(&list);
        sc_sm_session_wipe(&sm);
        framework::TearDown();
    }
};

// The framework's sm_context as the framework hands it over: the record ends with the DF path,
// and the page after it cannot be read, so a module that reads past the record faults.
struct guarded_sm_context {
    static constexpr size_t size = offsetof(sm_context, current_path) + sizeof(sc_path_t);
    static_assert(size % alignof(sm_context) == 0);
    size_t map_len = 0;
    void *map = MAP_FAILED;
    sm_context *sm = nullptr;

    // A copy of the session as it stands.
    explicit guarded_sm_context(const sm_context &from)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (size + page - 1) / page;
        map_len = (pages + 1) * page;
        map = mmap(nullptr, map_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        u8 *guard = static_cast<u8 *>(map) + pages * page;
        if (mprotect(guard, page, PROT_NONE) != 0) return;
        sm = reinterpret_cast<sm_context *>(guard - size);
        memcpy(static_cast<void *>(sm), &from, size);
    }
    ~guarded_sm_context()
    {
        if (map != MAP_FAILED) munmap(map, map_len);
    }
    guarded_sm_context(const guarded_sm_context &) = delete;
    guarded_sm_context &operator=(const guarded_sm_context &) = delete;
};

// A command with its own writable buffer, as the framework builds one before securing it.
struct command_buffer {
    u8 data[SM_MAX_DATA_SIZE];
    sc_apdu_t apdu{};
    command_buffer(int cse, u8 cla, u8 ins, u8 p1, u8 p2, const bytes &payload, size_t le = 0)
    {
        memset(data, 0, sizeof data);
        apdu.cse = cse;
        apdu.cla = cla, apdu.ins = ins, apdu.p1 = p1, apdu.p2 = p2;
        if (!payload.empty()) memcpy(data, payload.data(), payload.size());
        apdu.data = data;
        apdu.data_room = sizeof data;
        apdu.datalen = apdu.lc = payload.size();
        apdu.le = le;
    }
};

} // namespace harness

#endif
