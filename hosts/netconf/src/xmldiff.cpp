/* The library's XML difference engine: compares two configurations element by element
 * along the model tree, matching list entries by their keys and leaf-list entries by value,
 * and yields the tree of additions, removals and modifications that transAPI walks. */
#include <quorvel/xmldiff.h>

#include "transapi/yinparser.h"

#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Turns two XML documents into one linked tree of differences and then attaches callbacks to it.
// xmldiff_diff picks model-led or generic matching from the root name and descends with diff_pair,
// which has diff_entries pair the elements of each name and whole_subtree record the ones left
// over. Unfinished lists belong to a Children object, so throwing this empty type from deep inside
// frees what was built before the C entry point turns it into -1. The finished nodes point into
// both documents, which must therefore outlive the tree. xmldiff_set_priorities runs on a finished
// tree.
struct Failure {
};

// Joins the text of all descendants, so markup inside the element plays no part in a comparison.
// libxml2 hands back an allocated copy, which is freed once it is in the string.
std::string text_of(xmlNodePtr element)
{
    xmlChar *content = xmlNodeGetContent(element);
    std::string text = content != nullptr ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    return text;
}

// Serialises the element with its tags and without reindenting, so diff_pair can see changes in
// anyxml that text_of would miss: an empty a replaced by an empty b has the same text but a
// different dump.
std::string dump_of(xmlNodePtr element)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr) throw Failure{};
    xmlNodeDump(buffer, element->doc, element, 0, 0);
    std::string text = reinterpret_cast<const char *>(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    return text;
}

// calloc leaves the links to siblings and children null. The path is copied and owned by the node,
// while the element is only borrowed from its document. Priority -1 means that no callback
// applies, here or below.
diff_tree_node *new_node(const std::string &path, xmlNodePtr element, XMLDIFF_OP op)
{
    auto *node = static_cast<diff_tree_node *>(calloc(1, sizeof(diff_tree_node)));
    if (node == nullptr) throw Failure{};
    node->path = strdup(path.c_str());
    if (node->path == nullptr) {
        free(node);
        throw Failure{};
    }
    node->node = element;
    node->op = op;
    node->priority = -1;
    return node;
}

// xmldiff_free releases the path and the descendants but not the node itself, so that last step
// happens here. Siblings are not followed.
void free_tree(diff_tree_node *node)
{
    if (node == nullptr) return;
    xmldiff_free(node);
    free(node);
}

/* Collects child nodes in sibling order and owns them until they are handed to a parent. */
struct Children {
    diff_tree_node *head = nullptr;
    diff_tree_node *tail = nullptr;
    ~Children()
    {
        while (head != nullptr) {
            // The link is read first, because free_tree releases the node that holds it.
            diff_tree_node *next = head->next;
            free_tree(head);
            head = next;
        }
    }
    void add(diff_tree_node *node)
    {
        // diff_pair returns null for an unchanged pair; dropping it here spares the callers a
        // test.
        if (node == nullptr) return;
        (tail != nullptr ? tail->next : head) = node;
        tail = node;
    }
    // Clearing both ends leaves the destructor nothing to free, so the list has one owner: the
    // node that takes it.
    diff_tree_node *release()
    {
        diff_tree_node *list = head;
        head = tail = nullptr;
        return list;
    }
};

/* The data nodes that have elements directly under an element of model (a choice's
 * children stand in its place). */
void data_children(const yin_model_node *model, std::vector<const yin_model_node *> &out)
{
    // A choice has no element of its own in the XML, so recursion looks through it in model order:
    // children a, choice of b and c, d come out as a, b, c, d.
    for (int i = 0; i < model->children_count; ++i) {
        const yin_model_node *child = &model->children[i];
        if (child->type == YIN_TYPE_CHOICE) {
            data_children(child, out);
        } else if (child->name != nullptr) {
            out.push_back(child);
        }
    }
}

// A null name takes each child element; text and comments are passed over. Only local names are
// compared, not namespaces.
std::vector<xmlNodePtr> elements_named(xmlNodePtr parent, const char *name)
{
    std::vector<xmlNodePtr> found;
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && (name == nullptr || xmlStrEqual(child->name, BAD_CAST name))) {
            found.push_back(child);
        }
    }
    return found;
}

bool has_element_children(xmlNodePtr element)
{
    return !elements_named(element, nullptr).empty();
}

// Finds names inside choices too, by way of data_children. A null model gives null, which lets a
// generic descent carry on without one.
const yin_model_node *model_child(const yin_model_node *model, const xmlChar *name)
{
    if (model == nullptr) return nullptr;
    std::vector<const yin_model_node *> children;
    data_children(model, children);
    for (const yin_model_node *child : children) {
        if (xmlStrEqual(BAD_CAST child->name, name)) return child;
    }
    return nullptr;
}

