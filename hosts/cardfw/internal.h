/* What the framework's own units share: the context record behind sc_context_t. */
#ifndef CARDFW_INTERNAL_H
#define CARDFW_INTERNAL_H

#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "cardfw/cardfw.h"

struct sc_conf_entry {
    std::string block;
    std::string name;
    std::string value;
};

struct sc_conf_blob {
    std::string block;
    std::string name;
    std::vector<unsigned char> bytes;
};

struct sc_context {
    int debug = 0;
    std::vector<sc_conf_blob> blobs;
    sc_log_sink_t sink = nullptr;
    void *sink_opaque = nullptr;
    std::vector<sc_conf_entry> conf;
};

/* Overwrites a string's bytes before it goes, for settings that hold keys. */
void sc_wipe_string(std::string &s);

#endif
