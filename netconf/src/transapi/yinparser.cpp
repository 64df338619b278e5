/* The YIN model reader: keeps, of a whole data model, the configurable data nodes of its
 * top-level container with their kinds, names, namespaces, keys and ordering. */
#include "transapi/yinparser.h"

#include "quorvel_internal.h"

#include <libxml/xmlmemory.h>

namespace
{

bool is_yin_stmt(xmlNodePtr node, const char *name)
{
    // The type test comes first, so text and comments between statements are turned away before
    // their namespace or name is looked at. The name comparison is case-sensitive.
    return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
           xmlStrEqual(node->ns->href, BAD_CAST NC_NS_YIN) && xmlStrEqual(node->name, BAD_CAST name);
}

/* The "value" of the first substatement of that name, or NULL; the caller frees it. */
xmlChar *first_substmt_value(xmlNodePtr stmt, const char *name)
{
    for (xmlNodePtr child = stmt->children; child != nullptr; child = child->next) {
        // The first match decides: if it has no "value" attribute the result is NULL, even when a
        // later substatement of the same name has one.
        if (is_yin_stmt(child, name)) return xmlGetProp(child, BAD_CAST "value");
    }
    return nullptr;
}

// A statement without a config substatement counts as configurable. Case is ignored, so "False"
// matches too, while "0" counts as false only when accept_zero is set.
bool config_is_false(xmlNodePtr stmt, bool accept_zero)
{
    xmlChar *config = first_substmt_value(stmt, "config");
    bool is_false = config != nullptr && (xmlStrcasecmp(config, BAD_CAST "false") == 0 ||
                                          (accept_zero && xmlStrcasecmp(config, BAD_CAST "0") == 0));
    xmlFree(config);
    return is_false;
}

// Allocates with xmlMalloc because yinmodel_free_recursive releases these strings with xmlFree.
// NULL comes back both for a NULL text and for a failed allocation, so callers check the source
// pointer to tell the two apart.
char *copy_text(const char *text)
{
    if (text == nullptr) return nullptr;
    size_t size = strlen(text) + 1;
    auto *copy = static_cast<char *>(xmlMalloc(size));
    if (copy != nullptr) memcpy(copy, text, size);
    return copy;
}

// Set while one yinmodel_parse runs when a namespace could not be copied: the model is then
// released rather than handed out with nodes that lack their namespace.
bool namespace_copy_failed = false;

/* Copies the parent's namespace unless the statement overrides it. */
void set_node_namespace(yin_model_node *node, const ns_pair *ns_mapping, xmlNodePtr stmt,
                        const char *parent_prefix, const char *parent_uri)
{
    // On a nonzero return both fields have been left NULL, so assigning the parent's copies below
    // overwrites nothing that is owned.
    if (get_node_namespace(ns_mapping, stmt, &node->ns_prefix, &node->ns_uri) == 0) return;
    node->ns_prefix = copy_text(parent_prefix);
    node->ns_uri = copy_text(parent_uri);
    // A parent without a prefix or URI legitimately gives NULL here; only a NULL copy of a
    // non-NULL source is a failure.
    if ((parent_prefix != nullptr && node->ns_prefix == nullptr) ||
        (parent_uri != nullptr && node->ns_uri == nullptr)) {
        ERRMEM;
        namespace_copy_failed = true;
    }
}

bool is_key_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/* Splits a key statement's value at runs of whitespace, as YANG separates key names; a key
 * that cannot be stored is left out. */
void read_keys(yin_model_node *node, const xmlChar *value)
{
    // For " id  name " the first round skips one blank and takes "id", the second skips two and
    // takes "name", and the third skips the last blank and stops at the terminator.
    const char *pos = reinterpret_cast<const char *>(value);
    while (*pos != '\0') {
        while (is_key_separator(*pos))
            ++pos;
        const char *end = pos;
        while (*end != '\0' && !is_key_separator(*end))
            ++end;
        // Only trailing whitespace, or a value made of nothing else, leads here; without the break
        // an empty key would be stored.
        if (end == pos) break;
        char *key = reinterpret_cast<char *>(xmlStrndup(BAD_CAST pos, static_cast<int>(end - pos)));
        auto **grown = static_cast<char **>(xmlRealloc(node->keys, (node->keys_count + 1) * sizeof(char *)));
        if (key == nullptr || grown == nullptr) {
            ERRMEM;
            xmlFree(key);
        } else {
            node->keys = grown;
            node->keys[node->keys_count++] = key;
        }
        pos = end;
    }
}

/* Appends count nodes to the array, taking their contents; false when it cannot grow. */
bool append_nodes(yin_model_node **array, int *count, yin_model_node *nodes, int added)
{
    // An empty statement hands over a NULL array with count 0; returning early leaves the target
    // as it is and avoids a reallocation that adds nothing.
    if (added == 0) return true;
    auto *grown =
        static_cast<yin_model_node *>(xmlRealloc(*array, (*count + added) * sizeof(yin_model_node)));
    // A failed reallocation leaves the old array valid, and neither it nor its count has been
    // touched, so the caller still owns both sets of nodes. On success the structs are copied
    // bitwise: with 2 nodes present and 3 added, slots 2 to 4 are filled and the count becomes 5.
    // The source's strings and children then belong to the array and must not be freed through the
    // source.
    if (grown == nullptr) return false;
    for (int i = 0; i < added; ++i)
        grown[*count + i] = nodes[i];
    *array = grown;
    *count += added;
    return true;
}

// Works in mutual recursion with yinmodel_free_recursive: that one empties a node, this one
// empties each node of an array and then releases the array itself. A NULL array with count 0 is
// fine.
void free_nodes(yin_model_node *nodes, int count)
{
    for (int i = 0; i < count; ++i)
        yinmodel_free_recursive(&nodes[i]);
    xmlFree(nodes);
}

} // namespace

