/* Simulated cards behind a framework reader: a card takes the encoded command bytes the
 * framework sends, parses them as ISO 7816-4 APDUs and answers with data and status, as a
 * card in a reader would. Each applet keeps its own protocol state. */
#ifndef CARDFW_SIMCARD_H
#define CARDFW_SIMCARD_H

#include <openssl/types.h>

#include <functional>
#include <map>
#include <memory>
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

/* One data object of a secured command's data: a one-byte tag and a short length, or a long
 * one in up to long_octets bytes (81 form for 1, also 82 for 2). raw is the whole object. */
bool read_tlv(const bytes &d, size_t &pos, uint8_t &tag, bytes &value, bytes &raw, size_t long_octets);

/* Steps a send-sequence counter, a big-endian number of any length. */
void increment(bytes &counter);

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

/* A card's file system: MF 3F00 with DFs and transparent EFs, SELECT with FCP answers,
 * READ and UPDATE BINARY, CREATE and DELETE FILE, LIST FILES (INS 58, the identifiers of
 * the current DF), PUT and GET DATA on EFs named by the tag, and PINs with VERIFY, CHANGE
 * REFERENCE DATA and RESET RETRY COUNTER. An EF may ask for a verified PIN before update. */
struct fs_node {
    uint16_t fid = 0;
    bool df = false;
    bytes content;
    size_t declared_size = 0; // the size given at creation
    int update_pin = -1;
    fs_node *parent = nullptr;
    std::vector<std::unique_ptr<fs_node>> children;
    fs_node *child(uint16_t id) const;
};

struct pin_state {
    bytes value;
    int tries = 3;
    bool verified = false;
};

class fs_card : public card
{
  public:
    fs_card();
    /* Adds (or replaces) the file at a hex path from 3F00, creating DFs on the way. */
    fs_node *add(const std::string &path, bool df, bytes content = {});
    fs_node *find(const std::string &path) const;
    std::unique_ptr<fs_node> root;
    std::map<int, pin_state> pins;
    int unblock_needs = -1; // a PIN that must be verified before RESET RETRY COUNTER
    fs_node *cur_df = nullptr, *cur_ef = nullptr;

  protected:
    answer respond(const command &cmd) override;
    answer fs_respond(const command &cmd);

  private:
    answer select(const command &cmd);
    answer fcp(const fs_node *n) const;
    answer pin_command(const command &cmd);
};

/* The national identity card: its files, the serial number (GET DATA 5A), ENVELOPE
 * chaining (CLA 90, INS C2), and the channel set-up and secured commands of the framework's
 * CWA engine, computed here with EVP. */
class dnie_card : public fs_card
{
  public:
    dnie_card(bytes serial, EVP_PKEY *icc_key, EVP_PKEY *ifd_public);
    ~dnie_card() override;

    bytes serial;
    bytes sn_ifd;
    bytes kenc, kmac, ssc;
    bool channel = false;
    int sm_errors = 0;        // answer this many next secured commands with 69 88
    uint16_t envelope_sw = 0; // status for the next ENVELOPE piece; any but 9000/61xx drops the message
    std::vector<plain_command> received; // commands as executed, after unwrapping
    std::vector<bytes> presented;        // the certificates the terminal presented
    size_t envelopes = 0;

  protected:
    answer respond(const command &cmd) override;

  private:
    answer execute(const command &cmd);
    answer secured(const command &cmd);
    answer key_exchange(const command &cmd);
    EVP_PKEY *icc_key_, *ifd_public_;
    bytes envelope_;
};

/* An MTCOS card: serial number (CLA 80, INS 08), MANAGE SECURITY ENVIRONMENT with a key
 * reference, PSO COMPUTE DIGITAL SIGNATURE with a real RSA key (key 0x88 takes the bare
 * SHA-256 hash and adds the DigestInfo itself), extended PSO DECIPHER, and its PINs. */
class mtcos_card : public fs_card
{
  public:
    explicit mtcos_card(EVP_PKEY *key);
    ~mtcos_card() override;

    bytes serial;
    int key_ref = -1;
    bool decipher_raw = false;     // RSA without padding (answers the modulus size)
    std::vector<command> received; // every command as the card parsed it

  protected:
    answer respond(const command &cmd) override;

  private:
    EVP_PKEY *key_;
};

/* A card driver double for personalisation tests: the ISO 7816 base driver, with LIST
 * FILES (INS 58) and card controls answered by the test's own handler. */
class driver_double
{
  public:
    driver_double();
    void install(sc_card_t *card);
    std::function<int(unsigned long cmd, void *arg)> ctl;
    std::vector<unsigned long> controls; // every card control asked for

  private:
    static int card_ctl(sc_card_t *card, unsigned long cmd, void *arg);
    static int list_files(sc_card_t *card, u8 *buf, size_t len);
    sc_card_operations ops_{};
    sc_card_driver driver_{};
};

} // namespace sim

#endif