// With a model the node type decides, so an empty container is still inner. Without one the
// element decides, and an empty element is treated as a leaf.
bool is_inner(const yin_model_node *model, xmlNodePtr element)
{
    if (model == nullptr) return has_element_children(element);
    return model->type == YIN_TYPE_CONTAINER || model->type == YIN_TYPE_LIST;
}

/* A whole added or removed subtree: the element and each data element below it. */
diff_tree_node *whole_subtree(const std::string &path, xmlNodePtr element, XMLDIFF_OP op,
                              const yin_model_node *model, bool generic)
{
    diff_tree_node *node = new_node(path, element, op);
    if (is_inner(model, element)) {
        Children children;
        try {
            for (xmlNodePtr child : elements_named(element, nullptr)) {
                const yin_model_node *sub = model_child(model, child->name);
                // With a model, an element it does not name is left out together with its subtree;
                // generic mode keeps it.
                if (sub == nullptr && !generic) continue;
                // Paths are made of element names without keys, so two entries of one list get the
                // same path and match the same callback.
                children.add(whole_subtree(path + "/" + reinterpret_cast<const char *>(child->name), child,
                                           op, sub, generic));
            }
        } catch (...) {
            // node has no children attached yet, so this frees it alone; the finished siblings go
            // with Children as the exception leaves.
            free_tree(node);
            throw;
        }
        node->children = children.release();
    }
    return node;
}

// Compares the first element of each key name by its text. A key missing on both sides counts as
// equal; missing on one side it does not, even against an empty key. With no keys at all any two
// entries match, so they pair up in order.
bool same_keys(xmlNodePtr a, xmlNodePtr b, const yin_model_node *list)
{
    for (int i = 0; i < list->keys_count; ++i) {
        std::vector<xmlNodePtr> ka = elements_named(a, list->keys[i]);
        std::vector<xmlNodePtr> kb = elements_named(b, list->keys[i]);
        std::string va = ka.empty() ? "" : text_of(ka.front());
        std::string vb = kb.empty() ? "" : text_of(kb.front());
        if (ka.empty() != kb.empty() || va != vb) return false;
    }
    return true;
}

diff_tree_node *diff_pair(const std::string &path, xmlNodePtr old_el, xmlNodePtr new_el,
                          const yin_model_node *model, bool generic);

/* Pairs up old and new entries of one name; unmatched ones are removals and additions. */
void diff_entries(Children &children, const std::string &path, const std::vector<xmlNodePtr> &olds,
                  const std::vector<xmlNodePtr> &news, const yin_model_node *model, bool generic)
{
    // An entry joins at most one pair, so duplicates count: leaf-list values a, a against a single
    // a give one pair and one removal.
    std::vector<bool> paired(news.size(), false);
    std::vector<xmlNodePtr> partner(olds.size(), nullptr);
    for (size_t i = 0; i < olds.size(); ++i) {
        for (size_t j = 0; j < news.size(); ++j) {
            if (paired[j]) continue;
            bool match;
            if (model != nullptr && model->type == YIN_TYPE_LIST) {
                match = same_keys(olds[i], news[j], model);
            } else if (model != nullptr && model->type == YIN_TYPE_LEAFLIST) {
                match = text_of(olds[i]) == text_of(news[j]);
            } else {
                match = true; // single instances, or n-th with n-th when there is no model
            }
            if (match) {
                paired[j] = true;
                partner[i] = news[j];
                break;
            }
        }
    }
    // Removals come first, in old order, then additions and changes in new order. Entries that
    // have merely moved yield no node.
    for (size_t i = 0; i < olds.size(); ++i) {
        if (partner[i] == nullptr) children.add(whole_subtree(path, olds[i], XMLDIFF_REM, model, generic));
    }
    for (size_t j = 0; j < news.size(); ++j) {
        if (!paired[j]) {
            children.add(whole_subtree(path, news[j], XMLDIFF_ADD, model, generic));
            continue;
        }
        for (size_t i = 0; i < olds.size(); ++i) {
            if (partner[i] == news[j]) children.add(diff_pair(path, olds[i], news[j], model, generic));
        }
    }
}

