/* With-defaults: walks from each default statement of the YIN model up to its top-level
 * container and back down the configuration, level by level, to fill, tag, trim or clear
 * the leaves that hold the default. */
#include "with_defaults.h"

#include "quorvel_internal.h"

#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace
{

NCWD_MODE ncdflt_basic_mode = NCWD_MODE_NOTSET;
int ncdflt_supported = 0;

// The elements created during one top-level fill, so that those left empty go again.
xmlNodePtr *created_nodes = nullptr;
int created_count = 0;
int created_size = 0;

constexpr int list_step = 32;

/* An element list as passed between levels: NULL-terminated, owned by its receiver. */
struct ElemList {
    xmlNodePtr *items = nullptr;
    int count = 0;
    int size = 0;
};

bool list_start(ElemList *list)
{
    list->items = static_cast<xmlNodePtr *>(xmlMalloc(list_step * sizeof(xmlNodePtr)));
    if (list->items == nullptr) {
        ERRMEM;
        return false;
    }
    list->size = list_step;
    list->count = 0;
    list->items[0] = nullptr;
    return true;
}

bool list_append(ElemList *list, xmlNodePtr node)
{
    if (list->count + 2 > list->size) {
        auto *grown =
            static_cast<xmlNodePtr *>(xmlRealloc(list->items, (list->size + list_step) * sizeof(xmlNodePtr)));
        if (grown == nullptr) {
            ERRMEM;
            return false;
        }
        list->items = grown;
        list->size += list_step;
    }
    list->items[list->count++] = node;
    list->items[list->count] = nullptr;
    return true;
}

void list_free(ElemList *list)
{
    xmlFree(list->items);
    *list = ElemList{};
}

bool created_start()
{
    created_nodes = static_cast<xmlNodePtr *>(xmlMalloc(list_step * sizeof(xmlNodePtr)));
    created_count = 0;
    if (created_nodes == nullptr) {
        ERRMEM;
        created_size = 0;
        return false;
    }
    created_size = list_step;
    created_nodes[0] = nullptr;
    return true;
}

void created_release()
{
    xmlFree(created_nodes);
    created_nodes = nullptr;
    created_count = 0;
    created_size = 0;
}

/* Nested levels reach the list only through the globals, never through a copy of its
 * address, so a list released on a failed growth is never written to afterwards. */
bool created_add(xmlNodePtr node)
{
    if (created_nodes == nullptr) return false;
    if (created_count + 1 >= created_size) {
        auto *grown = static_cast<xmlNodePtr *>(
            xmlRealloc(created_nodes, (created_size + list_step) * sizeof(xmlNodePtr)));
        if (grown == nullptr) {
            ERRMEM;
            created_release();
            return false;
        }
        created_nodes = grown;
        created_size += list_step;
    }
    created_nodes[created_count++] = node;
    created_nodes[created_count] = nullptr;
    return true;
}

/* Takes node off the list of elements that go again when they stay empty. */
void created_keep(xmlNodePtr node)
{
    for (int i = 0; i < created_count; ++i) {
        if (created_nodes[i] != node) continue;
        for (int j = i; j < created_count; ++j)
            created_nodes[j] = created_nodes[j + 1];
        --created_count;
        return;
    }
}

bool is_yin(xmlNodePtr node, const char *name)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
           xmlStrEqual(node->ns->href, BAD_CAST NC_NS_YIN) && xmlStrEqual(node->name, BAD_CAST name);
}

bool is_data_stmt(xmlNodePtr node)
{
    return is_yin(node, "anyxml") || is_yin(node, "container") || is_yin(node, "leaf") ||
           is_yin(node, "list") || is_yin(node, "leaf-list");
}

bool is_passthrough_stmt(xmlNodePtr node)
{
    return is_yin(node, "augment") || is_yin(node, "choice") || is_yin(node, "case");
}

/* Only defaults of leaves reached through data statements (and the choices, cases and
 * augments between them) describe data: a default inside a typedef, grouping, refine,
 * deviate, action or notification would otherwise become a bogus element. */
bool is_data_default(xmlNodePtr stmt)
{
    xmlNodePtr leaf = stmt->parent;
    if (!is_yin(leaf, "leaf") && !is_yin(leaf, "leaf-list")) return false;
    for (xmlNodePtr up = leaf->parent; up != nullptr && !is_yin(up, "module"); up = up->parent) {
        if (!is_yin(up, "container") && !is_yin(up, "list") && !is_passthrough_stmt(up)) return false;
    }
    return true;
}

