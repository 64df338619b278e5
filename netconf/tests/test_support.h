/* Helpers for the quorvel tests: documents from text or fixture files, canonical XML, and a
 * capture of the library's messages. */
#ifndef QUORVEL_TEST_SUPPORT_H
#define QUORVEL_TEST_SUPPORT_H

#include <quorvel/nc_core.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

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
    return Doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "input.xml", nullptr, XML_PARSE_NONET));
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
    std::string text =
        len >= 0 && out != nullptr ? std::string(reinterpret_cast<char *>(out), len) : "<c14n failed>";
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
    bool has_memory_failure() const
    {
        for (const auto &[level, text] : log()) {
            if (level == 0 && text.rfind("Memory allocation failed (", 0) == 0) return true;
        }
        return false;
    }
};

/* libxml2's allocator, failing every allocation that the quorvel units ask for themselves
 * after the first `budget` ones while it lives: drives their paths for memory that cannot be
 * obtained. libxml2's own internal allocations are left alone (its recovery is not ours). */
struct FailingAllocator {
    static inline xmlFreeFunc real_free;
    static inline xmlMallocFunc real_malloc;
    static inline xmlReallocFunc real_realloc;
    static inline xmlStrdupFunc real_strdup;
    static inline long budget;
    static inline long refused;
    static inline bool paused;

    /* Lets the test itself allocate (copies of documents, results) while failures are armed. */
    struct Pause {
        Pause() { paused = true; }
        ~Pause() { paused = false; }
    };

    static bool from_units(void *caller)
    {
        Dl_info info;
        return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
               strstr(info.dli_fname, "libquorvel") != nullptr;
    }

    static bool spend(void *caller)
    {
        if (paused || !from_units(caller)) return true;
        if (budget > 0) {
            --budget;
            return true;
        }
        ++refused;
        errno = ENOMEM;
        return false;
    }
    static void *fail_malloc(size_t size)
    {
        return spend(__builtin_return_address(0)) ? real_malloc(size) : nullptr;
    }
    static void *fail_realloc(void *ptr, size_t size)
    {
        return spend(__builtin_return_address(0)) ? real_realloc(ptr, size) : nullptr;
    }
    static char *fail_strdup(const char *text)
    {
        return spend(__builtin_return_address(0)) ? real_strdup(text) : nullptr;
    }

    explicit FailingAllocator(long allowed)
    {
        budget = allowed;
        refused = 0;
        xmlMemGet(&real_free, &real_malloc, &real_realloc, &real_strdup);
        xmlMemSetup(real_free, fail_malloc, fail_realloc, fail_strdup);
    }
    ~FailingAllocator() { xmlMemSetup(real_free, real_malloc, real_realloc, real_strdup); }
};

/* Runs step with allocation failures injected at every point in turn, until a run needs
 * no refusal; step gets the run's number and says whether its result was complete. */
template <typename Step> void sweep_allocation_failures(Step step)
{
    for (long allowed = 0; allowed < 100000; ++allowed) {
        bool refused_any;
        {
            FailingAllocator failing(allowed);
            step(allowed);
            refused_any = FailingAllocator::refused > 0;
        }
        if (!refused_any) return;
    }
}

#endif
