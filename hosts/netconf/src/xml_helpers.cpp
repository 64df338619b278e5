/* Finds corresponding elements of two configurations: same path from the root, and for list
 * entries the same values of the keys that the YIN model declares. */
#include <quorvel/xmldiff.h>

#include <libxml/xpathInternals.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// Pairs elements of two configurations by walking down from the root and testing one level at a
// time. get_keynode_list collects the model's key statements once, and the caller passes that set
// to the matching functions. For each candidate pair, matching_elements compares name and
// namespace, has key_of find the key statement whose list path fits the element, and then compares
// the child texts that the key names. find_element_equiv repeats this test for every ancestor of
// the node, from the top down.
bool is_yin(xmlNodePtr node, const char *name)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
           xmlStrEqual(node->ns->href, BAD_CAST NC_NS_YIN) && xmlStrEqual(node->name, BAD_CAST name);
}

std::string prop(xmlNodePtr node, const char *name)
{
    // A missing attribute and an empty one both give an empty string. The value is a copy made by
    // libxml2, so it is freed here once its text is taken.
    xmlChar *value = xmlGetProp(node, BAD_CAST name);
    std::string text = value != nullptr ? reinterpret_cast<const char *>(value) : "";
    xmlFree(value);
    return text;
}

/* Data names from the top-level container down to the list statement (cases, choices and
 * augments have no element). */
std::vector<std::string> statement_path(xmlNodePtr list)
{
    std::vector<std::string> path;
    for (xmlNodePtr up = list; up != nullptr && up->type == XML_ELEMENT_NODE && !is_yin(up, "module");
         up = up->parent) {
        // Inserting at the front turns the upward walk into root-first order: a list "interface"
        // in a container "interfaces" gives {interfaces, interface}, even with a choice and a case
        // between them.
        if (is_yin(up, "container") || is_yin(up, "list")) path.insert(path.begin(), prop(up, "name"));
    }
    return path;
}

std::vector<std::string> element_path(xmlNodePtr element)
{
    std::vector<std::string> path;
    // The parent of the root element is the document node, which is not an element, so the walk
    // ends there.
    for (xmlNodePtr up = element; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        path.insert(path.begin(), reinterpret_cast<const char *>(up->name));
    }
    return path;
}

/* The key statement of the list that element is an entry of, or NULL. */
xmlNodePtr key_of(xmlNodePtr element, xmlXPathObjectPtr keys)
{
    if (keys == nullptr || keys->nodesetval == nullptr) return nullptr;
    std::vector<std::string> path = element_path(element);
    for (int i = 0; i < keys->nodesetval->nodeNr; ++i) {
        xmlNodePtr key = keys->nodesetval->nodeTab[i];
        // A cheap test on the last name alone, which spares building the full path for lists that
        // cannot match.
        if (key->parent == nullptr ||
            prop(key->parent, "name") != reinterpret_cast<const char *>(element->name))
            continue;
        std::vector<std::string> list_path = statement_path(key->parent);
        // The configuration may sit below a wrapper element: compare from the end.
        if (list_path.size() <= path.size() &&
            std::equal(list_path.rbegin(), list_path.rend(), path.rbegin())) {
            return key;
        }
    }
    return nullptr;
}

// Gives the text of the first child element with that local name. An absent child reads the same
// as an empty one.
std::string child_text(xmlNodePtr parent, const std::string &name)
{
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char *>(child->name)) {
            xmlChar *content = xmlNodeGetContent(child);
            std::string text = content != nullptr ? reinterpret_cast<const char *>(content) : "";
            xmlFree(content);
            return text;
        }
    }
    return {};
}

bool same_namespace(xmlNodePtr a, xmlNodePtr b)
{
    const xmlChar *ha = a->ns != nullptr ? a->ns->href : nullptr;
    const xmlChar *hb = b->ns != nullptr ? b->ns->href : nullptr;
    return (ha == nullptr && hb == nullptr) || (ha != nullptr && hb != nullptr && xmlStrEqual(ha, hb));
}

} // namespace