diff_tree_node *diff_pair(const std::string &path, xmlNodePtr old_el, xmlNodePtr new_el,
                          const yin_model_node *model, bool generic)
{
    // Leaves on both sides compare by content. In generic mode children on either side are enough
    // to descend, so that they show up as additions or removals.
    if (!is_inner(model, old_el) && !(generic && has_element_children(new_el))) {
        bool differ = (model != nullptr && model->type == YIN_TYPE_ANYXML)
                          ? dump_of(old_el) != dump_of(new_el)
                          : text_of(old_el) != text_of(new_el);
        return differ ? new_node(path, new_el, XMLDIFF_MOD) : nullptr;
    }
    Children children;
    if (generic) {
        // Names come from both sides, so those found only in the new document are reached too, and
        // each is handled once: old a, b, a and new b, c are visited as a, b, c.
        std::vector<std::string> names;
        for (xmlNodePtr el : elements_named(old_el, nullptr))
            names.emplace_back(reinterpret_cast<const char *>(el->name));
        for (xmlNodePtr el : elements_named(new_el, nullptr))
            names.emplace_back(reinterpret_cast<const char *>(el->name));
        std::vector<std::string> seen;
        for (const std::string &name : names) {
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            diff_entries(children, path + "/" + name, elements_named(old_el, name.c_str()),
                         elements_named(new_el, name.c_str()), nullptr, true);
        }
    } else {
        // Only names from the model are visited, in model order; other elements in either document
        // go unreported.
        std::vector<const yin_model_node *> subs;
        data_children(model, subs);
        for (const yin_model_node *sub : subs) {
            diff_entries(children, path + "/" + sub->name, elements_named(old_el, sub->name),
                         elements_named(new_el, sub->name), sub, false);
        }
    }
    // An inner node appears only when something below it differs, and then as XMLDIFF_MOD, leading
    // the walk down to the change.
    if (children.head == nullptr) return nullptr;
    diff_tree_node *node = new_node(path, new_el, XMLDIFF_MOD);
    node->children = children.release();
    return node;
}

/* Children first, so that a node without a callback of its own takes its lowest child's
 * priority and the walk reaches the children. */
bool set_priorities(diff_tree_node *node, const transapi_data_callback *callbacks, int count)
{
    bool any = false;
    int lowest = -1;
    for (diff_tree_node *child = node->children; child != nullptr; child = child->next) {
        // The |= does not short-circuit, so each child gets its priority even after a match was
        // found.
        any |= set_priorities(child, callbacks, count);
        // -1 stands for unset and must not win the minimum: children with 4, -1 and 2 give 2.
        if (child->priority != -1 && (lowest == -1 || child->priority < lowest)) lowest = child->priority;
    }
    node->callback = nullptr;
    node->priority = lowest;
    // The first callback with exactly this path wins. Its index replaces the inherited priority
    // even when a child's is lower.
    for (int i = 0; i < count; ++i) {
        if (callbacks[i].path != nullptr && strcmp(callbacks[i].path, node->path) == 0) {
            node->callback = callbacks[i].func;
            node->priority = i;
            any = true;
            break;
        }
    }
    return any;
}

} // namespace

extern "C" {

// A result of 0 with a null *tree means no difference. -1 covers a null argument, roots with
// different names and a failure while building.
int xmldiff_diff(diff_tree_node **tree, xmlDocPtr old_doc, xmlDocPtr new_doc, yin_model_node *model)
{
    if (tree == nullptr || old_doc == nullptr || new_doc == nullptr) return -1;
    *tree = nullptr;
    xmlNodePtr old_root = xmlDocGetRootElement(old_doc);
    xmlNodePtr new_root = xmlDocGetRootElement(new_doc);
    if (old_root == nullptr && new_root == nullptr) return 0;
    xmlNodePtr some_root = old_root != nullptr ? old_root : new_root;
    const yin_model_node *top = nullptr;
    // Only the model's first top-level node is considered; without a model, or with another root
    // name, the whole comparison runs generic.
    if (model != nullptr && model->children_count > 0 &&
        xmlStrEqual(BAD_CAST model->children[0].name, some_root->name)) {
        top = &model->children[0];
    }
    bool generic = top == nullptr;
    std::string path = std::string("/") + reinterpret_cast<const char *>(some_root->name);
    try {
        if (old_root == nullptr) {
            *tree = whole_subtree(path, new_root, XMLDIFF_ADD, top, generic);
        } else if (new_root == nullptr) {
            *tree = whole_subtree(path, old_root, XMLDIFF_REM, top, generic);
        } else if (!xmlStrEqual(old_root->name, new_root->name)) {
            return -1;
        } else {
            *tree = diff_pair(path, old_root, new_root, top, generic);
        }
    } catch (...) {
        // No exception may cross the C interface. *tree is still null, as the assignment did not
        // take place.
        return -1;
    }
    return 0;
}

// Returns 0 if at least one callback matched, and 1 if none did or there is no tree.
int xmldiff_set_priorities(diff_tree_node *tree, const transapi_data_callback *callbacks, int count)
{
    if (tree == nullptr) return 1;
    return set_priorities(tree, callbacks, count) ? 0 : 1;
}

// Leaves the node itself to the caller and the XML elements to their documents. The fields are
// nulled, so a second call finds nothing to free.
void xmldiff_free(diff_tree_node *tree)
{
    if (tree == nullptr) return;
    free(tree->path);
    tree->path = nullptr;
    diff_tree_node *child = tree->children;
    while (child != nullptr) {
        diff_tree_node *next = child->next;
        xmldiff_free(child);
        free(child);
        child = next;
    }
    tree->children = nullptr;
}

} // extern "C"