/* Only elements are data: a leaf named "text" or "comment" must not match libxml2's text and
 * comment nodes, whose content a fill would otherwise overwrite. */
bool has_child_element(xmlNodePtr parent, const xmlChar *name)
{
    if (name == nullptr) return false;
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, name)) return true;
    }
    return false;
}

bool content_equals(xmlNodePtr node, const xmlChar *value)
{
    xmlChar *content = xmlNodeGetContent(node);
    bool equal = content != nullptr && value != nullptr && xmlStrEqual(content, value);
    xmlFree(content);
    return equal;
}

void declare_wd(xmlNodePtr element)
{
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
        if (xmlStrEqual(ns->href, BAD_CAST NC_NS_WITHDEFAULTS)) return;
    }
    xmlNewNs(element, BAD_CAST NC_NS_WITHDEFAULTS, BAD_CAST "wd");
}

/* The name of the choice's default case when no case's data is present in element, else
 * NULL; the caller frees it. */
xmlChar *check_default_case(xmlNodePtr element, xmlNodePtr choice)
{
    xmlNodePtr dflt = nullptr;
    for (xmlNodePtr sub = choice->children; sub != nullptr && dflt == nullptr; sub = sub->next) {
        if (is_yin(sub, "default")) dflt = sub;
    }
    if (dflt == nullptr) return nullptr;
    for (xmlNodePtr sub = choice->children; sub != nullptr; sub = sub->next) {
        if (is_yin(sub, "case")) {
            for (xmlNodePtr data = sub->children; data != nullptr; data = data->next) {
                if (!is_data_stmt(data)) continue;
                xmlChar *name = xmlGetProp(data, BAD_CAST "name");
                bool present = has_child_element(element, name);
                xmlFree(name);
                if (present) return nullptr;
            }
        } else if (is_data_stmt(sub)) {
            // A case written in shorthand is the data statement itself; its data counts as a case.
            xmlChar *name = xmlGetProp(sub, BAD_CAST "name");
            bool present = has_child_element(element, name);
            xmlFree(name);
            if (present) return nullptr;
        }
    }
    return xmlGetProp(dflt, BAD_CAST "value");
}

/* Keeps, of the elements holding a choice's data, those where stmt is the case in effect. */
void filter_by_choice(ElemList *list, xmlNodePtr stmt, xmlNodePtr choice)
{
    xmlChar *stmt_name = xmlGetProp(stmt, BAD_CAST "name");
    int kept = 0;
    for (int i = 0; i < list->count; ++i) {
        xmlNodePtr element = list->items[i];
        bool stays = false;
        if (is_yin(stmt, "case")) {
            for (xmlNodePtr data = stmt->children; data != nullptr && !stays; data = data->next) {
                if (!is_data_stmt(data)) continue;
                xmlChar *name = xmlGetProp(data, BAD_CAST "name");
                stays = has_child_element(element, name);
                xmlFree(name);
            }
        } else {
            stays = has_child_element(element, stmt_name);
        }
        if (!stays) {
            xmlChar *dflt_case = check_default_case(element, choice);
            stays = dflt_case != nullptr && stmt_name != nullptr && xmlStrEqual(dflt_case, stmt_name);
            xmlFree(dflt_case);
        }
        if (stays) list->items[kept++] = element;
    }
    list->count = kept;
    list->items[kept] = nullptr;
    xmlFree(stmt_name);
}

/* A statement name that cannot be an element name (a broken model) gets no element: one
 * created with it would make the reply unreadable XML. */
bool is_element_name(const xmlChar *name)
{
    return name != nullptr && xmlValidateNCName(name, 0) == 0;
}

