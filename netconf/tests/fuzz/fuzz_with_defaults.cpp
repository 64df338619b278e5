/* Fuzz target: bytes read as a configuration document and edited by with-defaults in every
 * mode against the example model. Each edit succeeds and leaves well-formed XML, explicit
 * and unset modes change nothing, and a second pass of the same mode changes nothing more. */
#include "fuzz_xml.h"
#include "with_defaults.h"

namespace
{

xmlDocPtr model = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_xml::quiet_messages();
    model = fuzz_xml::read_fixture("wd-model.yin");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    xmlDocPtr input = fuzz_xml::read_strict(reinterpret_cast<const char *>(data), size);
    if (input == nullptr) return 0;
    const std::string before = fuzz_xml::serialised(input);
    for (NCWD_MODE mode :
         {NCWD_MODE_NOTSET, NCWD_MODE_ALL, NCWD_MODE_TRIM, NCWD_MODE_EXPLICIT, NCWD_MODE_ALL_TAGGED}) {
        xmlDocPtr config = xmlCopyDoc(input, 1);
        FUZZ_CHECK(config != nullptr);
        FUZZ_CHECK(ncdflt_default_values(config, model, mode) == 0);
        fuzz_xml::check_well_formed(config);
        const std::string once = fuzz_xml::serialised(config);
        if (mode == NCWD_MODE_NOTSET || mode == NCWD_MODE_EXPLICIT) FUZZ_CHECK(once == before);
        FUZZ_CHECK(ncdflt_default_values(config, model, mode) == 0);
        FUZZ_CHECK(fuzz_xml::serialised(config) == once);
        // An edit document: whatever the clear does, the rest stays well-formed.
        int cleared = ncdflt_default_clear(config, model);
        FUZZ_CHECK(cleared == 0 || cleared == 1);
        fuzz_xml::check_well_formed(config);
        xmlFreeDoc(config);
    }
    FUZZ_CHECK(fuzz_xml::serialised(input) == before);
    xmlFreeDoc(input);
    return 0;
}
