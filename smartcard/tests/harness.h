// What the module tests share: a framework context whose log is captured, a card record
// with a simulated card in its reader, and the framework's side of sending remote APDUs.
#ifndef CARDMODS_TESTS_HARNESS_H
#define CARDMODS_TESTS_HARNESS_H

#include <gtest/gtest.h>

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

struct framework : ::testing::Test {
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
        sm.card = &card;
    }
    void TearDown() override
    {
        sc_remote_apdu_list_release(&list);
        sc_sm_session_wipe(&sm);
        framework::TearDown();
    }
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
