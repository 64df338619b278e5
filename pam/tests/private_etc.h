// What the PAM test sandbox and the PAM fuzz targets share: a private mount namespace whose
// /etc is an overlay on a scratch tmpfs and whose /run is a tmpfs of its own, and a conversation
// that answers prompts from a queue and records what the modules said.
#pragma once

#include <security/pam_appl.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace private_etc
{

// Sizes of the scratch tmpfs (the overlay's upper layer and the service files) and of /run.
struct Sizes {
    const char *scratch;
    const char *run;
};

// Mounts scratch, /etc and /run, entering a private mount namespace first when this process
// has none yet; false with the reason (what failed and errno's text) when it cannot.
bool mount(const std::string &scratch, Sizes sizes, std::string *why);
void unmount(const std::string &scratch);

// Answers prompts from a queue and records every prompt and message.
struct Conversation {
    std::deque<std::string> answers;
    std::vector<std::string> prompts;
    std::vector<std::pair<int, std::string>> messages;
};

// The PAM conversation function over a Conversation given as appdata.
extern "C" int converse(int n, const struct pam_message **msg, struct pam_response **resp, void *appdata);

} // namespace private_etc