extern "C" {

// Returns 0 when the statement's own "ns" attribute names a mapped namespace; the caller then owns
// *uri and *prefix. Otherwise it returns 1 with both set to NULL.
NC_PUBLIC int get_node_namespace(const ns_pair *ns_mapping, xmlNodePtr stmt, char **prefix, char **uri)
{
    *prefix = nullptr;
    *uri = reinterpret_cast<char *>(xmlGetNsProp(stmt, BAD_CAST "ns", BAD_CAST NC_NS_QUORVEL));
    if (*uri == nullptr) return 1;
    // The mapping ends at the entry whose href is NULL, so a table without that entry would be
    // read past its end. A NULL mapping acts as an empty one.
    for (const ns_pair *pair = ns_mapping; pair != nullptr && pair->href != nullptr; ++pair) {
        if (xmlStrEqual(BAD_CAST pair->href, BAD_CAST * uri)) {
            *prefix = copy_text(pair->prefix);
            // A mapped namespace may have no prefix, which is still a match with *prefix NULL.
            // Only a failed copy leaves the loop, so that the URI is released below.
            if (pair->prefix != nullptr && *prefix == nullptr) {
                ERRMEM;
                namespace_copy_failed = true;
                break;
            }
            return 0;
        }
    }
    // The caller falls back to the parent's namespace and overwrites *uri: release the unknown
    // value here, or every statement with such an override leaks it.
    xmlFree(*uri);
    *uri = nullptr;
    return 1;
}

// Releases what the node owns but not the node itself, so it serves array elements and local
// variables alike. The reset to an empty node makes a second call on it harmless.
NC_PUBLIC void yinmodel_free_recursive(yin_model_node *node)
{
    if (node == nullptr) return;
    xmlFree(node->ns_prefix);
    xmlFree(node->ns_uri);
    for (int i = 0; i < node->keys_count; ++i)
        xmlFree(node->keys[i]);
    xmlFree(node->keys);
    free_nodes(node->children, node->children_count);
    xmlFree(node->name);
    *node = yin_model_node{};
}

// Only for a root allocated on its own, as yinmodel_parse returns it; a child lies inside its
// parent's array and cannot be released singly.
NC_PUBLIC void yinmodel_free(yin_model_node *root)
{
    if (root == nullptr) return;
    yinmodel_free_recursive(root);
    xmlFree(root);
}

// Returns the data nodes below stmt as one array, with its length in *count, or NULL and 0 when
// there are none. The parent must not be NULL, but it is read only for its namespace and no
// pointer to it is kept. The caller takes over the array.
NC_PUBLIC yin_model_node *yinmodel_parse_recursive(xmlNodePtr stmt, const ns_pair *ns_mapping,
                                                   const yin_model_node *parent, int *count)
{
    yin_model_node *nodes = nullptr;
    *count = 0;
    for (xmlNodePtr child = stmt->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || child->ns == nullptr ||
            !xmlStrEqual(child->ns->href, BAD_CAST NC_NS_YIN)) {
            continue;
        }
        // Skipping here drops the whole subtree, since nothing below a config false statement is
        // visited. Here "0" counts as false as well, unlike for the top-level containers in
        // yinmodel_parse.
        if (config_is_false(child, true)) continue;

        if (is_yin_stmt(child, "case") || is_yin_stmt(child, "augment")) {
            // Cases and augments have no node of their own: their data nodes join this level.
            yin_model_node scope{};
            // The scope exists only to pass a namespace down, so an override on the case or
            // augment reaches its data nodes. For a case holding leaves x and y, the enclosing
            // choice gets x and y directly as children.
            set_node_namespace(&scope, ns_mapping, child, parent->ns_prefix, parent->ns_uri);
            int inner_count = 0;
            yin_model_node *inner = yinmodel_parse_recursive(child, ns_mapping, &scope, &inner_count);
            if (!append_nodes(&nodes, count, inner, inner_count)) {
                ERRMEM;
                for (int i = 0; i < inner_count; ++i)
                    yinmodel_free_recursive(&inner[i]);
            }
            // Only the array is released: by now its nodes' contents have either moved into nodes
            // or been freed just above.
            xmlFree(inner);
            yinmodel_free_recursive(&scope);
            continue;
        }

        yin_model_node node{};
        bool with_children = false;
        if (is_yin_stmt(child, "container")) {
            node.type = YIN_TYPE_CONTAINER;
            with_children = true;
        } else if (is_yin_stmt(child, "leaf")) {
            node.type = YIN_TYPE_LEAF;
        } else if (is_yin_stmt(child, "leaf-list")) {
            node.type = YIN_TYPE_LEAFLIST;
            xmlChar *order = first_substmt_value(child, "ordered-by");
            node.ordered = order != nullptr && xmlStrEqual(order, BAD_CAST "user");
            xmlFree(order);
        } else if (is_yin_stmt(child, "list")) {
            node.type = YIN_TYPE_LIST;
            with_children = true;
        } else if (is_yin_stmt(child, "choice")) {
            node.type = YIN_TYPE_CHOICE;
            with_children = true;
        } else if (is_yin_stmt(child, "anyxml")) {
            node.type = YIN_TYPE_ANYXML;
        } else {
            // Statements of other kinds, such as type, key or description, yield no node and are
            // not descended into.
            continue;
        }
        set_node_namespace(&node, ns_mapping, child, parent->ns_prefix, parent->ns_uri);
        node.name = reinterpret_cast<char *>(xmlGetProp(child, BAD_CAST "name"));
        if (with_children) {
            // The namespace must be set before this call, because the children inherit it from
            // node. They hold no link back, so node can be copied into the array afterwards.
            node.children = yinmodel_parse_recursive(child, ns_mapping, &node, &node.children_count);
        }
        if (node.type == YIN_TYPE_LIST) {
            // Several key statements add up in document order, since read_keys appends to what the
            // node already has.
            for (xmlNodePtr sub = child->children; sub != nullptr; sub = sub->next) {
                if (is_yin_stmt(sub, "ordered-by")) {
                    xmlChar *order = xmlGetProp(sub, BAD_CAST "value");
                    if (order != nullptr && xmlStrEqual(order, BAD_CAST "user")) node.ordered = 1;
                    xmlFree(order);
                } else if (is_yin_stmt(sub, "key")) {
                    xmlChar *value = xmlGetProp(sub, BAD_CAST "value");
                    if (value != nullptr) read_keys(&node, value);
                    xmlFree(value);
                }
            }
        }
        if (!append_nodes(&nodes, count, &node, 1)) {
            // The array cannot grow: the statement being read ends up without children.
            ERRMEM;
            // The failed append did not take this node, so it is released separately from those
            // already in the array.
            yinmodel_free_recursive(&node);
            free_nodes(nodes, *count);
            *count = 0;
            return nullptr;
        }
    }
    return nodes;
}