extern "C" {

xmlXPathObjectPtr get_keynode_list(xmlDocPtr model)
{
    if (model == nullptr) return nullptr;
    xmlXPathContextPtr ctx = xmlXPathNewContext(model);
    if (ctx == nullptr) return nullptr;
    xmlXPathObjectPtr result = nullptr;
    // XPath 1.0 has no default namespace, so the query needs a registered prefix even if the model
    // itself uses none.
    if (xmlXPathRegisterNs(ctx, BAD_CAST "yin", BAD_CAST NC_NS_YIN) == 0) {
        result = xmlXPathEvalExpression(BAD_CAST "//yin:list/yin:key", ctx);
    }
    // The result outlives the context and belongs to the caller.
    xmlXPathFreeContext(ctx);
    return result;
}

int matching_elements(xmlNodePtr a, xmlNodePtr b, xmlXPathObjectPtr keys, int leaf_values)
{
    if (a == nullptr || b == nullptr || a->type != XML_ELEMENT_NODE || b->type != XML_ELEMENT_NODE) return 0;
    if (!xmlStrEqual(a->name, b->name) || !same_namespace(a, b)) return 0;
    // The key is looked up through a's path only. Without one, as for containers, leaves and lists
    // that declare no key, equal name and namespace are enough.
    xmlNodePtr key = key_of(a, keys);
    if (key != nullptr) {
        std::string value = prop(key, "value");
        size_t pos = 0;
        // For a key value "name unit" the first round takes 0 to 4 and compares name, and the
        // second starts at 5 and compares unit. Trailing whitespace ends the loop.
        while (pos < value.size()) {
            // YANG separates key names by any whitespace.
            size_t start = value.find_first_not_of(" \t\n\r", pos);
            if (start == std::string::npos) break;
            size_t end = value.find_first_of(" \t\n\r", start);
            if (end == std::string::npos) end = value.size();
            std::string name = value.substr(start, end - start);
            // One differing key is enough to reject the pair; a key child missing from both sides
            // counts as equal.
            if (child_text(a, name) != child_text(b, name)) return 0;
            pos = end;
        }
    }
    // Tells apart same-named elements without keys, such as two leaves holding 10 and 20.
    if (leaf_values) {
        xmlChar *ca = xmlNodeGetContent(a);
        xmlChar *cb = xmlNodeGetContent(b);
        bool equal = xmlStrEqual(ca, cb);
        xmlFree(ca);
        xmlFree(cb);
        if (!equal) return 0;
    }
    return 1;
}

xmlNodePtr find_element_equiv(xmlDocPtr doc, xmlNodePtr node, xmlDocPtr model, xmlXPathObjectPtr keys)
{
    if (doc == nullptr || node == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
    // The node and its ancestors, root first, so chain[level] is what must be matched at that
    // depth. It holds at least the node itself, which makes front() valid.
    std::vector<xmlNodePtr> chain;
    for (xmlNodePtr up = node; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        chain.insert(chain.begin(), up);
    }
    xmlNodePtr found = nullptr;
    // Comments and other non-elements beside the root are passed over, since matching_elements
    // rejects them.
    for (xmlNodePtr top = doc->children; top != nullptr && found == nullptr; top = top->next) {
        if (matching_elements(top, chain.front(), keys, 0)) found = top;
    }
    // Each level searches only below the match of the level above and takes the first fit, with no
    // return to later siblings. A level without a match sets found to null, which ends the loop
    // and is the result.
    for (size_t level = 1; level < chain.size() && found != nullptr; ++level) {
        xmlNodePtr next = nullptr;
        for (xmlNodePtr child = found->children; child != nullptr && next == nullptr; child = child->next) {
            if (matching_elements(child, chain[level], keys, 0)) next = child;
        }
        found = next;
    }
    return found;
}

} // extern "C"
