/* Simulated cards behind a framework reader: a card takes the encoded command bytes the
 * framework sends, parses them as ISO 7816-4 APDUs and answers with data and status, as a
 * card in a reader would. Each applet keeps its own protocol state. */
#ifndef CARDFW_SIMCARD_H
#define CARDFW_SIMCARD_H

#include <string>

#include "cardfw/cardfw.h"
#include "sim-crypto.h"

namespace sim
{

struct command {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    bytes data;
    bool has_le = false;
    size_t le = 0;
    bool extended = false;
};

struct answer {
    bytes data;
    uint16_t sw = 0x9000;
};

/* Parses one encoded command; false for bytes that are no well-formed APDU. */
bool parse_command(const bytes &raw, command &out);

class card
{
  public:
    card();
    virtual ~card() = default;
    card(const card &) = delete;
    card &operator=(const card &) = delete;

    /* Puts this card into the framework card record's reader. */
    void insert(sc_card_t *c);

    std::vector<bytes> wire; // every command as sent
    int fail_transport = 0;  // this many next transmissions fail
    uint16_t force_sw = 0;   // answer the next command with this status alone

  protected:
    virtual answer respond(const command &cmd) = 0;

  private:
    static int transmit(sc_reader_t *reader, const u8 *capdu, size_t clen, u8 *rapdu, size_t *rlen);
    sc_reader_operations ops_{};
    sc_reader_t reader_{};
};

/* A command as the applet saw it once the secure channel was taken off. */
struct plain_command {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    bytes data;
    size_t le = 0;
};

/* CWA 14890 applet of an IAS/ECC card: GET CHALLENGE, mutual or external authentication
 * with its static keys, session keys by SHA-1 or SHA-256, and secured commands checked and
 * decrypted with the send-sequence counter. */
class cwa_card : public card
{
  public:
    cwa_card(bytes enc, bytes mac, bytes serial, int mechanism);

    bytes serial; // the whole serial number; SN.ICC is its last 8 bytes
    bytes icc_sn, icc_rnd, icc_k;
    bytes ifd_rnd, ifd_sn;
    bytes sk_enc, sk_mac, ssc;
    bool authenticated = false;
    std::vector<plain_command> received; // secured commands after unwrapping

  protected:
    answer respond(const command &cmd) override;

  private:
    answer authenticate(const command &cmd);
    answer secured(const command &cmd);
    bytes enc_, mac_;
    int mechanism_;
};

/* GlobalPlatform SCP01-style applet: INITIALIZE UPDATE, EXTERNAL AUTHENTICATE, then C-MAC
 * (and at level 3 decryption) of every command with ICV chaining. Its static keys are given,
 * or diversified from a master key as the AuthentIC card does. */
class scp01_card : public card
{
  public:
    scp01_card(bytes enc, bytes mac, bytes kek, bytes diversification_data);
    static bytes diversify(const bytes &kmc, const bytes &diversification_data, int which);

    bytes div_data; // the 10 bytes of key diversification data
    uint8_t key_version = 0x01, key_index = 0x02;
    bytes static_enc, static_mac, static_kek;
    bytes host_challenge, card_challenge, s_enc, s_mac, icv;
    int level = -1; // -1 until EXTERNAL AUTHENTICATE succeeded
    bool corrupt_cryptogram = false;
    std::vector<plain_command> received;

  protected:
    answer respond(const command &cmd) override;

  private:
    answer initialize_update(const command &cmd);
    answer external_authenticate(const command &cmd);
    answer secured(const command &cmd);
};

} // namespace sim

#endif
