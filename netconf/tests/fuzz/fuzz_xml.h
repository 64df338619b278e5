/* What the quorvel fuzz targets share: documents read only when libxml2 reports nothing at
 * all (namespace errors included), and the check that an edited document still serialises
 * to XML that reads back the same way. */
#ifndef QUORVEL_FUZZ_XML_H
#define QUORVEL_FUZZ_XML_H

#include "testkit/fuzz_check.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <quorvel/nc_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_xml
{

/* The library's messages all made, at its most detailed level, and dropped. */
inline void quiet_messages()
{
    nc_callback_print([](int, const char *) {});
    verbose_level = 3;
}

/* A document of the test fixtures, which the target cannot run without. */
inline xmlDocPtr read_fixture(const char *name)
{
    xmlDocPtr doc = xmlReadFile((std::string(ADDONS_SOURCE_DIR "/netconf/tests/fixtures/") + name).c_str(),
                                nullptr, XML_PARSE_NONET);
    FUZZ_CHECK(doc != nullptr);
    return doc;
}

inline int &parse_errors()
{
    static int count = 0;
    return count;
}

/* A namespace name that is not a valid URI (the model's to choose) leaves the text readable. */
inline void count_error(void *, xmlErrorPtr error)
{
    if (error != nullptr && (error->level < XML_ERR_ERROR || error->code == XML_WAR_NS_URI ||
                             error->code == XML_WAR_NS_URI_RELATIVE))
        return;
    ++parse_errors();
}

/* The document, or NULL when the text is not namespace-well-formed XML without a DTD. */
inline xmlDocPtr read_exact(const char *data, size_t size)
{
    if (size > 1 << 20) return nullptr;
    xmlSetStructuredErrorFunc(nullptr, count_error);
    parse_errors() = 0;
    xmlDocPtr doc = xmlReadMemory(data, static_cast<int>(size), "input.xml", nullptr, XML_PARSE_NONET);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (doc != nullptr && (parse_errors() != 0 || doc->intSubset != nullptr || doc->extSubset != nullptr)) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    return doc;
}

/* The document as text, to compare a document with itself before and after an edit (C14N
 * would refuse namespace names that are not absolute URIs). */
inline std::string serialised(xmlDocPtr doc)
{
    xmlChar *out = nullptr;
    int len = 0;
    xmlDocDumpMemory(doc, &out, &len);
    FUZZ_CHECK(out != nullptr && len >= 0);
    std::string text(reinterpret_cast<char *>(out), len);
    xmlFree(out);
    return text;
}

/* Every top-level node serialised under one wrapper element (a fill may leave several
 * top-level elements): true when that text reads back without any error, each prefix
 * declared where it is used. */
inline bool reads_back(xmlDocPtr doc)
{
    std::string text = "<w>";
    xmlBufferPtr buffer = xmlBufferCreate();
    FUZZ_CHECK(buffer != nullptr);
    for (xmlNodePtr node = doc->children; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE && node->type != XML_COMMENT_NODE && node->type != XML_PI_NODE)
            continue;
        xmlBufferEmpty(buffer);
        FUZZ_CHECK(xmlNodeDump(buffer, doc, node, 0, 0) >= 0);
        text += reinterpret_cast<const char *>(xmlBufferContent(buffer));
    }
    xmlBufferFree(buffer);
    text += "</w>";
    xmlDocPtr again = read_exact(text.data(), text.size());
    xmlFreeDoc(again);
    return again != nullptr;
}

/* An input document, or NULL when it is no such XML or libxml2 itself would not write it out
 * readably (it writes "<" in a namespace name as it stands). */
inline xmlDocPtr read_strict(const char *data, size_t size)
{
    xmlDocPtr doc = read_exact(data, size);
    if (doc != nullptr && !reads_back(doc)) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    return doc;
}

inline void check_well_formed(xmlDocPtr doc)
{
    FUZZ_CHECK(reads_back(doc));
}

} // namespace fuzz_xml

#endif
