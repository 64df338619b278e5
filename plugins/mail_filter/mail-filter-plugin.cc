/* The mail server's mail_filter plug-in: hooks that run mails through the external filter
   service when their body stream is opened for reading ("mail_filter") and when they are
   saved ("mail_filter_out"). */
#include "mail-filter.h"

extern "C" {
#include "istream-seekable.h"
#include "mail-storage-private.h"
#include "mail-storage-hooks.h"
#include "mail-user.h"
#include "module-context.h"
#include "safe-mkstemp.h"
}

/* The loader refuses a module whose version string differs from its own ABI version, and a
   module built against one server's headers is bound to that server: the build sets it. */
#ifndef MAIL_FILTER_ABI_VERSION
#define MAIL_FILTER_ABI_VERSION DOVECOT_ABI_VERSION
#endif

#define MAIL_FILTER_EXPORT __attribute__((visibility("default")))

extern "C" {
MAIL_FILTER_EXPORT extern const char *mail_filter_plugin_version;
MAIL_FILTER_EXPORT void mail_filter_plugin_init(struct module *module);
MAIL_FILTER_EXPORT void mail_filter_plugin_deinit(void);
}

const char *mail_filter_plugin_version = MAIL_FILTER_ABI_VERSION;

namespace
{

constexpr size_t MAIL_FILTER_SEEKABLE_MAX_BUFFER = 131072;

struct mail_filter_user {
    union mail_user_module_context module_ctx;

