/* Fuzz target: bytes parsed by libxml2 as a YIN model, read into a model tree, and used as
 * the model of with-defaults edits on a small configuration, which must stay well-formed. */
#include "fuzz_xml.h"
#include "transapi/yinparser.h"
#include "with_defaults.h"

namespace
{

// Parses each input as a model, then runs a fixed configuration through a fill and a clear for
// three modes, with a well-formedness check after each edit. Return codes go unchecked, because
// bytes that merely parse as XML need not form a usable model. A document without a root gets the
// tagged fill last.
const ns_pair mapping[] = {
    {"ex", "urn:example:cfg"}, {"n", "urn:example:net"}, {"alt", "urn:alt"}, {nullptr, nullptr}};
const char config_text[] =
    "<cfg xmlns='urn:example:cfg' xmlns:wd='urn:ietf:params:xml:ns:netconf:default:1.0'>"
    "<mtu wd:default='true'>1500</mtu><timers><hello>10</hello></timers><server><host>a</host></server>"
    "<wrap><udp-port>1</udp-port></wrap>\n<text>t</text><!--c--></cfg>";

void quiet(int, const char *) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    nc_callback_print(quiet);
    verbose_level = 3;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The 1 MiB cap also keeps the cast of size to int in range.
    if (size > 1 << 20) return 0;
    xmlDocPtr model = xmlReadMemory(reinterpret_cast<const char *>(data), static_cast<int>(size), "model.yin",
                                    nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (model == nullptr) return 0;
    // The tree is built and dropped at once: the edits below take the model document instead.
    yinmodel_free(yinmodel_parse(model, mapping));
    for (NCWD_MODE mode : {NCWD_MODE_ALL, NCWD_MODE_TRIM, NCWD_MODE_ALL_TAGGED}) {
        // A fresh copy per mode keeps the edits of one mode out of the next.
        xmlDocPtr config = fuzz_xml::read_strict(config_text, sizeof config_text - 1);
        FUZZ_CHECK(config != nullptr);
        ncdflt_default_values(config, model, mode);
        fuzz_xml::check_well_formed(config);
        ncdflt_default_clear(config, model);
        fuzz_xml::check_well_formed(config);
        xmlFreeDoc(config);
    }
    xmlDocPtr empty = xmlNewDoc(BAD_CAST "1.0");
    ncdflt_default_values(empty, model, NCWD_MODE_ALL_TAGGED);
    fuzz_xml::check_well_formed(empty);
    xmlFreeDoc(empty);
    xmlFreeDoc(model);
    return 0;
}
