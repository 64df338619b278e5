/* Helpers for the quorvel tests: documents from text or fixture files, canonical XML, and a
 * capture of the library's messages. */
#ifndef QUORVEL_TEST_SUPPORT_H
#define QUORVEL_TEST_SUPPORT_H

#include <quorvel/nc_core.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

inline Doc parse_xml(const std::string &text)
{
  return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "input.xml", nullptr, XML_PARSE_NONET));
}

inline std::string fixture_path(const std::string &name)
{
  return std::string(ADDONS_SOURCE_DIR) + "/netconf/tests/fixtures/" + name;
}

inline Doc load_fixture(const std::string &name)
{
  return Doc(xmlReadFile(fixture_path(name).c_str(), nullptr, XML_PARSE_NONET));
}

/* Canonical XML 1.0 with comments; "" for a document without content. */
inline std::string c14n(xmlDocPtr doc)
{
  xmlChar *out = nullptr;
  int len = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 1, &out);
  std::string text = len >= 0 && out != nullptr ? std::string(reinterpret_cast<char *>(out), len) : "<c14n failed>";
  xmlFree(out);
  return text;
}

inline std::string c14n_of(const std::string &text)
{
  Doc doc = parse_xml(text);
  return doc ? c14n(doc.get()) : "<parse failed>";
}

/* Collects the messages of the library for one test and sets its verbosity. */
struct Messages {
  static std::vector<std::pair<int, std::string>> &log()
  {
    static std::vector<std::pair<int, std::string>> entries;
    return entries;
  }
  static void sink(int level, const char *message) { log().emplace_back(level, message); }

  explicit Messages(int verbosity)
  {
    log().clear();
    verbose_level = verbosity;
    nc_callback_print(sink);
  }
  ~Messages()
  {
    nc_callback_print(nullptr);
    verbose_level = 0;
  }
  bool has(int level, const std::string &text) const
  {
    for (const auto &[lvl, msg] : log()) {
      if (lvl == level && msg == text) return true;
    }
    return false;
  }
  size_t count() const { return log().size(); }
};

#endif
