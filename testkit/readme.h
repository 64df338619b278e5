// The configuration lines the README gives users, for tests that configure a host with them:
// each example sits between "<!-- begin: NAME -->" and "<!-- end: NAME -->" as an indented block.
#ifndef TESTKIT_README_H
#define TESTKIT_README_H

#include <fstream>
#include <sstream>
#include <string>

namespace testkit
{

// The block's lines without their four-space indent, or "" when the README has no such block.
inline std::string readme_block(const std::string &readme_path, const std::string &name)
{
    std::ifstream in(readme_path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::string begin = "<!-- begin: " + name + " -->", end = "<!-- end: " + name + " -->";
    size_t from = text.find(begin), to = text.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) return "";
    std::istringstream lines(text.substr(from + begin.size(), to - from - begin.size()));
    std::string block;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 4, "    ") == 0)
            block += line.substr(4) + "\n";
        else if (line.empty() && !block.empty())
            block += "\n";
    }
    while (block.size() > 1 && block[block.size() - 2] == '\n')
        block.pop_back(); // blank lines before the end marker
    return block;
}

} // namespace testkit

#endif
