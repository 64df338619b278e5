// The identity card's PKCS #15 emulator over a simulated card whose TokenInfo, ODF and
// directory files are DER written by the openssl tool from text descriptions.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "cwa-dnie.h"
#include "harness.h"
#include "pkcs15-dnie.h"

namespace
{

using namespace harness;

// SetUp sets this ATR so that the emulator's card check passes. The refusal tests swap it for
// 3B:02:14:50, and the module test puts it back before expecting success.
const char *const dnie_atr = "3B:88:80:01:49:44:2D:43:41:52:44:31:5B";

// DER from an `openssl asn1parse -genconf` description.
bytes genconf(const std::string &conf)
{
    // A writable array, because mkdtemp replaces the six X characters in place; from then on dir
    // holds the real directory name.
    char dir[] = "/tmp/pkcs15-dnie-XXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    std::string in = std::string(dir) + "/in.cnf", out = std::string(dir) + "/out.der";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl opens it.
    std::ofstream(in) << conf;
    std::string cmd = "openssl asn1parse -genconf " + in + " -out " + out + " -noout >/dev/null";
    // An ASSERT would not compile here, since it returns nothing from a function that returns
    // bytes. After a failed command the function therefore carries on and still removes its files.
    EXPECT_EQ(system(cmd.c_str()), 0) << conf;
    std::ifstream f(out, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    bytes der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    unlink(in.c_str());
    unlink(out.c_str());
    // rmdir takes only an empty directory, so both files have to be unlinked first.
    rmdir(dir);
    return der;
}

bytes tokeninfo(const std::string &manufacturer, const std::string &label = "DNI")
{
    // The lines of the [ti] section become the DER elements in the same order, so the optional
    // manufacturer has to be appended between the serial and the label.
    std::string conf = "asn1=SEQUENCE:ti\n[ti]\nversion=INTEGER:0\nserial=FORMAT:HEX,OCTETSTRING:0102\n";
    // An empty manufacturer leaves the element out altogether instead of encoding a zero-length
    // string.
    if (!manufacturer.empty()) conf += "manuf=UTF8:" + manufacturer + "\n";
    // The implicit tag 0 replaces the UTF8String tag, so the label stays distinguishable from the
    // manufacturer when that one is left out.
    return genconf(conf + "label=IMPLICIT:0,UTF8:" + label + "\nflags=FORMAT:BITLIST,BITSTRING:0\n");
}

bytes odf_entry(int choice, const std::string &fid)
{
    // Wraps a SEQUENCE holding the path in the context tag of the given choice. Choice 4 with 4404
    // gives A4 06 30 04 04 02 44 04, eight bytes.
    return genconf("asn1=EXPLICIT:" + std::to_string(choice) +
                   "C,SEQUENCE:p\n[p]\npath=FORMAT:HEX,OCTETSTRING:" + fid + "\n");
}

// One directory-file entry: common attributes (label, private flag, authId), the class
// attributes (identifier) and the type attributes with a path of index 0 and length 1024.
bytes entry(const std::string &label, bool priv, const std::string &auth_id, const std::string &path)
{
    std::string conf =
        "asn1=SEQUENCE:e\n[e]\ncommon=SEQUENCE:c\nclass=SEQUENCE:k\ntype=EXPLICIT:1C,SEQUENCE:t\n"
        "[c]\nlabel=UTF8:" +
        label + "\n";
    // Bit 0 alone is set for a private object. For a public one the element is absent, not zero.
    if (priv) conf += "flags=FORMAT:BITLIST,BITSTRING:0\n";
    // Leaving authId out lets a test tell an identifier that came from the card from one the
    // emulator filled in.
    if (!auth_id.empty()) conf += "authid=FORMAT:HEX,OCTETSTRING:" + auth_id + "\n";
    // Every entry gets the same identifier, 45, so the tests tell objects apart by label. The
    // length of 1024 is what shows up as path.count unless the emulator changes it.
    conf += "[k]\nid=FORMAT:HEX,OCTETSTRING:45\n[t]\nvalue=SEQUENCE:p\n"
            "[p]\npath=FORMAT:HEX,OCTETSTRING:" +
            path + "\nindex=INTEGER:0\nlength=IMPLICIT:0,INTEGER:1024\n";
    return genconf(conf);
}

// Fixture with a complete simulated card and a p15 that is still empty. SetUp does not run the
// emulator: each test calls it, after adding other content under the same path or changing the ATR
// or driver where it needs to.
struct emulator : framework {
    std::unique_ptr<sim::dnie_card> icc;
    sc_pkcs15_card *p15 = nullptr;

    void SetUp() override
    {
        framework::SetUp();
        icc = std::make_unique<sim::dnie_card>(from_hex("0102030405060708"), nullptr, nullptr);
        icc->add("3F0050155032", false, tokeninfo("DGP-FNMT"));
        // The choices are deliberately not in file order: 4404 (choice 4) precedes 4403 (choice
        // 7). The paths are two-byte identifiers, which the emulator is expected to complete to
        // 3F005015 plus the identifier.
        icc->add("3F0050155031", false,
                 sim::cat({odf_entry(0, "4401"), odf_entry(1, "4402"), odf_entry(4, "4404"),
                           odf_entry(7, "4403"), odf_entry(8, "4405")}));
        // The first key carries no authId and the second carries 02, which covers both the
        // filled-in and the preserved case.
        icc->add("3F0050154401", false,
                 sim::cat({entry("KprivAutenticacion", true, "", "3F0050154B01"),
                           entry("KprivFirmaDigital", true, "02", "3F0050154B02")}));
        icc->add("3F0050154402", false, entry("KpubAutenticacion", false, "", "3F0050154C01"));
        icc->add("3F0050154404", false,
                 sim::cat({entry("CertAutenticacion", false, "", "3F006004"),
                           entry("CertFirmaDigital", true, "", "3F006005")}));
        icc->add("3F0050154403", false, entry("Datos", false, "", "3F006100"));
        // These bytes are no directory entry. The first test expects no decoding message in the
        // log, so it would fail if the emulator tried to parse this file while building its view.
        icc->add("3F0050154405", false, from_hex("DEADBEEF"));
        icc->insert(&card);
        set_atr(dnie_atr);
        ASSERT_EQ(sc_card_bind_driver(&card, sc_get_dnie_driver()), SC_SUCCESS);
        ASSERT_EQ(sc_dnie_attach(&card, dnie_get_cwa_provider(&card), dnie_transmit_apdu), SC_SUCCESS);
        p15 = sc_pkcs15_card_new(&card);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: p15 was created on top of the bound card, so it goes before the
        // driver is unbound.
        sc_pkcs15_card_free(p15);
        sc_card_unbind(&card);
        framework::TearDown();
    }
    size_t count_dfs() const
    {
        size_t n = 0;
        for (auto *df = p15->df_list; df != nullptr; df = df->next)
            n++;
        return n;
    }
    // Returns the first object with exactly this label, or null if there is none. The object
    // belongs to p15 and is gone once p15 is freed.
    sc_pkcs15_object *object(const char *label) const
    {
        for (auto *o = p15->obj_list; o != nullptr; o = o->next)
            if (strcmp(o->label, label) == 0) return o;
        return nullptr;
    }
};

TEST_F(emulator, BuildsTheCardsViewAndAdjustsItsObjects)
{
    sc_pkcs15emu_opt opts{0};
    ASSERT_EQ(sc_pkcs15emu_dnie_init_ex(p15, &opts), SC_SUCCESS);
    ASSERT_NE(p15->file_app, nullptr);
    EXPECT_STREQ(sc_print_path(&p15->file_app->path), "3F00");

    std::vector<std::pair<int, std::string>> dfs;
    for (auto *df = p15->df_list; df != nullptr; df = df->next)
        dfs.emplace_back(df->type, sc_print_path(&df->path));
    // The list keeps the order of the ODF entries, and each path is absolute although the ODF gave
    // only the last two bytes.
    EXPECT_EQ(dfs, (std::vector<std::pair<int, std::string>>{{SC_PKCS15_PRKDF, "3F0050154401"},
                                                             {SC_PKCS15_PUKDF, "3F0050154402"},
                                                             {SC_PKCS15_CDF, "3F0050154404"},
                                                             {SC_PKCS15_DODF, "3F0050154403"},
                                                             {SC_PKCS15_AODF, "3F0050154405"}}));

    std::vector<std::string> labels;
    for (auto *o = p15->obj_list; o != nullptr; o = o->next) {
        labels.emplace_back(o->label);
        // The public key directory is in the list above, yet KpubAutenticacion must not become an
        // object.
        EXPECT_NE((o->type & SC_PKCS15_TYPE_CLASS_MASK), static_cast<unsigned>(SC_PKCS15_TYPE_PUBKEY));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"KprivAutenticacion", "KprivFirmaDigital",
                                                "CertAutenticacion", "CertFirmaDigital", "Datos"}));
    struct row {
        const char *label;
        const char *auth_id;
    };
    // A private object without an authId ends up with 01 (KprivAutenticacion, CertFirmaDigital),
    // one that has its own keeps it (02), and public objects stay without any.
    for (row r : {row{"KprivAutenticacion", "01"}, row{"KprivFirmaDigital", "02"},
                  row{"CertAutenticacion", ""}, row{"CertFirmaDigital", "01"}, row{"Datos", ""}}) {
        sc_pkcs15_object *o = object(r.label);
        ASSERT_NE(o, nullptr) << r.label;
        EXPECT_EQ(to_hex(span_bytes(o->auth_id.value, o->auth_id.len)), r.auth_id) << r.label;
    }
    for (const char *cert : {"CertAutenticacion", "CertFirmaDigital"}) {
        auto *info = static_cast<sc_pkcs15_cert_info *>(object(cert)->data);
        // The entry gave a length of 1024; for certificates it must be replaced by -1, while the
        // key checked below keeps it.
        EXPECT_EQ(info->path.count, -1) << cert;
    }
    // A key's path keeps the part the card gave.
    EXPECT_EQ(static_cast<sc_pkcs15_prkey_info *>(object("KprivAutenticacion")->data)->path.count, 1024);
    EXPECT_FALSE(logged("Decoding of EF."));
}

