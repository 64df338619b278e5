/* The configuration file: "[Section]" headers and "key = value" lines, '#' and ';' starting a
 * comment line. Keys are taken whole up to the first '=', so principals with '@' and '/' can
 * be keys. */
#include "internal.h"

#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace
{

std::map<std::pair<std::string, std::string>, std::string> settings;

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

int nfsidmap::conf_load(const char *path)
{
    std::ifstream file(path);
    if (!file) return -ENOENT;
    settings.clear();
    std::string section, line;
    while (std::getline(file, line)) {
        std::string text = trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        if (text[0] == '[') {
            size_t end = text.find(']');
            if (end == std::string::npos) return -EINVAL;
            section = trimmed(text.substr(1, end - 1));
            continue;
        }
        size_t equals = text.find('=');
        if (equals == std::string::npos || section.empty()) return -EINVAL;
        settings[{section, trimmed(text.substr(0, equals))}] = trimmed(text.substr(equals + 1));
    }
    return 0;
}

void nfsidmap::conf_clear()
{
    settings.clear();
}

char *conf_get_str(const char *section, const char *tag)
{
    auto found = settings.find({section, tag});
    return found == settings.end() ? nullptr : found->second.data();
}