    const char *socket_path, *args;
    const char *out_socket_path, *out_args;
};

MODULE_CONTEXT_DEFINE_INIT(mail_filter_user_module, &mail_user_module_register);
MODULE_CONTEXT_DEFINE_INIT(mail_filter_storage_module, &mail_storage_module_register);
MODULE_CONTEXT_DEFINE_INIT(mail_filter_mail_module, &mail_module_register);

/* The storage's MODULE_CONTEXT_REQUIRE does not compile as C++; these keep its panic text. */
mail_filter_user *mail_filter_user_get(struct mail_user *user)
{
    auto *muser = static_cast<mail_filter_user *>(MODULE_CONTEXT(user, mail_filter_user_module));
    if (muser == nullptr) i_panic("Module context mail_filter_user_module missing");
    return muser;
}

union mailbox_module_context *mail_filter_storage_get(struct mailbox *box)
{
    auto *mbox = static_cast<union mailbox_module_context *>(MODULE_CONTEXT(box, mail_filter_storage_module));
    if (mbox == nullptr) i_panic("Module context mail_filter_storage_module missing");
    return mbox;
}

union mail_module_context *mail_filter_mail_get(struct mail_private *mail)
{
    auto *mmail = static_cast<union mail_module_context *>(MODULE_CONTEXT(mail, mail_filter_mail_module));
    if (mmail == nullptr) i_panic("Module context mail_filter_mail_module missing");
    return mmail;
}

int seekable_fd_callback(const char **path_r, void *context)
{
    auto *user = static_cast<struct mail_user *>(context);
    string_t *path = t_str_new(128);

    mail_user_set_get_temp_prefix(path, user->set);
    int fd = safe_mkstemp(path, 0600, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
    if (fd == -1) {
        i_error("safe_mkstemp(%s) failed: %m", str_c(path));
        return -1;
    }
    /* Nobody else needs the file: it goes away with the descriptor. */
    if (i_unlink(str_c(path)) < 0) {
        i_close_fd(&fd);
        return -1;
    }
    *path_r = str_c(path);
    return fd;
}

int mail_filter_istream_opened(struct mail *_mail, struct istream **stream)
{
    auto *mail = reinterpret_cast<struct mail_private *>(_mail);
    struct mail_user *user = _mail->box->storage->user;
    mail_filter_user *muser = mail_filter_user_get(user);
    union mail_module_context *mmail = mail_filter_mail_get(mail);

    struct istream *input = *stream;
    *stream = i_stream_create_ext_filter(input, muser->socket_path, muser->args);
    i_stream_unref(&input);

    /* Readers seek in the mail; the service answers once per connection. */
    struct istream *inputs[] = {*stream, nullptr};
    *stream = i_stream_create_seekable(inputs, MAIL_FILTER_SEEKABLE_MAX_BUFFER, seekable_fd_callback, user);
    i_stream_unref(&inputs[0]);

    return mmail->super.istream_opened(_mail, stream);
}

int mail_filter_mail_save_begin(struct mail_save_context *ctx, struct istream *input)
{
    struct mailbox *box = ctx->transaction->box;
    mail_filter_user *muser = mail_filter_user_get(box->storage->user);
    union mailbox_module_context *mbox = mail_filter_storage_get(box);

    if (mbox->super.save_begin(ctx, input) < 0) return -1;

    struct ostream *output = ctx->data.output;
    ctx->data.output = o_stream_create_ext_filter(output, muser->out_socket_path, muser->out_args);
    /* The filter stream holds the save's stream now; keeping our reference as well would leak
       the stream (and its temporary file) with every saved mail. */
    o_stream_unref(&output);
    return 0;
}

void mail_filter_parse_setting(struct mail_user *user, const char *name, const char **socket_path_r,
                               const char **args_r)
{
    const char *value = mail_user_plugin_getenv(user, name);
    /* An empty value is unset, not a socket named after the base directory. */
    if (value == nullptr || *value == '\0') return;

    const char *space = strchr(value, ' ');
    const char *socket_path;
    if (space == nullptr) {
        socket_path = value;
        *args_r = "";
    } else {
        socket_path = t_strdup_until(value, space);
        *args_r = p_strdup(user->pool, space + 1);
    }
    if (*socket_path != '/')
        *socket_path_r = p_strdup_printf(user->pool, "%s/%s", user->set->base_dir, socket_path);
    else
        *socket_path_r = p_strdup(user->pool, socket_path);
    e_debug(user->event, "mail_filter: Filtering %s via socket %s", name, *socket_path_r);
}

void mail_filter_mail_user_created(struct mail_user *user)
{
    struct mail_user_vfuncs *v = user->vlast;
    auto *muser = p_new(user->pool, mail_filter_user, 1);

    muser->module_ctx.super = *v;
    user->vlast = &muser->module_ctx.super;

    mail_filter_parse_setting(user, "mail_filter", &muser->socket_path, &muser->args);
    mail_filter_parse_setting(user, "mail_filter_out", &muser->out_socket_path, &muser->out_args);
    if (muser->socket_path == nullptr && muser->out_socket_path == nullptr)
        e_debug(user->event, "mail_filter and mail_filter_out settings missing, ignoring mail_filter plugin");

    MODULE_CONTEXT_SET(user, mail_filter_user_module, muser);
}

void mail_filter_mailbox_allocated(struct mailbox *box)
{
    struct mailbox_vfuncs *v = box->vlast;
    mail_filter_user *muser = mail_filter_user_get(box->storage->user);
    auto *mbox = p_new(box->pool, union mailbox_module_context, 1);

    mbox->super = *v;
    box->vlast = &mbox->super;
    MODULE_CONTEXT_SET_SELF(box, mail_filter_storage_module, mbox);

    /* Only storages that keep the mail's bytes as given, and hand out no open streams of their
       own, can have the service's answer stored in place of the mail. */
    constexpr auto flags_tested = MAIL_STORAGE_CLASS_FLAG_BINARY_DATA | MAIL_STORAGE_CLASS_FLAG_OPEN_STREAMS;
    if ((box->storage->class_flags & flags_tested) == MAIL_STORAGE_CLASS_FLAG_BINARY_DATA &&
        muser->out_socket_path != nullptr)
        v->save_begin = mail_filter_mail_save_begin;
}

void mail_filter_mail_allocated(struct mail *_mail)
{
    auto *mail = reinterpret_cast<struct mail_private *>(_mail);
    struct mail_vfuncs *v = mail->vlast;
    mail_filter_user *muser = mail_filter_user_get(_mail->box->storage->user);
    auto *mmail = p_new(mail->pool, union mail_module_context, 1);

    mmail->super = *v;
    mail->vlast = &mmail->super;
    MODULE_CONTEXT_SET_SELF(mail, mail_filter_mail_module, mmail);

    if (muser->socket_path != nullptr) v->istream_opened = mail_filter_istream_opened;
}

const struct mail_storage_hooks mail_filter_mail_storage_hooks = {
    .mail_user_created = mail_filter_mail_user_created,
    .mail_namespace_storage_added = nullptr,
    .mail_namespaces_created = nullptr,
    .mail_namespaces_added = nullptr,
    .mail_storage_created = nullptr,
    .mailbox_list_created = nullptr,
    .mailbox_allocated = mail_filter_mailbox_allocated,
    .mailbox_opened = nullptr,
    .mail_allocated = mail_filter_mail_allocated,
};

} // namespace

void mail_filter_plugin_init(struct module *module)
{
    mail_storage_hooks_add(module, &mail_filter_mail_storage_hooks);
}

void mail_filter_plugin_deinit(void)
{
    mail_storage_hooks_remove(&mail_filter_mail_storage_hooks);
}