// Returns a module node with at most one child, which the caller releases with yinmodel_free. NULL
// means there was no document or root, the root is not named "module", the module's namespace
// could not be resolved, or an allocation checked here failed.
NC_PUBLIC yin_model_node *yinmodel_parse(xmlDocPtr model, const ns_pair *ns_mapping)
{
    xmlNodePtr root = model == nullptr ? nullptr : xmlDocGetRootElement(model);
    if (root == nullptr || !xmlStrEqual(root->name, BAD_CAST "module")) return nullptr;
    // The flag outlives a call, so a failure left from an earlier parse would otherwise reject
    // this model too.
    namespace_copy_failed = false;

    auto *module = static_cast<yin_model_node *>(xmlMalloc(sizeof(yin_model_node)));
    if (module == nullptr) {
        ERRMEM;
        return nullptr;
    }
    *module = yin_model_node{};
    module->type = YIN_TYPE_MODULE;
    module->name = reinterpret_cast<char *>(xmlGetProp(root, BAD_CAST "name"));

    // The container is only remembered in this loop and parsed after it, so the module's namespace
    // is known by then even if its statement comes later.
    xmlNodePtr top = nullptr;
    for (xmlNodePtr stmt = root->children; stmt != nullptr; stmt = stmt->next) {
        if (is_yin_stmt(stmt, "namespace")) {
            xmlFree(module->ns_uri);
            module->ns_uri = reinterpret_cast<char *>(xmlGetProp(stmt, BAD_CAST "uri"));
            const ns_pair *pair = ns_mapping;
            // Stops at the matching entry or at the end marker. A namespace statement without a
            // uri matches no entry and so runs to the end.
            while (
                pair != nullptr && pair->href != nullptr &&
                (module->ns_uri == nullptr || !xmlStrEqual(BAD_CAST pair->href, BAD_CAST module->ns_uri))) {
                ++pair;
            }
            if (pair != nullptr && pair->href != nullptr) {
                xmlFree(module->ns_prefix);
                module->ns_prefix = copy_text(pair->prefix);
                if (pair->prefix != nullptr && module->ns_prefix == nullptr) {
                    ERRMEM;
                    yinmodel_free(module);
                    return nullptr;
                }
            } else if (module->ns_prefix == nullptr) {
                // A namespace missing from the mapping rejects the model, unless an earlier
                // namespace statement already supplied a prefix.
                yinmodel_free(module);
                return nullptr;
            }
        } else if (is_yin_stmt(stmt, "container")) {
            if (config_is_false(stmt, false)) continue;
            if (top == nullptr) {
                top = stmt;
            } else {
                WARN("Model \"%s\" has more configurable roots, using the first one parsed.",
                     module->name != nullptr ? module->name : "");
            }
        }
    }
    // A module without a configurable container is a valid result with no children, not a failure.
    if (top == nullptr) return module;

    auto *container = static_cast<yin_model_node *>(xmlMalloc(sizeof(yin_model_node)));
    if (container == nullptr) {
        ERRMEM;
        yinmodel_free(module);
        return nullptr;
    }
    *container = yin_model_node{};
    container->type = YIN_TYPE_CONTAINER;
    container->name = reinterpret_cast<char *>(xmlGetProp(top, BAD_CAST "name"));
    set_node_namespace(container, ns_mapping, top, module->ns_prefix, module->ns_uri);
    // Attached before its content is read, so that yinmodel_free(module) releases the container as
    // well. It serves as a children array of length one, which is how free_nodes treats it.
    module->children = container;
    module->children_count = 1;
    container->children = yinmodel_parse_recursive(top, ns_mapping, container, &container->children_count);
    // Checked once the whole tree is read, because a failed copy at any depth only sets the flag
    // and lets the recursion finish.
    if (namespace_copy_failed) {
        yinmodel_free(module);
        return nullptr;
    }
    return module;
}

} // extern "C"
