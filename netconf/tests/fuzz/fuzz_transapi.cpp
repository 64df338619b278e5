/* Fuzz target: configuration changes of the network model applied through transAPI. The
 * input is a control byte (error option, callback order), a byte saying which callbacks fail
 * (and whether they fail again when called to revert), then the old and the new document
 * separated by a NUL byte (without one, the input is the new document of a fixed old one).
 * The old document is never changed, callbacks only see live elements of the two documents,
 * the new document stays well-formed, and without failures it is left as it came. */
#include "fuzz_xml.h"
#include "transapi/transapi.h"
#include "transapi/yinparser.h"

#include <quorvel/xmldiff.h>

#include <cstring>

namespace
{

const ns_pair mapping[] = {{"n", "urn:example:net"}, {nullptr, nullptr}};
const char fixed_old[] =
    "<net xmlns='urn:example:net'><hostname>r1</hostname><dns><server>192.0.2.53</server>"
    "</dns><iface><name>eth0</name><mtu>1500</mtu></iface></net>";

struct Run {
    xmlDocPtr old_doc;
    xmlDocPtr new_doc;
    unsigned fail_mask;
    bool fail_revert;
    unsigned calls_seen;
    unsigned calls[6];
};
Run run;

xmlDocPtr model_doc = nullptr;
yin_model_node *model_tree = nullptr;

template <int I> int callback(void **, int op, xmlNodePtr node, nc_err **error)
{
    FUZZ_CHECK(*error == nullptr);
    FUZZ_CHECK(op >= 0 && op <= XMLDIFF_MOD);
    if (node != nullptr) {
        FUZZ_CHECK(node->type == XML_ELEMENT_NODE);
        FUZZ_CHECK(node->doc == run.old_doc || node->doc == run.new_doc);
    }
    ++run.calls_seen;
    if (!(run.fail_mask & (1u << I))) return 0;
    if (run.calls[I]++ > 0 && !run.fail_revert) return 0;
    *error = nc_err_new("operation-failed", "fuzz");
    return 1 + I;
}

const transapi_data_callback rows[] = {{"/net/hostname", callback<0>},   {"/net/iface/mtu", callback<1>},
                                       {"/net/dns/server", callback<2>}, {"/net/iface", callback<3>},
                                       {"/net/dns", callback<4>},        {"/net", callback<5>}};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_xml::quiet_messages();
    model_doc = fuzz_xml::read_fixture("net-model.yin");
    model_tree = yinmodel_parse(model_doc, mapping);
    FUZZ_CHECK(model_tree != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const auto erropt = static_cast<NC_EDIT_ERROPT_TYPE>(data[0] & 3);
    const int order = (data[0] >> 2) & 1;
    const char *text = reinterpret_cast<const char *>(data + 2);
    size_t length = size - 2;
    const char *split = static_cast<const char *>(memchr(text, '\0', length));
    xmlDocPtr old_doc = split != nullptr ? fuzz_xml::read_strict(text, split - text)
                                         : fuzz_xml::read_strict(fixed_old, sizeof fixed_old - 1);
    xmlDocPtr new_doc = split != nullptr ? fuzz_xml::read_strict(split + 1, length - (split - text) - 1)
                                         : fuzz_xml::read_strict(text, length);
    if (old_doc == nullptr || new_doc == nullptr) {
        xmlFreeDoc(old_doc);
        xmlFreeDoc(new_doc);
        return 0;
    }

    run = Run{old_doc, new_doc, data[1] & 0x3Fu, (data[1] & 0x40) != 0, 0, {}};
    transapi_data_callbacks table{6, nullptr, rows};
    transapi module{order, &table};
    ncds_ds ds{model_doc, model_tree, const_cast<char *>("net"), &module, rows, 6};

    const std::string old_before = fuzz_xml::serialised(old_doc);
    const std::string new_before = fuzz_xml::serialised(new_doc);
    nc_err *errors = nullptr;
    int rc = transapi_running_changed(&ds, old_doc, new_doc, erropt, &errors);
    FUZZ_CHECK(rc == 0 || rc == 1);
    FUZZ_CHECK(fuzz_xml::serialised(old_doc) == old_before);
    fuzz_xml::check_well_formed(new_doc);
    if (run.fail_mask == 0) {
        // Nothing failed: either every change went through untouched or the engine refused the
        // pair of documents before any callback ran.
        FUZZ_CHECK(errors == nullptr);
        FUZZ_CHECK(rc == 0 ? fuzz_xml::serialised(new_doc) == new_before : run.calls_seen == 0);
    }
    nc_err_free(errors);
    xmlFreeDoc(old_doc);
    xmlFreeDoc(new_doc);
    return 0;
}