TEST_F(emulator, WrongCardsAreRefused)
{
    struct row {
        const char *name;
        bool matching_atr;
        bool dnie_driver;
        bool no_check;
    };
    // Each row has either the wrong ATR or the wrong driver, never both, so each condition must
    // refuse the card by itself. The rows with the check skipped show that the flag lifts neither
    // condition.
    for (row r :
         {row{"other ATR, check skipped", false, true, true}, row{"other ATR", false, true, false},
          row{"other driver", true, false, false}, row{"other driver, check skipped", true, false, true}}) {
        SCOPED_TRACE(r.name);
        set_atr(r.matching_atr ? dnie_atr : "3B:02:14:50");
        // Kept so that the later rows and TearDown find the driver that SetUp bound.
        const sc_card_driver *driver = card.driver;
        if (!r.dnie_driver) card.driver = sc_get_iso7816_driver();
        sc_pkcs15emu_opt opts{r.no_check ? SC_PKCS15EMU_FLAGS_NO_CHECK : 0ul};
        EXPECT_EQ(sc_pkcs15emu_dnie_init_ex(p15, &opts), SC_ERR_WRONG_CARD);
        card.driver = driver;
        // Refusal has to come before any directory is added; p15 is shared by all rows, so a
        // leftover entry would show here.
        EXPECT_EQ(p15->df_list, nullptr);
    }
}