/* The elements of the top-level statement stmt among the document's top-level elements. */
bool fill_top_level(ElemList *out, xmlDocPtr config, xmlNodePtr stmt, const xmlChar *uri, NCWD_MODE mode)
{
    if (mode != NCWD_MODE_TRIM && mode != NCWD_MODE_ALL && mode != NCWD_MODE_ALL_TAGGED) return false;
    xmlChar *name = xmlGetProp(stmt, BAD_CAST "name");
    if (name == nullptr) return false;
    xmlNodePtr found = nullptr;
    for (xmlNodePtr node = config->children; node != nullptr && found == nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, name)) found = node;
    }
    if (found == nullptr && mode != NCWD_MODE_TRIM && is_element_name(name)) {
        found = xmlNewDocNode(config, nullptr, name, nullptr);
        xmlNsPtr ns = found == nullptr ? nullptr : xmlNewNs(found, uri, nullptr);
        if (ns == nullptr) {
            ERRMEM;
            xmlFreeNode(found);
            xmlFree(name);
            return false;
        }
        xmlSetNs(found, ns);
        if (xmlDocGetRootElement(config) == nullptr) {
            xmlDocSetRootElement(config, found);
        } else {
            xmlAddNextSibling(config->last, found);
        }
        created_add(found);
    }
    xmlFree(name);
    if (found == nullptr) return false;
    if (mode == NCWD_MODE_ALL_TAGGED) declare_wd(found);
    if (!list_start(out)) return false;
    if (!list_append(out, found)) {
        list_free(out);
        return false;
    }
    return true;
}

/* The default goes in as plain text: xmlNodeSetContent would read "&" and "<" in it as
 * markup. A leaf that got its default, even the empty one, is data and stays. */
void fill_text(xmlNodePtr element, const xmlChar *value)
{
    if (*value != '\0') {
        xmlNodePtr text = xmlNewDocText(element->doc, value);
        if (text == nullptr) {
            ERRMEM;
            return;
        }
        xmlAddChild(element, text);
    }
    created_keep(element);
}

void apply_default(xmlNodePtr element, xmlNodePtr stmt, NCWD_MODE mode)
{
    xmlChar *value = xmlGetProp(stmt, BAD_CAST "value");
    if (value == nullptr) return;
    if (mode == NCWD_MODE_TRIM) {
        if (element->children != nullptr && content_equals(element, value)) {
            xmlUnlinkNode(element);
            xmlFreeNode(element);
        }
    } else if (mode == NCWD_MODE_ALL || mode == NCWD_MODE_ALL_TAGGED) {
        if (element->children == nullptr) fill_text(element, value);
        if (mode == NCWD_MODE_ALL_TAGGED && content_equals(element, value)) {
            // Searched from the leaf so that the prefix used is always in scope where it is written.
            xmlNsPtr wd = xmlSearchNsByHref(element->doc, element, BAD_CAST NC_NS_WITHDEFAULTS);
            xmlSetNsProp(element, wd, BAD_CAST "default", BAD_CAST "true");
        }
    }
    xmlFree(value);
}

/* One level of the fill walk: the elements of config that correspond to stmt (false: none). */
bool fill_level(ElemList *out, xmlDocPtr config, xmlNodePtr stmt, const xmlChar *uri, NCWD_MODE mode)
{
    xmlNodePtr parent = stmt->parent;
    if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return false;
    if (is_yin(parent, "module")) return fill_top_level(out, config, stmt, uri, mode);

    ElemList above;
    if (!fill_level(&above, config, parent, uri, mode)) return false;
    if (is_yin(parent, "choice")) filter_by_choice(&above, stmt, parent);
    if (is_passthrough_stmt(stmt)) {
        *out = above;
        return true;
    }
    if (above.count == 0) {
        list_free(&above);
        return false;
    }

    if (is_yin(stmt, "default")) {
        for (int i = 0; i < above.count; ++i)
            apply_default(above.items[i], stmt, mode);
        list_free(&above);
        return false;
    }

    xmlChar *name = xmlGetProp(stmt, BAD_CAST "name");
    bool creatable = mode != NCWD_MODE_TRIM && !is_yin(stmt, "list") && is_element_name(name);
    for (xmlNodePtr sub = stmt->children; sub != nullptr && creatable; sub = sub->next) {
        if (is_yin(sub, "presence")) creatable = false;
    }
    bool ok = name != nullptr && list_start(out);
    for (int i = 0; ok && i < above.count; ++i) {
        xmlNodePtr element = above.items[i];
        bool found = false;
        for (xmlNodePtr child = element->children; ok && child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, name)) {
                found = true;
                ok = list_append(out, child);
            }
        }
        if (ok && !found && creatable) {
            xmlNodePtr created = xmlNewChild(element, element->ns, name, nullptr);
            if (created == nullptr) {
                ERRMEM;
                ok = false;
            } else {
                ok = list_append(out, created) && created_add(created);
            }
        }
    }
    if (!ok && out->items != nullptr) list_free(out);
    xmlFree(name);
    list_free(&above);
    return ok;
}

