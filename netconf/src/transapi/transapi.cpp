/* transAPI apply and revert: walks the tree of differences calling the module's callbacks by
 * priority, records each node's status, and on failure discards the changes that did not
 * take effect from the new document or calls the callbacks again with inverse changes. */
#include "transapi/transapi.h"

#include "quorvel_internal.h"

#include <quorvel/xmldiff.h>

#include <cstdlib>

namespace
{

enum Status {
    STATUS_NOT_APPLIED = 0,
    STATUS_APPLYING = 1,
    STATUS_FAILED = 2,
    STATUS_CHILDREN_FAILED = 4,
    STATUS_CHILDREN_DONE = 5,
    STATUS_DONE_WITH_FAILURES = 6,
    STATUS_DONE = 7
};

struct ChangeContext {
    xmlDocPtr old_doc;
    xmlDocPtr new_doc;
    xmlDocPtr model_doc;
    xmlXPathObjectPtr keys;
    int clbks_order;
    struct transapi *module;
    struct ncds_ds *ds;
};

/* The key list points into the model document it was read from: once that document is
 * gone its node set must be emptied before the list is released. */
void release_keys(ChangeContext *ctx)
{
    if (ctx->keys == nullptr) return;
    if (ctx->ds->model_doc != ctx->model_doc && ctx->keys->nodesetval != nullptr)
        ctx->keys->nodesetval->nodeNr = 0;
    xmlXPathFreeObject(ctx->keys);
    ctx->keys = nullptr;
}

/* A callback may replace the datastore's model: matching afterwards must use the new model
 * and its keys, never a stale document or an emptied key list. */
void refresh_model(ChangeContext *ctx)
{
    if (ctx->ds->model_doc == ctx->model_doc) return;
    release_keys(ctx);
    ctx->model_doc = ctx->ds->model_doc;
    ctx->keys = get_keynode_list(ctx->model_doc);
}

/* Puts a callback's records at the head of the list, keeping the whole chain it returned. */
void join_errors(nc_err **list, nc_err *returned)
{
    if (returned == nullptr) return;
    nc_err *tail = returned;
    while (tail->next != nullptr)
        tail = tail->next;
    tail->next = *list;
    *list = returned;
}

int callback_op(const diff_tree_node *node)
{
    int op = node->op;
    if (op & XMLDIFF_CHAIN) op = (op & ~XMLDIFF_CHAIN) | XMLDIFF_MOD;
    return op;
}

int call_callback(ChangeContext *ctx, diff_tree_node *node, int op, xmlNodePtr element, nc_err **returned)
{
    void *no_data = nullptr;
    void **data = (ctx->module != nullptr && ctx->module->data_clbks != nullptr)
                      ? &ctx->module->data_clbks->data
                      : &no_data;
    *returned = nullptr;
    int rc = node->callback(data, op, element, returned);
    refresh_model(ctx);
    return rc;
}

void unlink_free(xmlNodePtr element)
{
    xmlUnlinkNode(element);
    xmlFreeNode(element);
}

/* The old document's version of element, a child of the old version of parent. */
xmlNodePtr previous_version(ChangeContext *ctx, xmlNodePtr parent, xmlNodePtr element)
{
    xmlNodePtr old_parent = find_element_equiv(ctx->old_doc, parent, ctx->model_doc, ctx->keys);
    if (old_parent == nullptr) return nullptr;
    for (xmlNodePtr child = old_parent->children; child != nullptr; child = child->next) {
        if (matching_elements(child, element, ctx->keys, 0)) return child;
    }
    return nullptr;
}

/* Replaces element of the new document by a copy of its old version; false when there is
 * no old version. */
bool restore_previous(ChangeContext *ctx, xmlNodePtr element, xmlNodePtr previous)
{
    if (previous == nullptr) return false;
    xmlNodePtr copy = xmlDocCopyNode(previous, ctx->new_doc, 1);
    if (copy == nullptr) {
        ERRMEM;
        return true;
    }
    xmlReplaceNode(element, copy);
    xmlFreeNode(element);
    return true;
}

/* Puts a deep copy of a removed element back into the new document. */
void restore_removed(ChangeContext *ctx, diff_tree_node *node, xmlNodePtr new_parent)
{
    xmlNodePtr removed = node->node;
    xmlNodePtr copy = xmlDocCopyNode(removed, ctx->new_doc, 1);
    if (copy == nullptr) {
        ERRMEM;
        return;
    }
    if (removed->parent != nullptr && removed->parent->type == XML_DOCUMENT_NODE) {
        xmlNodePtr root = xmlDocGetRootElement(ctx->new_doc);
        if (root == nullptr) {
            xmlDocSetRootElement(ctx->new_doc, copy);
        } else {
            xmlAddSibling(root, copy);
        }
        return;
    }
    if (new_parent == nullptr)
        new_parent = find_element_equiv(ctx->new_doc, removed->parent, ctx->model_doc, ctx->keys);
    if (new_parent == nullptr) {
        // Without a parent to take it the copy would only leak; its ancestor's revert restores it.
        WARN("Unable to discard not executed changes from XML tree: previous subtree version not found (path "
             "%s).",
             node->path);
        xmlFreeNode(copy);
        return;
    }
    xmlAddChild(new_parent, copy);
}

/* A child's change leaves the new document with its modified parent's when no callback
 * carried it out: it has none, or (own-first order) the parent's own callback failed or
 * never ran, so the child's was never called. */
bool discarded_with_parent(const ChangeContext *ctx, const diff_tree_node *child)
{
    return child->priority == -1 || (ctx->clbks_order != 0 && child->status == STATUS_NOT_APPLIED);
}

/* The elements of node and the changes below it are gone from the new document. */
void forget_elements(diff_tree_node *node)
{
    node->node = nullptr;
    for (diff_tree_node *child = node->children; child != nullptr; child = child->next)
        if (!(child->op & XMLDIFF_REM)) forget_elements(child);
}

/* Discards the change of node from the new document. */
void transapi_revert_xml_tree(ChangeContext *ctx, diff_tree_node *node)
{
    DBG("Transapi revert XML tree (%s, proposed operation %d).", node->path, node->op);
    if (node->node == nullptr) return;
    if (node->op & XMLDIFF_ADD) {
        unlink_free(node->node);
        forget_elements(node);
    } else if (node->op & XMLDIFF_REM) {
        restore_removed(ctx, node, nullptr);
    } else if (node->op & XMLDIFF_MOD) {
        if (node->children == nullptr) {
            // A modified leaf is itself the change: without this it would stay in the new
            // document although its callback never put it into effect.
            xmlNodePtr previous = find_element_equiv(ctx->old_doc, node->node, ctx->model_doc, ctx->keys);
            if (restore_previous(ctx, node->node, previous)) {
                node->node = nullptr;
            } else {
                WARN("Unable to discard not executed changes from XML tree: previous subtree version not "
                     "found (path %s).",
                     node->path);
            }
            return;
        }
        // Each change that no callback carried out is undone by its own kind; a removed child's
        // element belongs to the caller's old document and is only copied.
        for (diff_tree_node *child = node->children; child != nullptr; child = child->next) {
            if (child->node == nullptr || !discarded_with_parent(ctx, child)) continue;
            if (child->op & XMLDIFF_ADD) {
                unlink_free(child->node);
                forget_elements(child);
            } else if (child->op & XMLDIFF_REM) {
                restore_removed(ctx, child, node->node);
            } else if (child->op & (XMLDIFF_MOD | XMLDIFF_CHAIN)) {
                if (restore_previous(ctx, child->node, previous_version(ctx, node->node, child->node))) {
                    forget_elements(child);
                } else {
                    WARN("Unable to discard not executed changes from XML tree: previous subtree version not "
                         "found (path %s).",
                         child->path);
                }
            }
        }
    }
}

int apply_node(ChangeContext *ctx, diff_tree_node *node, NC_EDIT_ERROPT_TYPE erropt, nc_err **errors);

/* Applies the children of parent by priority; 1 a failure stops the walk, 2 failures were
 * passed over under continue-on-error, 0 none. */
int transapi_apply_callbacks_recursive_children(ChangeContext *ctx, diff_tree_node *parent,
                                                NC_EDIT_ERROPT_TYPE erropt, nc_err **errors)
{
    bool failed = false;
    for (;;) {
        diff_tree_node *next = nullptr;
        for (diff_tree_node *child = parent->children; child != nullptr; child = child->next) {
            if (child->status != STATUS_NOT_APPLIED || child->priority == -1) continue;
            if (next == nullptr || child->priority < next->priority) next = child;
        }
        if (next == nullptr) break;
        if (apply_node(ctx, next, erropt, errors) == 1) {
            if (erropt != NC_EDIT_ERROPT_CONT) return 1;
            failed = true;
        }
    }
    return failed ? 2 : 0;
}

/* Calls node's own callback; false when it failed (its records joined to the list). */
bool run_own_callback(ChangeContext *ctx, diff_tree_node *node, NC_EDIT_ERROPT_TYPE erropt, nc_err **errors)
{
    if (node->callback == nullptr) return true;
    int op = callback_op(node);
    DBG("Transapi calling callback %s with op %d.", node->path, op);
    nc_err *returned = nullptr;
    int rc = call_callback(ctx, node, op, node->node, &returned);
    if (rc == 0) {
        nc_err_free(returned);
        return true;
    }
    ERROR("Callback for path %s failed (%d).", node->path, rc);
    join_errors(errors, returned);
    node->status = STATUS_FAILED;
    if (erropt == NC_EDIT_ERROPT_CONT) transapi_revert_xml_tree(ctx, node);
    return false;
}

/* The node step: 1 failure (own callback, or children walk stopped), 2 failures below were
 * passed over, 0 success. */
int apply_node(ChangeContext *ctx, diff_tree_node *node, NC_EDIT_ERROPT_TYPE erropt, nc_err **errors)
{
    if (ctx->clbks_order == 0) {
        node->status = STATUS_APPLYING;
        int children = transapi_apply_callbacks_recursive_children(ctx, node, erropt, errors);
        if (children == 1) return 1;
        node->status = children == 0 ? STATUS_CHILDREN_DONE : STATUS_CHILDREN_FAILED;
        if (!run_own_callback(ctx, node, erropt, errors)) return 1;
        node->status = node->status == STATUS_CHILDREN_DONE ? STATUS_DONE : STATUS_DONE_WITH_FAILURES;
        return children;
    }
    if (!run_own_callback(ctx, node, erropt, errors)) return 1;
    node->status = STATUS_APPLYING;
    int children = transapi_apply_callbacks_recursive_children(ctx, node, erropt, errors);
    node->status = children == 0 ? STATUS_DONE : STATUS_DONE_WITH_FAILURES;
    return children;
}

void revert_xml_recursive(ChangeContext *ctx, diff_tree_node *node)
{
    if (ctx->clbks_order == 0) {
        for (diff_tree_node *child = node->children; child != nullptr; child = child->next) {
            if (child->status != STATUS_DONE) revert_xml_recursive(ctx, child);
        }
        if (node->priority != -1) transapi_revert_xml_tree(ctx, node);
        return;
    }
    if (node->priority != -1 && (node->status == STATUS_NOT_APPLIED || node->status == STATUS_FAILED)) {
        transapi_revert_xml_tree(ctx, node);
        return;
    }
    for (diff_tree_node *child = node->children; child != nullptr; child = child->next) {
        if (child->status != STATUS_DONE) revert_xml_recursive(ctx, child);
    }
}

/* Calls node's callback with the inverse of its change; false when that fails. */
bool inverse_callback(ChangeContext *ctx, diff_tree_node *node, nc_err **errors)
{
    int op = XMLDIFF_NONE;
    xmlNodePtr element = nullptr;
    if ((node->op & XMLDIFF_ADD) && node->node != nullptr) {
        op = XMLDIFF_REM;
        element = node->node;
    } else if ((node->op & XMLDIFF_REM) && node->node != nullptr) {
        op = XMLDIFF_ADD;
        element = node->node;
    } else if ((node->op & (XMLDIFF_MOD | XMLDIFF_CHAIN)) && node->node != nullptr) {
        op = callback_op(node);
        element = find_element_equiv(ctx->old_doc, node->node, ctx->model_doc, ctx->keys);
        if (element == nullptr) {
            ERROR("Unable to revert executed changes: previous subtree version not found.");
            return false;
        }
    }
    DBG("Transapi revert callback %s with op %d.", node->path, op);
    nc_err *returned = nullptr;
    if (call_callback(ctx, node, op, element, &returned) == 0) {
        nc_err_free(returned);
        return true;
    }
    WARN("Reverting configuration changes via transAPI failed, configuration may be inconsistent.");
    join_errors(errors, returned);
    return false;
}

bool callback_ran(const diff_tree_node *node)
{
    return node->callback != nullptr && node->status > STATUS_APPLYING;
}

void revert_callbacks_recursive(ChangeContext *ctx, diff_tree_node *node, nc_err **errors)
{
    if (ctx->clbks_order == 0) {
        for (diff_tree_node *child = node->children; child != nullptr; child = child->next) {
            if (child->priority != -1 && child->status != STATUS_NOT_APPLIED)
                revert_callbacks_recursive(ctx, child, errors);
        }
        if (callback_ran(node)) inverse_callback(ctx, node, errors);
        return;
    }
    if (callback_ran(node) && !inverse_callback(ctx, node, errors)) return;
    // A node without a callback of its own passes the revert on: changes that callbacks
    // carried out below it are undone too.
    for (diff_tree_node *child = node->children; child != nullptr; child = child->next) {
        if (child->priority != -1 && child->status != STATUS_NOT_APPLIED)
            revert_callbacks_recursive(ctx, child, errors);
    }
}

void transapi_revert_callbacks_recursive(ChangeContext *ctx, diff_tree_node *node, NC_EDIT_ERROPT_TYPE erropt,
                                         nc_err **errors)
{
    switch (erropt) {
    case NC_EDIT_ERROPT_NOTSET:
    case NC_EDIT_ERROPT_STOP:
        revert_xml_recursive(ctx, node);
        break;
    case NC_EDIT_ERROPT_ROLLBACK:
        revert_callbacks_recursive(ctx, node, errors);
        break;
    case NC_EDIT_ERROPT_CONT:
        break;
    }
}

void release_tree(diff_tree_node *tree)
{
    xmldiff_free(tree);
    free(tree);
}

} // namespace