TEST_F(emulator, OnlyTheExactIssuerIsAccepted)
{
    // Three near misses: wrong case, one extra trailing blank, and no manufacturer element at all.
    for (std::string manufacturer : {"dgp-fnmt", "DGP-FNMT ", ""}) {
        SCOPED_TRACE(manufacturer);
        // The tool trims a trailing blank, so the blank goes in after it.
        bool blank = !manufacturer.empty() && manufacturer.back() == ' ';
        if (blank) manufacturer.back() = '~';
        bytes ti = tokeninfo(manufacturer);
        // Swapping one byte for another leaves the DER lengths valid. The content is 27 bytes long
        // here, so no length byte can be mistaken for the '~' (0x7E).
        for (auto &b : ti)
            if (blank && b == '~') b = ' ';
        icc->add("3F0050155032", false, ti);
        EXPECT_EQ(sc_pkcs15emu_dnie_init_ex(p15, nullptr), SC_ERR_WRONG_CARD);
        EXPECT_EQ(p15->df_list, nullptr);
    }
}

TEST_F(emulator, OdfShapes)
{
    // The 35-letter label brings the file to exactly 60 bytes: version 3, serial 4, manufacturer
    // 10, label 37 and flags 4 make 58, plus 2 for the outer header.
    bytes ti60 = tokeninfo("DGP-FNMT", std::string(35, 'L'));
    ASSERT_EQ(ti60.size(), 60u);
    bytes big;
    // The choice cycles through 0 to 8 while the identifiers run from 4400 to 4452, so no two
    // entries share a path.
    for (int i = 0; i < 83; i++)
        big = sim::cat({big, odf_entry(i % 9, "44" + to_hex(bytes{static_cast<uint8_t>(i)}))});
    big.resize(1000, 0x00); // 996 bytes of entries, then padding
    struct row {
        const char *name;
        bytes odf;
        int result;
        size_t dfs;
    };
    // Zero bytes after the last entry end the list without an error, and whatever follows them is
    // ignored, like the FFFF in the padded row. The last two rows bracket the accepted file size
    // between 1000 and 1025 bytes.
    for (const row &r : {row{"empty", {}, SC_SUCCESS, 0},
                         row{"padded", sim::cat({odf_entry(4, "4404"), from_hex("0000FFFF")}), SC_SUCCESS, 1},
                         row{"1000 bytes", big, SC_SUCCESS, 83},
                         row{"1025 bytes", bytes(1025, 0), SC_ERR_BUFFER_TOO_SMALL, 0}}) {
        SCOPED_TRACE(r.name);
        // Every row needs a new p15, because directories found by the previous row would otherwise
        // be counted again.
        sc_pkcs15_card_free(p15);
        p15 = sc_pkcs15_card_new(&card);
        icc->add("3F0050155032", false, ti60);
        icc->add("3F0050155031", false, r.odf);
        EXPECT_EQ(sc_pkcs15emu_dnie_init_ex(p15, nullptr), r.result);
        EXPECT_EQ(count_dfs(), r.dfs);
        // True only for the empty row: an ODF without entries is a success with no directories and
        // no objects.
        if (r.dfs == 0 && r.result == 0) {
            EXPECT_EQ(p15->obj_list, nullptr);
        }
    }
    EXPECT_TRUE(logged("Reading of ODF failed: -1303"));
}

