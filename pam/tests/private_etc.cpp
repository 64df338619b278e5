// The private /etc and /run mounts and the queued conversation; see private_etc.h.
#include "private_etc.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace private_etc
{

namespace
{

// Reads errno, so it must run before another call can change it. It returns false so that a caller
// can report and return in one statement.
bool fail(std::string *why, const char *what)
{
    *why = std::string(what) + ": " + strerror(errno);
    return false;
}

} // namespace

bool mount(const std::string &scratch, Sizes sizes, std::string *why)
{
    if (geteuid() != 0) {
        *why = "not running as root";
        return false;
    }
    static bool unshared = false;
    // The namespace is entered once per process and outlives unmount(), so later calls only mount
    // again. Making every mount private keeps those below from propagating to the namespace the
    // process came from.
    if (!unshared) {
        if (unshare(CLONE_NEWNS) != 0) return fail(why, "unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fail(why, "making / private");
        unshared = true;
    }
    mkdir(scratch.c_str(), 0755);
    const std::string scratch_opts = std::string("mode=0755,size=") + sizes.scratch;
    if (::mount("tmpfs", scratch.c_str(), "tmpfs", 0, scratch_opts.c_str()) != 0)
        return fail(why, "tmpfs on scratch");
    // An overlay needs its upper and work directories to exist on one filesystem, so scratch is
    // mounted before /etc.
    for (const char *d : {"/upper", "/work", "/pam.d"})
        mkdir((scratch + d).c_str(), 0755);
    const std::string opts = "lowerdir=/etc,upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
    if (::mount("overlay", "/etc", "overlay", 0, opts.c_str()) != 0) {
        // The reason is taken before umount2, which could overwrite errno.
        fail(why, "overlay on /etc");
        umount2(scratch.c_str(), MNT_DETACH);
        return false;
    }
    const std::string run_opts = std::string("mode=0755,size=") + sizes.run;
    if (::mount("tmpfs", "/run", "tmpfs", 0, run_opts.c_str()) != 0) {
        fail(why, "tmpfs on /run");
        umount2("/etc", MNT_DETACH);
        umount2(scratch.c_str(), MNT_DETACH);
        return false;
    }
    return true;
}

void unmount(const std::string &scratch)
{
    // Reverse order of mounting, as the overlay on /etc still uses scratch. MNT_DETACH detaches a
    // mount even while it is busy.
    umount2("/run", MNT_DETACH);
    umount2("/etc", MNT_DETACH);
    umount2(scratch.c_str(), MNT_DETACH);
}

extern "C" int converse(int n, const struct pam_message **msg, struct pam_response **resp, void *appdata)
{
    auto *conv = static_cast<Conversation *>(appdata);
    // Zeroed entries leave resp null for plain messages, so the cleanup below can free every
    // earlier entry.
    auto *out = static_cast<struct pam_response *>(calloc(static_cast<size_t>(n), sizeof **resp));
    if (!out) return PAM_BUF_ERR;
    for (int i = 0; i < n; i++) {
        const int style = msg[i]->msg_style;
        const std::string text = msg[i]->msg ? msg[i]->msg : "";
        if (style != PAM_PROMPT_ECHO_OFF && style != PAM_PROMPT_ECHO_ON) {
            conv->messages.emplace_back(style, text);
            continue;
        }
        conv->prompts.push_back(text);
        // With two prompts and one answer queued, the second prompt is still recorded, the first
        // copy is freed and *resp stays untouched.
        if (conv->answers.empty()) {
            for (int j = 0; j < i; j++)
                free(out[j].resp);
            free(out);
            return PAM_CONV_ERR;
        }
        out[i].resp = strdup(conv->answers.front().c_str());
        conv->answers.pop_front();
    }
    *resp = out;
    return PAM_SUCCESS;
}

} // namespace private_etc