/* The fill walk for one statement; a top-level call owns the created-node list and takes
 * away, newest first, the elements it created that stayed empty. */
bool fill_default(ElemList *out, xmlDocPtr config, xmlNodePtr stmt, const xmlChar *uri, NCWD_MODE mode,
                  bool top_level)
{
    if (mode == NCWD_MODE_NOTSET || mode == NCWD_MODE_EXPLICIT) return false;
    if (is_yin(stmt, "default") && is_yin(stmt->parent, "choice")) return false;
    if (top_level && !created_start()) return false;
    bool have = fill_level(out, config, stmt, uri, mode);
    if (top_level) {
        if (!have) {
            for (int i = created_count - 1; i >= 0; --i) {
                xmlNodePtr node = created_nodes[i];
                if (node->children == nullptr) {
                    xmlUnlinkNode(node);
                    xmlFreeNode(node);
                }
            }
        }
        created_release();
    }
    return have;
}

/* One level of the clear walk; an empty list means nothing to remove below. */
bool remove_default_node(ElemList *out, xmlDocPtr config, xmlNodePtr stmt)
{
    xmlNodePtr parent = stmt->parent;
    if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return false;
    if (is_yin(parent, "module")) {
        // The edit's root is either the top-level container itself or the <config> element
        // that holds it.
        xmlNodePtr root = xmlDocGetRootElement(config);
        if (root == nullptr || !list_start(out)) return false;
        xmlChar *name = xmlGetProp(stmt, BAD_CAST "name");
        bool ok = true;
        if (name != nullptr && xmlStrEqual(root->name, name)) {
            ok = list_append(out, root);
        } else {
            for (xmlNodePtr child = root->children; ok && child != nullptr; child = child->next) {
                if (child->type == XML_ELEMENT_NODE && name != nullptr && xmlStrEqual(child->name, name))
                    ok = list_append(out, child);
            }
        }
        xmlFree(name);
        if (!ok) list_free(out);
        return ok;
    }
    ElemList above;
    if (!remove_default_node(&above, config, parent)) return false;
    // Choices, cases and augments have no element of their own, as in the fill walk.
    if (is_passthrough_stmt(stmt)) {
        *out = above;
        return true;
    }

    bool ok = list_start(out);
    if (is_yin(stmt, "default")) {
        xmlChar *value = xmlGetProp(stmt, BAD_CAST "value");
        for (int i = 0; ok && i < above.count; ++i) {
            xmlNodePtr element = above.items[i];
            xmlChar *tag = xmlGetNsProp(element, BAD_CAST "default", BAD_CAST NC_NS_WITHDEFAULTS);
            bool tagged =
                tag != nullptr && (xmlStrEqual(tag, BAD_CAST "true") || xmlStrEqual(tag, BAD_CAST "1"));
            xmlFree(tag);
            if (!tagged) continue;
            if (content_equals(element, value)) {
                xmlUnlinkNode(element);
                xmlFreeNode(element);
            } else {
                ok = false; // tagged as default but holding another value: an invalid edit
            }
        }
        xmlFree(value);
    } else {
        xmlChar *name = xmlGetProp(stmt, BAD_CAST "name");
        for (int i = 0; ok && i < above.count; ++i) {
            for (xmlNodePtr child = above.items[i]->children; ok && child != nullptr; child = child->next) {
                if (child->type == XML_ELEMENT_NODE && name != nullptr && xmlStrEqual(child->name, name)) {
                    ok = list_append(out, child);
                }
            }
        }
        xmlFree(name);
    }
    if (!ok && out->items != nullptr) list_free(out);
    list_free(&above);
    return ok;
}

struct XPathContext {
    xmlXPathContextPtr ctx = nullptr;
    xmlXPathObjectPtr result = nullptr;
    ~XPathContext()
    {
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(ctx);
    }
};

} // namespace

