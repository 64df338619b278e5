/* The YIN model reader: model trees read from YIN documents, shown as indented text. */
#include "test_support.h"
#include "transapi/yinparser.h"

#include <gtest/gtest.h>

namespace
{

// Runs YIN text through yinmodel_parse and renders the resulting tree as indented text, one line
// per node, so that a whole model is checked by comparing one string. Inputs come from a fixture
// or from short bodies wrapped in a module, and the same helper does the rendering for both. This
// table of known namespaces is shared by all the tests and ends with a null pair, because the
// parser receives only a pointer and no length. Whoever gets a tree must release it with
// yinmodel_free, also when it was built under failing allocations.
const ns_pair mapping[] = {
    {"n", "urn:example:net"}, {"ex", "urn:example:cfg"}, {"alt", "urn:alt"}, {nullptr, nullptr}};

// Appends a node and then its children in stored order, two spaces deeper per level. A list at
// depth 2 gives "    list iface n=urn:example:net keys:name".
void dump(const yin_model_node *node, int depth, std::string &out)
{
    // Indexed directly by the node type, so the order must match the type constants, and a new
    // type needs an entry or the lookup runs past the end.
    static const char *const kinds[] = {"module",    "container", "leaf",  "list",
                                        "leaf-list", "choice",    "anyxml"};
    // Null strings print as "-", since appending a null pointer to a std::string is undefined.
    out += std::string(depth * 2, ' ') + kinds[node->type] + " " + (node->name ? node->name : "-") + " " +
           (node->ns_prefix ? node->ns_prefix : "-") + "=" + (node->ns_uri ? node->ns_uri : "-");
    if (node->ordered) out += " ordered";
    for (int i = 0; i < node->keys_count; ++i)
        out += std::string(i == 0 ? " keys:" : ",") + node->keys[i];
    out += "\n";
    // Children are nodes stored by value in one array, so each address is taken from the array.
    for (int i = 0; i < node->children_count; ++i)
        dump(&node->children[i], depth + 1, out);
}

// Answers "none" when the parser returns no tree. That cannot be mistaken for a dump, whose first
// line starts with a node kind.
std::string read_model(const std::string &yin)
{
    Doc doc = parse_xml(yin);
    if (!doc) return "<parse failed>";
    yin_model_node *root = yinmodel_parse(doc.get(), mapping);
    if (root == nullptr) return "none";
    std::string out;
    dump(root, 0, out);
    yinmodel_free(root);
    return out;
}

// The default URI is in the mapping table, so a case gets a valid model unless it passes another.
// The q prefix is declared for bodies that use the q:ns override.
std::string module(const std::string &body, const std::string &uri = "urn:alt")
{
    return "<module name='m' xmlns='urn:ietf:params:xml:ns:yang:yin:1' xmlns:q='quorvel'><namespace uri='" +
           uri + "'/>" + body + "</module>";
}

TEST(YinModel, ReadsTheNetworkModelFixture)
{
    Doc doc = load_fixture("net-model.yin");
    yin_model_node *root = yinmodel_parse(doc.get(), mapping);
    // Stops the test here, because dump dereferences the root without checking it.
    ASSERT_NE(root, nullptr);
    std::string out;
    dump(root, 0, out);
    yinmodel_free(root);
    EXPECT_EQ(out, "module net n=urn:example:net\n"
                   "  container net n=urn:example:net\n"
                   "    leaf hostname n=urn:example:net\n"
                   "    container dns n=urn:example:net\n"
                   "      leaf-list server n=urn:example:net ordered\n"
                   "    list iface n=urn:example:net keys:name\n"
                   "      leaf name n=urn:example:net\n"
                   "      leaf mtu n=urn:example:net\n"
                   "      leaf descr n=urn:example:net\n"
                   "      leaf enabled n=urn:example:net\n");
}

struct ModelCase {
    const char *name;
    std::string yin;
    std::string tree;
};

void PrintTo(const ModelCase &c, std::ostream *os)
{
    *os << c.name;
}

class YinModelCases : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P(YinModelCases, BuildsTheTree)
{
    EXPECT_EQ(read_model(GetParam().yin), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Models, YinModelCases,
    ::testing::Values(
        ModelCase{"root_not_module", "<submodule name='s' xmlns='urn:ietf:params:xml:ns:yang:yin:1'/>",
                  "none"},
        ModelCase{"namespace_not_in_table", module("<container name='c'/>", "urn:unknown"), "none"},
        ModelCase{"no_configurable_container",
                  module("<container name='c'><config value='false'/></container>"),
                  "module m alt=urn:alt\n"},
        ModelCase{
            "config_zero_leaf_left_out",
            module("<container name='c'><leaf name='a'/><leaf name='b'><config value='0'/></leaf>"
                   "<container name='s'><config value='False'/><leaf name='x'/></container></container>"),
            "module m alt=urn:alt\n  container c alt=urn:alt\n    leaf a alt=urn:alt\n"},
        // Character references keep tabs and line breaks through attribute normalisation.
        ModelCase{
            "keys_split_at_runs_of_whitespace",
            module("<container name='c'><list name='l'><key value='&#10; a  b&#9;c&#13;&#10;d&#9;'/>"
                   "<ordered-by value='user'/><leaf name='a'/><leaf name='b'/></list></container>"),
            "module m alt=urn:alt\n  container c alt=urn:alt\n    list l alt=urn:alt ordered keys:a,b,c,d\n"
            "      leaf a alt=urn:alt\n      leaf b alt=urn:alt\n"},
        ModelCase{"cases_and_augments_flattened",
                  module("<container name='c'><choice name='ch'><case name='one'><leaf name='x'/></case>"
                         "<case name='two'><leaf name='y'/><leaf name='z'/></case></choice>"
                         "<augment target-node='/c'><anyxml name='blob'/></augment></container>"),
                  "module m alt=urn:alt\n  container c alt=urn:alt\n    choice ch alt=urn:alt\n"
                  "      leaf x alt=urn:alt\n      leaf y alt=urn:alt\n      leaf z alt=urn:alt\n"
                  "    anyxml blob alt=urn:alt\n"},
        // A known override applies to the node and its descendants; an unknown one is
        // dropped (and released: the leak check of the sanitizer build sees it).
        ModelCase{"namespace_override",
                  module("<container name='c'><container name='k' q:ns='urn:example:net'><leaf name='x'/>"
                         "</container><leaf name='u' q:ns='urn:nowhere'/></container>"),
                  "module m alt=urn:alt\n  container c alt=urn:alt\n    container k n=urn:example:net\n"
                  "      leaf x n=urn:example:net\n    leaf u alt=urn:alt\n"},
        ModelCase{"statement_without_name", module("<container name='c'><leaf/></container>"),
                  "module m alt=urn:alt\n  container c alt=urn:alt\n    leaf - alt=urn:alt\n"}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

// The container hidden is not configurable and does not count as a root; the message comes from
// second, which is then left out of the tree.
TEST(YinModel, FirstOfSeveralConfigurableRootsIsUsed)
{
    const std::string yin =
        module("<container name='hidden'><config value='FALSE'/></container>"
               "<container name='first'><leaf name='a'/></container><container name='second'/>");
    {
        // The scope ends this capture before the one at level 0 begins.
        Messages messages(1);
        EXPECT_EQ(read_model(yin),
                  "module m alt=urn:alt\n  container first alt=urn:alt\n    leaf a alt=urn:alt\n");
        ASSERT_EQ(messages.count(), 1u);
        EXPECT_TRUE(messages.has(1, "Model \"m\" has more configurable roots, using the first one parsed."));
    }
    Messages quiet(0);
    // Same model at the lower level: only the absence of the message matters, so the text is
    // dropped.
    read_model(yin);
    EXPECT_EQ(quiet.count(), 0u);
}

TEST(YinModel, NamespaceLookupAndFree)
{
    Doc doc = parse_xml("<leaf xmlns:q='quorvel' q:ns='urn:alt' name='x'/>");
    char *prefix = nullptr;
    char *uri = nullptr;
    // Prefix and URI are handed over as strings the caller owns and must release with xmlFree.
    EXPECT_EQ(get_node_namespace(mapping, xmlDocGetRootElement(doc.get()), &prefix, &uri), 0);
    EXPECT_STREQ(prefix, "alt");
    EXPECT_STREQ(uri, "urn:alt");
    xmlFree(prefix);
    xmlFree(uri);
    Doc plain = parse_xml("<leaf name='x' ns='urn:alt'/>");
    // An ns attribute without the namespace is no override. Both pointers still hold the freed
    // addresses at this point, so the null checks show that the call resets them itself.
    EXPECT_EQ(get_node_namespace(mapping, xmlDocGetRootElement(plain.get()), &prefix, &uri), 1);
    EXPECT_EQ(prefix, nullptr);
    EXPECT_EQ(uri, nullptr);
    // Freeing a null tree must do nothing.
    yinmodel_free(nullptr);
}

TEST(YinModel, AllocationFailuresGiveNoTreeOrAComplete)
{
    Doc doc = load_fixture("net-model.yin");
    Messages messages(0);
    long runs = 0;
    sweep_allocation_failures([&](long) {
        messages.log().clear();
        yin_model_node *root = yinmodel_parse(doc.get(), mapping);
        // Dumping and comparing allocate too, so refusals are suspended once the parser has
        // returned.
        FailingAllocator::Pause pause;
        ++runs;
        // Every refused allocation is reported.
        EXPECT_EQ(messages.has_memory_failure(), FailingAllocator::refused > 0);
        // No tree is an accepted outcome of a refusal; the report has already been checked above.
        if (root == nullptr) return;
        // Whatever was read is a well-formed tree that frees cleanly.
        std::string out;
        // Walks each name, key and child, so a half-built node would show up as a bad access.
        dump(root, 0, out);
        yinmodel_free(root);
    });
    // Guards against a sweep that ends after a few runs and so would prove little.
    EXPECT_GT(runs, 10);
    EXPECT_EQ(yinmodel_parse(nullptr, mapping), nullptr);
}

} // namespace