TEST_F(emulator, BrokenDirectoryFileIsSkipped)
{
    // The outer SEQUENCE announces five bytes but only three follow, so decoding has to fail.
    icc->add("3F0050154404", false, from_hex("3005300304"));
    ASSERT_EQ(sc_pkcs15emu_dnie_init_ex(p15, nullptr), SC_SUCCESS);
    EXPECT_TRUE(logged("Decoding of EF.CDF (3F0050154404) failed: "));
    // The private keys come before the broken file in the ODF and the data object after it, so
    // both sides of the failure are covered.
    EXPECT_NE(object("KprivAutenticacion"), nullptr);
    EXPECT_NE(object("Datos"), nullptr);
    EXPECT_EQ(object("CertAutenticacion"), nullptr);
}

TEST_F(emulator, RunTimeModuleBindsAndTheLinkedLibraryLeavesBindAlone)
{
    std::string path = std::string(ADDONS_BINARY_DIR) + "/smartcard/pkcs15-dnie.so";
    // RTLD_LOCAL keeps the module's own symbol named bind out of the global scope, where it would
    // compete with the socket function.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto version = reinterpret_cast<const char *(*)()>(dlsym(module, "sc_driver_version"));
    auto bind_fn = reinterpret_cast<int (*)(sc_pkcs15_card *)>(dlsym(module, "bind"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(bind_fn, nullptr);
    EXPECT_STREQ(version(), "0.12.3-svn");
    set_atr("3B:02:14:50");
    EXPECT_EQ(bind_fn(p15), SC_ERR_WRONG_CARD);
    set_atr(dnie_atr);
    log.clear();
    EXPECT_EQ(bind_fn(p15), SC_SUCCESS);
    EXPECT_NE(object("Datos"), nullptr);
    dlclose(module);

    // The process's bind is still the C library's socket call.
    Dl_info info{};
    // RTLD_DEFAULT searches in the process's normal order, and dladdr then names the shared object
    // that the address belongs to.
    ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "bind"), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname).find("cardmods"), std::string::npos) << info.dli_fname;
}

} // namespace