extern "C" {

NC_PUBLIC NCWD_MODE ncdflt_get_basic_mode(void)
{
    return ncdflt_basic_mode;
}

NC_PUBLIC void ncdflt_set_basic_mode(NCWD_MODE mode)
{
    if ((nc_init_flags & NC_INIT_WD) == 0) return;
    if (mode != NCWD_MODE_ALL && mode != NCWD_MODE_TRIM && mode != NCWD_MODE_EXPLICIT) return;
    ncdflt_basic_mode = mode;
    ncdflt_supported |= mode;
}

NC_PUBLIC void ncdflt_set_supported(int modes)
{
    if ((nc_init_flags & NC_INIT_WD) == 0) return;
    ncdflt_supported = (modes & 0xF) | ncdflt_basic_mode;
}

NC_PUBLIC int ncdflt_get_supported(void)
{
    return ncdflt_supported;
}

NC_PUBLIC NCWD_MODE ncdflt_rpc_get_withdefaults(const struct nc_rpc *rpc)
{
    return rpc == nullptr ? NCWD_MODE_NOTSET : rpc->with_defaults;
}

NC_PUBLIC int ncdflt_default_values(xmlDocPtr config, xmlDocPtr model, NCWD_MODE mode)
{
    if (config == nullptr || model == nullptr) return 1;
    if ((mode & ~NCWD_MODE_EXPLICIT) == 0) return 0;

    XPathContext xp;
    xp.ctx = xmlXPathNewContext(model);
    if (xp.ctx == nullptr) {
        WARN("%s: Creating the XPath context failed.", __func__);
        return 1;
    }
    if (xmlXPathRegisterNs(xp.ctx, BAD_CAST "yin", BAD_CAST NC_NS_YIN) != 0) {
        ERROR("%s: Registering yin namespace for the model xpath context failed.", __func__);
        return 1;
    }
    xp.result = xmlXPathEvalExpression(BAD_CAST "/yin:module/yin:namespace", xp.ctx);
    xmlChar *uri = nullptr;
    if (xp.result != nullptr && !xmlXPathNodeSetIsEmpty(xp.result->nodesetval)) {
        uri = xmlGetProp(xp.result->nodesetval->nodeTab[0], BAD_CAST "uri");
    }
    xmlXPathFreeObject(xp.result);
    xp.result = nullptr;
    if (uri == nullptr) {
        ERROR("%s: Unable to get namespace from the data model.", __func__);
        return 1;
    }

    xp.result = xmlXPathEvalExpression(BAD_CAST "/yin:module/yin:container//yin:default", xp.ctx);
    if (xp.result != nullptr && !xmlXPathNodeSetIsEmpty(xp.result->nodesetval)) {
        xmlNodePtr root = xmlDocGetRootElement(config);
        if (mode == NCWD_MODE_ALL_TAGGED && root != nullptr) declare_wd(root);
        for (int i = 0; i < xp.result->nodesetval->nodeNr; ++i) {
            xmlNodePtr stmt = xp.result->nodesetval->nodeTab[i];
            if (is_yin(stmt->parent, "choice") || !is_data_default(stmt)) continue;
            ElemList ignored;
            if (fill_default(&ignored, config, stmt, uri, mode, true)) list_free(&ignored);
        }
    }
    xmlFree(uri);
    return 0;
}

NC_PUBLIC int ncdflt_default_clear(xmlDocPtr config, xmlDocPtr model)
{
    if (config == nullptr || model == nullptr) return 1;
    XPathContext xp;
    xp.ctx = xmlXPathNewContext(model);
    if (xp.ctx == nullptr) {
        WARN("%s: Creating the XPath context failed.", __func__);
        return 1;
    }
    if (xmlXPathRegisterNs(xp.ctx, BAD_CAST "yin", BAD_CAST NC_NS_YIN) != 0) return 1;
    xp.result = xmlXPathEvalExpression(BAD_CAST "//yin:default", xp.ctx);
    if (xp.result == nullptr || xmlXPathNodeSetIsEmpty(xp.result->nodesetval)) return 0;
    for (int i = 0; i < xp.result->nodesetval->nodeNr; ++i) {
        xmlNodePtr stmt = xp.result->nodesetval->nodeTab[i];
        // A choice's default names a case, and a default outside data describes no element.
        if (is_yin(stmt->parent, "choice") || !is_data_default(stmt)) continue;
        ElemList list;
        if (!remove_default_node(&list, config, stmt)) return 1;
        list_free(&list);
    }
    return 0;
}

} // extern "C"