extern "C" {

NC_PUBLIC int transapi_running_changed(struct ncds_ds *ds, xmlDocPtr old_doc, xmlDocPtr new_doc,
                                       NC_EDIT_ERROPT_TYPE erropt, struct nc_err **error)
{
    const char *model_name = ds->data_model_name != nullptr ? ds->data_model_name : "";
    diff_tree_node *tree = nullptr;
    if (xmldiff_diff(&tree, old_doc, new_doc, ds->model_tree) == -1) {
        ERROR("Model \"%s\" transAPI: failed to create the tree of differences.", model_name);
        if (tree != nullptr) release_tree(tree);
        return 1;
    }
    if (tree == nullptr) {
        VERB("Model \"%s\" transAPI: nothing changed.", model_name);
        return 0;
    }
    if (xmldiff_set_priorities(tree, ds->tapi_callbacks, ds->tapi_callbacks_count) != 0) {
        VERB("Model \"%s\" transAPI: there was not a single callback found for the configuration change.",
             model_name);
        release_tree(tree);
        return 0;
    }

    ChangeContext ctx{};
    ctx.old_doc = old_doc;
    ctx.new_doc = new_doc;
    ctx.model_doc = ds->model_doc;
    ctx.keys = get_keynode_list(ds->model_doc);
    ctx.module = ds->transapi;
    ctx.clbks_order = ds->transapi != nullptr ? ds->transapi->clbks_order : 0;
    ctx.ds = ds;

    nc_err *unused = nullptr;
    nc_err **errors = error != nullptr ? error : &unused;
    bool failed = apply_node(&ctx, tree, erropt, errors) == 1;
    if (failed && erropt != NC_EDIT_ERROPT_CONT)
        transapi_revert_callbacks_recursive(&ctx, tree, erropt, errors);

    release_keys(&ctx);
    release_tree(tree);
    nc_err_free(unused);
    return failed ? 1 : 0;
}

} // extern "C"
