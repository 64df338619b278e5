/* With-defaults against a YIN model with defaults in containers, a list, a presence
 * container, choices (one with a shorthand case), an augment and non-data statements. */
#include "test_support.h"
#include "with_defaults.h"

#include <gtest/gtest.h>

#include <libxml/xmlmemory.h>

namespace
{

const std::string ns = " xmlns=\"urn:example:cfg\"";
// Declares the prefix that tag uses, so a fragment with tag needs an enclosing element that
// carries this declaration.
const std::string wd = " xmlns:wd=\"urn:ietf:params:xml:ns:netconf:default:1.0\"";
const std::string tag = " wd:default=\"true\"";

// A document without a root element. Parsing text cannot produce one, since well-formed XML needs
// a root.
Doc empty_doc()
{
    return Doc(xmlNewDoc(BAD_CAST "1.0"));
}

// Values that differ from their defaults, data of the non-default transport case, data of the
// shorthand auth case, list entries with and without a weight.
const std::string populated =
    "<cfg" + ns +
    "><mtu>9000</mtu><text>t</text><timers/><logging/>"
    "<server><host>a</host></server><server><host>b</host><weight>5</weight></server>"
    "<wrap><udp-port>162</udp-port></wrap><password>x</password></cfg>";

// One document before and after a fill in the given mode. An empty expected string means that the
// document still has no root afterwards.
struct FillCase {
    const char *name;
    std::string input; // "" for an empty document
    NCWD_MODE mode;
    std::string expected;
};

void PrintTo(const FillCase &c, std::ostream *os)
{
    *os << c.name;
}

class FillDefaults : public ::testing::TestWithParam<FillCase>
{
};

TEST_P(FillDefaults, EditsTheDocumentAsTheModeSays)
{
    const FillCase &c = GetParam();
    Doc model = load_fixture("wd-model.yin");
    ASSERT_TRUE(model);
    // An empty input has to bypass parse_xml, which would fail on it and end the test at the next
    // assertion.
    Doc config = c.input.empty() ? empty_doc() : parse_xml(c.input);
    ASSERT_TRUE(config);
    EXPECT_EQ(ncdflt_default_values(config.get(), model.get(), c.mode), 0);
    // A document without a root serialises to an empty string, so the empty case is compared
    // directly and not parsed by c14n_of.
    EXPECT_EQ(c14n(config.get()), c.expected.empty() ? "" : c14n_of(c.expected));
}

// In populated, server a gains weight 1 while b keeps 5, and udp-port and password keep tcp-port
// and anonymous out. Tagging marks the filled leaves and also text, which was already there with
// its default value; mtu 9000 differs from 1500 and stays untagged. Trim works on leaves: text
// goes, but timers, logging and wrap stay even when empty.
INSTANTIATE_TEST_SUITE_P(
    Modes, FillDefaults,
    ::testing::Values(
        // Only data defaults are filled: none from the typedef, grouping or refine; the list
        // entry and the presence container are not created; the default case is filled.
        FillCase{
            "report_all_creates_container_and_leaves", "", NCWD_MODE_ALL,
            "<cfg" + ns +
                "><mtu>1500</mtu><text>t</text><timers><hello>10</hello></timers>"
                "<wrap><tcp-port>830</tcp-port></wrap><anonymous>true</anonymous><extra>on</extra></cfg>"},
        FillCase{"report_all_tagged_tags_and_declares_wd", "", NCWD_MODE_ALL_TAGGED,
                 "<cfg" + ns + wd + "><mtu" + tag + ">1500</mtu><text" + tag + ">t</text><timers><hello" +
                     tag + ">10</hello></timers><wrap><tcp-port" + tag + ">830</tcp-port></wrap><anonymous" +
                     tag + ">true</anonymous><extra" + tag + ">on</extra></cfg>"},
        // Other values stay; existing list entries and the present presence container get
        // their defaults; data of one case (also a shorthand one) keeps the default case out.
        FillCase{
            "report_all_keeps_values_and_present_cases", populated, NCWD_MODE_ALL,
            "<cfg" + ns +
                "><mtu>9000</mtu><text>t</text><timers><hello>10</hello></timers><logging><level>info</level>"
                "</logging><server><host>a</host><weight>1</weight></server><server><host>b</host>"
                "<weight>5</weight></server><wrap><udp-port>162</udp-port></wrap><password>x</password>"
                "<extra>on</extra></cfg>"},
        FillCase{
            "report_all_tagged_tags_only_default_values", populated, NCWD_MODE_ALL_TAGGED,
            "<cfg" + ns + wd + "><mtu>9000</mtu><text" + tag + ">t</text><timers><hello" + tag +
                ">10</hello></timers><logging><level" + tag +
                ">info</level></logging><server><host>a</host><weight" + tag +
                ">1</weight></server><server><host>b</host><weight>5</weight></server><wrap><udp-port>162"
                "</udp-port></wrap><password>x</password><extra" +
                tag + ">on</extra></cfg>"},
        FillCase{
            "trim_removes_leaves_equal_to_default", populated, NCWD_MODE_TRIM,
            "<cfg" + ns +
                "><mtu>9000</mtu><timers/><logging/><server><host>a</host></server><server><host>b</host>"
                "<weight>5</weight></server><wrap><udp-port>162</udp-port></wrap><password>x</password></"
                "cfg>"},
        FillCase{
            "trim_keeps_empty_leaf_element",
            "<cfg" + ns +
                "><mtu/><timers><hello>10</hello></timers><server><host>a</host><weight>1</weight></server>"
                "<wrap><tcp-port>830</tcp-port></wrap></cfg>",
            NCWD_MODE_TRIM, "<cfg" + ns + "><mtu/><timers/><server><host>a</host></server><wrap/></cfg>"},
        FillCase{"explicit_leaves_document_untouched", populated, NCWD_MODE_EXPLICIT, populated},
        FillCase{"mode_not_set_leaves_document_untouched", populated, NCWD_MODE_NOTSET, populated},
        FillCase{"trim_on_empty_document_creates_nothing", "", NCWD_MODE_TRIM, ""},
        // libxml2 names whitespace nodes "text" and comments "comment": only the elements
        // may match the leaf named text, so formatting and comments survive.
        FillCase{
            "leaf_named_text_matches_elements_only",
            "<cfg" + ns + ">\n  <mtu>1</mtu>\n  <!-- text -->\n</cfg>", NCWD_MODE_ALL,
            "<cfg" + ns +
                ">\n  <mtu>1</mtu>\n  <!-- text -->\n<text>t</text><timers><hello>10</hello></timers>"
                "<wrap><tcp-port>830</tcp-port></wrap><anonymous>true</anonymous><extra>on</extra></cfg>"}),
    [](const ::testing::TestParamInfo<FillCase> &info) { return std::string(info.param.name); });

// Defaults holding markup characters, text that looks like an entity reference, and the
// empty string: each is data as it stands, in every mode.
const std::string text_model =
    "<module name='m' xmlns='urn:ietf:params:xml:ns:yang:yin:1'><namespace uri='urn:t'/><container name='c'>"
    "<leaf name='amp'><default value='R&amp;D'/></leaf><leaf name='lt'><default value='a&lt;b'/></leaf>"
    "<leaf name='ent'><default value='&amp;lt;x&amp;gt;'/></leaf><leaf name='empty'><default "
    "value=''/></leaf>"
    "</container></module>";
const std::string text_ns = " xmlns=\"urn:t\"";
// The defaults as element content. The ent value is the nine literal characters &lt;x&gt;, so its
// ampersands are escaped once more here; if it were expanded on the way it would become <x>.
const std::string text_leaves = "<amp>R&amp;D</amp><lt>a&lt;b</lt><ent>&amp;lt;x&amp;gt;</ent><empty/>";
// The same leaves tagged, usable only inside an element that declares wd.
const std::string text_tagged = "<amp" + tag + ">R&amp;D</amp><lt" + tag + ">a&lt;b</lt><ent" + tag +
                                ">&amp;lt;x&amp;gt;</ent><empty" + tag + "/>";

TEST(FillDefaults, DefaultsAreTextAsTheyStand)
{
    Doc model = parse_xml(text_model);
    ASSERT_TRUE(model);
    // Serves as the expected result of a fill and as the input for tagging and trimming, so what
    // one mode writes is what the others must recognise.
    const std::string filled = "<c" + text_ns + ">" + text_leaves + "</c>";
    // The second trim input looks like the defaults but is not: its amp holds the text R&amp;D
    // where the default is R&D, and its lt holds <x> where the default is a<b. Both must survive.
    // With tagging, the leaves already present in filled receive the tag, the empty one included.
    struct {
        NCWD_MODE mode;
        std::string input;
        std::string expected;
    } cases[] = {
        {NCWD_MODE_ALL, "", filled},
        {NCWD_MODE_ALL_TAGGED, "", "<c" + text_ns + wd + ">" + text_tagged + "</c>"},
        {NCWD_MODE_ALL_TAGGED, filled, "<c" + text_ns + wd + ">" + text_tagged + "</c>"},
        // Trim removes the leaves equal to their defaults; an empty element stays as always.
        {NCWD_MODE_TRIM, filled, "<c" + text_ns + "><empty/></c>"},
        {NCWD_MODE_TRIM, "<c" + text_ns + "><amp>R&amp;amp;D</amp><lt>&lt;x&gt;</lt></c>",
         "<c" + text_ns + "><amp>R&amp;amp;D</amp><lt>&lt;x&gt;</lt></c>"},
        {NCWD_MODE_EXPLICIT, filled, filled},
        {NCWD_MODE_NOTSET, filled, filled},
    };
    // Spans the whole loop, so a single level 0 message from any of the cases makes the later
    // count fail.
    Messages messages(0);
    for (const auto &c : cases) {
        // Mode and input identify the failing case, since the table has no names.
        SCOPED_TRACE(std::to_string(c.mode) + " on " + c.input);
        Doc config = c.input.empty() ? empty_doc() : parse_xml(c.input);
        EXPECT_EQ(ncdflt_default_values(config.get(), model.get(), c.mode), 0);
        EXPECT_EQ(c14n(config.get()), c14n_of(c.expected));
    }
    EXPECT_EQ(messages.count(), 0u);

    // Clearing compares the same text: tagged leaves equal to their defaults go, another
    // spelling of the same characters fails the edit.
    Doc edit = parse_xml("<config" + wd + "><c" + text_ns + ">" + text_tagged + "</c></config>");
    // The tagged empty leaf is removed here too, whereas trim keeps an empty element. The emptied
    // container stays.
    EXPECT_EQ(ncdflt_default_clear(edit.get(), model.get()), 0);
    EXPECT_EQ(c14n(edit.get()), c14n_of("<config" + wd + "><c" + text_ns + "/></config>"));
    Doc wrong =
        parse_xml("<config" + wd + "><c" + text_ns + "><amp" + tag + ">R&amp;amp;D</amp></c></config>");
    // R&amp;amp;D is the text R&amp;D, which differs from the default R&D, and a tag on a value
    // other than the default is an error.
    EXPECT_EQ(ncdflt_default_clear(wrong.get(), model.get()), 1);
}

TEST(FillDefaults, RemovesContainerCreatedForALeafOfAnotherCase)
{
    // The leaf x has a default but belongs to case a, which is not the default case; the default
    // case b holds y, which has no default. So nothing can be filled, although a walk down to x
    // may have created c and wrap on its way.
    Doc model =
        parse_xml("<module name='m' xmlns='urn:ietf:params:xml:ns:yang:yin:1'><namespace uri='urn:m'/>"
                  "<container name='c'><container name='wrap'><choice name='ch'><default value='b'/>"
                  "<case name='a'><leaf name='x'><default value='1'/></leaf></case>"
                  "<case name='b'><leaf name='y'><type "
                  "name='string'/></leaf></case></choice></container></container></module>");
    Doc config = empty_doc();
    EXPECT_EQ(ncdflt_default_values(config.get(), model.get(), NCWD_MODE_ALL), 0);
    // Both containers are gone again, the root included, which leaves the document as empty as
    // before.
    EXPECT_EQ(c14n(config.get()), "");
}

TEST(FillDefaults, StatementNamesThatAreNoElementNamesGetNoElement)
{
    // A broken model must not turn the reply into unreadable XML.
    Doc model =
        parse_xml("<module name='m' xmlns='urn:ietf:params:xml:ns:yang:yin:1'><namespace uri='urn:m'/>"
                  "<container name='c(g'><leaf name='x'><default value='1'/></leaf></container>"
                  "<container name='ok'><leaf name='a b'><default value='2'/></leaf>"
                  "<container name='p:q'><leaf name='y'><default value='3'/></leaf></container>"
                  "<leaf name='z'><default value='4'/></leaf></container></module>");
    // The names c(g, "a b" and p:q are skipped together with what lies below them, so x and y are
    // not filled either. The leaf z follows the bad ones inside ok and proves that the walk goes
    // on after skipping.
    for (NCWD_MODE mode : {NCWD_MODE_ALL, NCWD_MODE_ALL_TAGGED}) {
        Doc config = empty_doc();
        EXPECT_EQ(ncdflt_default_values(config.get(), model.get(), mode), 0);
        // The two modes differ in the tag on z and in the wd declaration on the root; the elements
        // are the same.
        const std::string z = mode == NCWD_MODE_ALL ? "<z>4</z>" : "<z" + tag + ">4</z>";
        EXPECT_EQ(c14n(config.get()),
                  c14n_of("<ok xmlns=\"urn:m\"" + (mode == NCWD_MODE_ALL ? "" : wd) + ">" + z + "</ok>"));
    }
}

TEST(FillDefaults, RefusesModelWithoutNamespace)
{
    Messages messages(0);
    Doc model = parse_xml(
        "<module name='m' xmlns='urn:ietf:params:xml:ns:yang:yin:1'><container name='c'/></module>");
    // The model has no default at all, so the result of 1 comes from the missing namespace and not
    // from a value.
    Doc config = empty_doc();
    EXPECT_EQ(ncdflt_default_values(config.get(), model.get(), NCWD_MODE_ALL), 1);
    EXPECT_TRUE(messages.has(0, "ncdflt_default_values: Unable to get namespace from the data model."));
    // A missing document for the fill, or a missing model for the clear, is refused with the same
    // result of 1.
    EXPECT_EQ(ncdflt_default_values(nullptr, model.get(), NCWD_MODE_ALL), 1);
    EXPECT_EQ(ncdflt_default_clear(config.get(), nullptr), 1);
}

struct ClearCase {
    const char *name;
    // Holds just the children of cfg; the test adds the elements around them, including the wd
    // declaration the tags rely on.
    std::string edit_body; // inside <config><cfg>
    // 0 when the tagged leaves could be cleared, 1 when one of them holds another value than its
    // default.
    int result;
    std::string expected_body;
};

void PrintTo(const ClearCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClearDefaults : public ::testing::TestWithParam<ClearCase>
{
};

TEST_P(ClearDefaults, RemovesTaggedDefaults)
{
    const ClearCase &c = GetParam();
    Doc model = load_fixture("wd-model.yin");
    // Edit and expected text go through the same wrapper, so a difference can only come from the
    // body.
    auto wrap = [](const std::string &body) {
        return "<config" + wd + "><cfg" + ns + ">" + body + "</cfg></config>";
    };
    Doc edit = parse_xml(wrap(c.edit_body));
    ASSERT_TRUE(edit);
    EXPECT_EQ(ncdflt_default_clear(edit.get(), model.get()), c.result);
    // The document is compared after a failure as well, because clearing works in place and is not
    // undone.
    EXPECT_EQ(c14n(edit.get()), c14n_of(wrap(c.expected_body)));
}

// Either spelling of a true tag, "true" or "1", marks a default. In the failing case mtu comes
// first and is gone by the time text with u is met, so the expected body lacks it. Containers
// emptied by the removal stay, as <wrap/> shows.
INSTANTIATE_TEST_SUITE_P(
    Edits, ClearDefaults,
    ::testing::Values(
        ClearCase{"tagged_default_removed", "<mtu" + tag + ">1500</mtu><hostname/>", 0, "<hostname/>"},
        ClearCase{"tag_value_one_accepted", "<mtu wd:default='1'>1500</mtu>", 0, ""},
        ClearCase{"untagged_left_alone", "<mtu>1500</mtu>", 0, "<mtu>1500</mtu>"},
        // Removals made before the invalid one stay.
        ClearCase{"tagged_other_value_fails", "<mtu" + tag + ">1500</mtu><text" + tag + ">u</text>", 1,
                  "<text" + tag + ">u</text>"},
        // Absent ancestors mean nothing to remove, and the walk passes through
        // choices, cases and augments as the fill does.
        ClearCase{"absent_ancestors_and_choices_pass",
                  "<wrap><tcp-port" + tag + ">830</tcp-port></wrap><anonymous" + tag +
                      ">true</anonymous><extra" + tag + ">on</extra>",
                  0, "<wrap/>"},
        ClearCase{"list_entries_cleared", "<server><host>a</host><weight" + tag + ">1</weight></server>", 0,
                  "<server><host>a</host></server>"}),
    [](const ::testing::TestParamInfo<ClearCase> &info) { return std::string(info.param.name); });

// Elsewhere cfg sits below a config element; here it is the root itself, so the search for the
// model's container must start at the root as well as below it.
TEST(ClearDefaults, EditWhoseRootIsTheContainer)
{
    Doc model = load_fixture("wd-model.yin");
    Doc edit = parse_xml("<cfg" + ns + wd + "><mtu" + tag + ">1500</mtu><timers><hello" + tag +
                         ">10</hello></timers></cfg>");
    EXPECT_EQ(ncdflt_default_clear(edit.get(), model.get()), 0);
    EXPECT_EQ(c14n(edit.get()), c14n_of("<cfg" + ns + wd + "><timers/></cfg>"));
}

TEST(WithDefaultsModes, SettersFollowTheInitFlagAndBasicMode)
{
    // Without the init flag the settings have no effect, and the getters report not set and 0.
    nc_init_flags = 0;
    ncdflt_set_basic_mode(NCWD_MODE_TRIM);
    ncdflt_set_supported(0xF);
    EXPECT_EQ(ncdflt_get_basic_mode(), NCWD_MODE_NOTSET);
    EXPECT_EQ(ncdflt_get_supported(), 0);

    nc_init_flags = NC_INIT_WD;
    ncdflt_set_basic_mode(NCWD_MODE_ALL_TAGGED); // not a basic mode
    EXPECT_EQ(ncdflt_get_basic_mode(), NCWD_MODE_NOTSET);
    // Supported is set before the basic mode to show that the basic mode adds its own bit: 9 with
    // the 2 of trim gives 11.
    ncdflt_set_supported(9);
    ncdflt_set_basic_mode(NCWD_MODE_TRIM);
    EXPECT_EQ(ncdflt_get_basic_mode(), NCWD_MODE_TRIM);
    EXPECT_EQ(ncdflt_get_supported(), 11);
    ncdflt_set_basic_mode(NCWD_MODE_ALL);
    // 0x38 is 32 + 16 + 8. The two upper bits are dropped, leaving 8, and the basic mode just
    // chosen adds 1, which gives 9. The 2 from the earlier trim is gone, so the setter replaces
    // the old value.
    ncdflt_set_supported(0x38);
    EXPECT_EQ(ncdflt_get_supported(), 9);
    // The flag is global and is cleared so that later tests do not inherit it. Reading the mode of
    // an rpc below works without it.
    nc_init_flags = 0;

    nc_rpc rpc{nullptr, NCWD_MODE_ALL_TAGGED};
    EXPECT_EQ(ncdflt_rpc_get_withdefaults(&rpc), NCWD_MODE_ALL_TAGGED);
}

// libxml2's allocator, made to refuse the growth of the created-node list (from 32 to 64
// entries) while armed.
xmlFreeFunc real_free;
// These keep the functions that were installed before the test, both to forward calls and to put
// them back afterwards.
xmlMallocFunc real_malloc;
xmlReallocFunc real_realloc;
xmlStrdupFunc real_strdup;
// Limits the refusal to the one fill under test; the hook has no context argument, so the switch
// is a global.
bool refuse_growth = false;
int refused = 0;

// Picks out the list growth by its size, 64 pointers, which is 512 bytes with 8-byte pointers. Any
// request of that size would be refused while armed, which is why the test also checks that
// refused is exactly 1.
void *failing_realloc(void *ptr, size_t size)
{
    if (refuse_growth && size == 64 * sizeof(void *)) {
        ++refused;
        // The logged message ends with the text for errno, so it has to be set here. As with a
        // real failed realloc, the old block remains valid and its owner still has to free it.
        errno = ENOMEM;
        return nullptr;
    }
    return real_realloc(ptr, size);
}

TEST(FillDefaults, CreatedListThatCannotGrowIsReleasedAndNotReused)
{
    std::string yin =
        "<module name='deep' xmlns='urn:ietf:params:xml:ns:yang:yin:1'><namespace uri='urn:d'/>";
    std::string nested, closing;
    // Forty nested containers with one leaf at the bottom: filling the leaf creates 41 nodes in
    // one go, more than the 32 entries the list holds before it first grows.
    for (int i = 0; i < 40; ++i) {
        yin += "<container name='c" + std::to_string(i) + "'>";
        nested += "<c" + std::to_string(i) + (i == 0 ? " xmlns=\"urn:d\"" : "") + ">";
    }
    yin += "<leaf name='x'><default value='v'/></leaf>";
    for (int i = 39; i >= 0; --i)
        yin += "</container>";
    yin += "</module>";
    // Closes c31 up to c0 to match the 32 containers expected after the failure, not all forty.
    for (int i = 31; i >= 0; --i)
        closing += "</c" + std::to_string(i) + ">";
    Doc model = parse_xml(yin);
    ASSERT_TRUE(model);
    Doc config = empty_doc();

    Messages messages(0);
    // The current functions have to be read before they are replaced. Just realloc is exchanged,
    // so blocks allocated earlier are still freed by the matching function.
    xmlMemGet(&real_free, &real_malloc, &real_realloc, &real_strdup);
    xmlMemSetup(real_free, real_malloc, failing_realloc, real_strdup);
    refuse_growth = true;
    EXPECT_EQ(ncdflt_default_values(config.get(), model.get(), NCWD_MODE_ALL), 0);
    // Disarmed and restored before the checks, so that serialising the result and the second fill
    // run with the normal allocator.
    refuse_growth = false;
    xmlMemSetup(real_free, real_malloc, real_realloc, real_strdup);

    // The growth was tried once and not repeated for the remaining containers. The fill still
    // returned 0, so the failure shows only in the message and the partial tree.
    EXPECT_EQ(refused, 1);
    ASSERT_EQ(messages.count(), 1u);
    EXPECT_EQ(messages.log()[0].first, 0);
    // rfind with position 0 tests for a prefix. It stops before the line number, so the test does
    // not depend on where the allocation stands in the source.
    EXPECT_EQ(messages.log()[0].second.rfind("Memory allocation failed (with_defaults.cpp:", 0), 0u);
    EXPECT_NE(messages.log()[0].second.find(" - Cannot allocate memory)."), std::string::npos);
    // The 32 elements created before the failure stay; the leaf was not reached.
    std::string partial = "";
    for (int i = 0; i < 32; ++i)
        partial += "<c" + std::to_string(i) + (i == 0 ? " xmlns=\"urn:d\"" : "") + ">";
    EXPECT_EQ(c14n(config.get()), c14n_of(partial + closing));

    // A later fill starts a fresh list and completes the path.
    EXPECT_EQ(ncdflt_default_values(config.get(), model.get(), NCWD_MODE_ALL), 0);
    // The second fill uses the containers c0 to c31 already present and adds c32 to c39 and the
    // leaf, so nothing may appear twice.
    std::string full = nested + "<x>v</x>";
    for (int i = 39; i >= 0; --i)
        full += "</c" + std::to_string(i) + ">";
    EXPECT_EQ(c14n(config.get()), c14n_of(full));
}

TEST(FillDefaults, AllocationFailuresLeaveAWellFormedDocument)
{
    Doc model = load_fixture("wd-model.yin");
    // Parsed once and copied for each run, because the calls below edit their document in place.
    Doc source = parse_xml(populated);
    Messages messages(0);
    for (NCWD_MODE mode : {NCWD_MODE_ALL_TAGGED, NCWD_MODE_TRIM}) {
        sweep_allocation_failures([&](long) {
            Doc config;
            {
                // Suspends the failures while the input is copied, so that they hit the fill and
                // the clear. The inner scope ends the pause before those calls.
                FailingAllocator::Pause pause;
                config.reset(xmlCopyDoc(source.get(), 1));
            }
            // Emptied per run, so that a memory message from an earlier run cannot satisfy the
            // check below.
            messages.log().clear();
            // The results are ignored because a run may succeed or fail depending on which
            // allocation is refused. After the tagged fill the clear finds tagged leaves to
            // remove, so both directions are exercised.
            ncdflt_default_values(config.get(), model.get(), mode);
            ncdflt_default_clear(config.get(), model.get());
            // The checks allocate memory themselves and must not be hit by a failure; this pause
            // lasts until the end of the run.
            FailingAllocator::Pause pause;
            // Holds in both directions: a refused allocation must be reported, and without one no
            // memory message may appear.
            EXPECT_EQ(messages.has_memory_failure(), FailingAllocator::refused > 0);
            EXPECT_NE(c14n(config.get()), "<c14n failed>");
        });
    }
}

} // namespace
