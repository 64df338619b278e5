/* transAPI: configuration changes of the network model applied through recording
 * callbacks, with failures scripted per path, under every error option and both orders. */
#include "test_support.h"
#include "transapi/transapi.h"
#include "transapi/yinparser.h"

#include <quorvel/xmldiff.h>

#include <gtest/gtest.h>

#include <map>

namespace
{

// The pair of nulls ends the table, because yinmodel_parse gets the array without a count.
const ns_pair mapping[] = {{"n", "urn:example:net"}, {nullptr, nullptr}};
// The leading space lets this be joined straight after an element name, as in "<net" + ns + ">".
const std::string ns = " xmlns=\"urn:example:net\"";

// What one test run sees of the callbacks.
struct Script {
    // One entry per callback call, written as label:op:document:text. For example
    // "iface:1:new:eth19000" is an addition (op 1) whose node lies in the new document and whose
    // text is the name eth1 followed by the mtu 9000. Op 2 is a removal and op 4 a modification.
    std::vector<std::string> calls;
    // An entry here stays in force for the whole run, so a failed apply is followed by a failed
    // revert of the same label. An entry in fail_apply_on for the same label takes precedence for
    // one call.
    std::map<std::string, int> fail_on;       // label -> return value (apply and revert)
    std::map<std::string, int> fail_apply_on; // label -> return value (first call only)
    // Borrowed from the Change of the running test and used to tell by address which document a
    // node belongs to.
    xmlDocPtr old_doc = nullptr;
    xmlDocPtr new_doc = nullptr;
    // Has to be set when swap_model_on is used, since record() reaches the model through it.
    ncds_ds *ds = nullptr;
    std::string swap_model_on; // label whose callback replaces the datastore's model
};
// The callbacks hand no test context to record(), so script and results travel through this
// global. Constructing a Change resets it.
Script script;

// Shared body of the callbacks below. It logs the call first, then swaps the model if asked, then
// decides the result: the one-time failure is looked up before the lasting one, and without either
// the call succeeds.
int record(const char *label, int op, xmlNodePtr node, nc_err **error)
{
    // Comparing the node's document pointer shows which side the code under test passed: a removed
    // node comes from the old document, an added one from the new. "?" would reveal a node from a
    // third document, such as a private copy.
    std::string where = node == nullptr               ? "none"
                        : node->doc == script.old_doc ? "old"
                        : node->doc == script.new_doc ? "new"
                                                      : "?";
    std::string value;
    if (node != nullptr) {
        // The content is an allocated string holding the text of all descendants run together, so
        // it is copied into value and then released with xmlFree.
        xmlChar *content = xmlNodeGetContent(node);
        value = reinterpret_cast<char *>(content);
        xmlFree(content);
    }
    // Logged ahead of the failure branches, so a call that fails still shows up in the expected
    // call lists.
    script.calls.push_back(std::string(label) + ":" + std::to_string(op) + ":" + where + ":" + value);
    if (script.swap_model_on == label) {
        // The module reloads its data model: the datastore gets a new document, the old one goes.
        xmlDocPtr old_model = script.ds->model_doc;
        // The copy has to be made before the old document is freed. From then on a node pointer
        // kept from the old model dangles, which is what the swap is meant to provoke. The new
        // document belongs to the datastore and is freed by ~Datastore.
        script.ds->model_doc = xmlCopyDoc(old_model, 1);
        xmlFreeDoc(old_model);
    }
    auto once = script.fail_apply_on.find(label);
    if (once != script.fail_apply_on.end()) {
        // The value is read before the erase, which invalidates the iterator. With the entry gone,
        // the revert call for the same label succeeds, and so does a later change with that label.
        int rc = once->second;
        script.fail_apply_on.erase(once);
        *error = nc_err_new("operation-failed", (std::string(label) + "-1").c_str());
        (*error)->next = nc_err_new("operation-failed", (std::string(label) + "-2").c_str());
        // Two errors are chained here, "-1" then "-2", so that a test can see whether the caller
        // takes over the whole chain or just its head.
        return rc;
    }
    // This branch cannot tell apply from revert, so its "-revert" text is reported for both calls.
    auto always = script.fail_on.find(label);
    if (always != script.fail_on.end()) {
        *error = nc_err_new("operation-failed", (std::string(label) + "-revert").c_str());
        return always->second;
    }
    // On success *error is left untouched, so the caller's value for it stays as it was.
    return 0;
}

// A table row holds a path and a plain function pointer, so there is one small function per path
// whose label tells record() which path was served.
int cb_net(void **data, int op, xmlNodePtr node, nc_err **error)
{
    return record("net", op, node, error);
}
int cb_hostname(void **data, int op, xmlNodePtr node, nc_err **error)
{
    return record("hostname", op, node, error);
}
int cb_iface(void **data, int op, xmlNodePtr node, nc_err **error)
{
    return record("iface", op, node, error);
}
int cb_dns(void **data, int op, xmlNodePtr node, nc_err **error)
{
    return record("dns", op, node, error);
}
int cb_mtu(void **data, int op, xmlNodePtr node, nc_err **error)
{
    return record("mtu", op, node, error);
}
int cb_server(void **data, int op, xmlNodePtr node, nc_err **error)
{
    return record("server", op, node, error);
}

// A path without an entry makes at() throw std::out_of_range, so a mistyped path stops the test
// instead of leaving a null callback in the table.
transapi_callback callback_for(const std::string &path)
{
    static const std::map<std::string, transapi_callback> all = {
        {"/net", cb_net},     {"/net/hostname", cb_hostname}, {"/net/iface", cb_iface},
        {"/net/dns", cb_dns}, {"/net/iface/mtu", cb_mtu},     {"/net/dns/server", cb_server}};
    return all.at(path);
}

/* A datastore of the network model whose module serves the given paths, in priority order. */
struct Datastore {
    Doc model = load_fixture("net-model.yin");
    // The rows keep the c_str() pointers of these strings, so the vector must not change once the
    // rows are built.
    std::vector<std::string> paths;
    std::vector<transapi_data_callback> rows;
    // The structures below point at each other inside this object: ds.transapi to module, module
    // to table, table to the storage of rows. An instance therefore has to stay where it was
    // constructed and must not be copied.
    transapi_data_callbacks table{};
    transapi module{};
    ncds_ds ds{};

    // The position of a path in callback_paths is its priority, 0 being the first to run. An order
    // of 0 runs the callbacks of children before that of their parent, 1 runs the parent's own
    // callback first.
    Datastore(std::vector<std::string> callback_paths, int order) : paths(std::move(callback_paths))
    {
        for (const std::string &path : paths)
            rows.push_back({path.c_str(), callback_for(path)});
        // rows.data() is taken after the loop has finished, because push_back may move the
        // storage.
        table = {static_cast<int>(rows.size()), nullptr, rows.data()};
        module = {order, &table};
        // Ownership passes from the Doc to ds, since a callback may free this document and put
        // another in its place. A Doc still holding the first pointer would then free it a second
        // time.
        ds.model_doc = model.release();
        ds.model_tree = yinmodel_parse(ds.model_doc, mapping);
        ds.data_model_name = const_cast<char *>("net");
        ds.transapi = &module;
        // The same rows are reachable directly from ds and through module, so both routes agree on
        // paths, order and count.
        ds.tapi_callbacks = rows.data();
        ds.tapi_callbacks_count = static_cast<int>(rows.size());
    }
    // Frees what ds holds at the end of the test, which after a model swap is the replacement
    // document.
    ~Datastore()
    {
        yinmodel_free(ds.model_tree);
        xmlFreeDoc(ds.model_doc);
    }
};

// Owns the two configurations of one test. Construction replaces the global script, so failures,
// ds and swap_model_on have to be set after the Change is created or they are lost.
struct Change {
    Doc old_doc;
    Doc new_doc;
    Change(const std::string &old_body, const std::string &new_body)
        : old_doc(parse_xml("<net" + ns + ">" + old_body + "</net>")),
          new_doc(parse_xml("<net" + ns + ">" + new_body + "</net>"))
    {
        script = Script{};
        // The raw pointers stay valid as long as this Change lives, so it has to outlive the call
        // that runs the callbacks.
        script.old_doc = old_doc.get();
        script.new_doc = new_doc.get();
    }
};

// Joins level and text, as in "2 Model ...", so that a whole log can be compared at once,
// including that nothing else was logged.
std::vector<std::string> messages_of(const Messages &messages)
{
    std::vector<std::string> out;
    for (const auto &[level, text] : messages.log())
        out.push_back(std::to_string(level) + " " + text);
    return out;
}

// Collects the messages from the head of the list onwards and frees nothing; the caller still owns
// the chain. A null list gives an empty vector.
std::vector<std::string> error_list(nc_err *err)
{
    std::vector<std::string> out;
    for (; err != nullptr; err = err->next)
        out.emplace_back(err->message);
    return out;
}

// Three sibling changes run in this order: the hostname modified, an interface added (its
// callback fails), the DNS container removed. The module's root callback comes last.
const std::string old_body = "<hostname>r1</hostname><dns><server>192.0.2.53</server></dns>"
                             "<iface><name>eth0</name><mtu>1500</mtu></iface>";
// eth0 is the same on both sides and so causes no call of its own. Interfaces are told apart by
// name, which makes eth1 an addition and not a modification of eth0.
const std::string new_body = "<hostname>r2</hostname><iface><name>eth0</name><mtu>1500</mtu></iface>"
                             "<iface><name>eth1</name><mtu>9000</mtu></iface>";

struct OptionCase {
    const char *name;
    int order;
    NC_EDIT_ERROPT_TYPE erropt;
    // Expected return value: 0 under the continue option although a callback failed, 1 under stop,
    // not-set and rollback.
    int result;
    std::vector<std::string> calls;
    std::string new_after; // body of the new document afterwards
};

// GoogleTest finds this overload by argument type and prints the case name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const OptionCase &c, std::ostream *os)
{
    *os << c.name;
}

class ErrorOptions : public ::testing::TestWithParam<OptionCase>
{
};

TEST_P(ErrorOptions, FailureOfTheSecondChange)
{
    const OptionCase &c = GetParam();
    // Priorities follow the list: hostname 0, iface 1, dns 2, net 3. The failing iface thus has
    // one change before it and one after it, so each option has something to keep, skip or undo.
    // The root entry shows the effect of c.order.
    Datastore store({"/net/hostname", "/net/iface", "/net/dns", "/net"}, c.order);
    Change change(old_body, new_body);
    script.ds = &store.ds;
    // The 7 is an arbitrary nonzero code that must reappear in the logged "failed (7)". As a
    // one-time failure it leaves the rollback call for iface to succeed.
    script.fail_apply_on["iface"] = 7;
    // Serialised before the call, because a change made to the old document could not be noticed
    // afterwards without a copy to compare with.
    const std::string old_before = c14n(change.old_doc.get());
    nc_err *errors = nc_err_new("operation-failed", "earlier");

    Messages messages(0);
    EXPECT_EQ(
        transapi_running_changed(&store.ds, change.old_doc.get(), change.new_doc.get(), c.erropt, &errors),
        c.result);
    EXPECT_EQ(script.calls, c.calls);
    // The failed callback's whole chain heads the list, before what the caller had.
    std::vector<std::string> expected_errors = {"iface-1", "iface-2", "earlier"};
    EXPECT_EQ(error_list(errors), expected_errors);
    EXPECT_TRUE(messages.has(0, "Callback for path /net/iface failed (7)."));
    // Both sides pass through canonical XML, so quoting and the form of empty elements do not
    // matter, while element order does.
    EXPECT_EQ(c14n(change.new_doc.get()), c14n_of("<net" + ns + ">" + c.new_after + "</net>"));
    EXPECT_EQ(c14n(change.old_doc.get()), old_before);
    // One call releases the two new errors and the earlier one, as they now form a single list.
    nc_err_free(errors);
}

const std::string eth0 = "<iface><name>eth0</name><mtu>1500</mtu></iface>";
// Expected after eth0 although the old document has it before the interface: a restored element is
// appended to its parent and does not return to its former place.
const std::string dns_back = "<dns><server>192.0.2.53</server></dns>";

// In the net entries the text shows the state of the new document at that moment. Own-first reads
// "r2eth01500eth19000" because eth1 is still there. Continue with children first reads
// "r2eth01500", since the failed eth1 was taken out before the root callback ran. Under rollback
// the failing callback is itself called with the inverse, so the addition iface:1 is followed by
// the removal iface:2, and the new document keeps its new content.
INSTANTIATE_TEST_SUITE_P(
    Options, ErrorOptions,
    ::testing::Values(
        // Stop: the rest is not called; the failed addition and the removal that never ran
        // are discarded from the new document.
        OptionCase{"stop_children_first",
                   0,
                   NC_EDIT_ERROPT_STOP,
                   1,
                   {"hostname:4:new:r2", "iface:1:new:eth19000"},
                   "<hostname>r2</hostname>" + eth0 + dns_back},
        OptionCase{"not_set_children_first",
                   0,
                   NC_EDIT_ERROPT_NOTSET,
                   1,
                   {"hostname:4:new:r2", "iface:1:new:eth19000"},
                   "<hostname>r2</hostname>" + eth0 + dns_back},
        OptionCase{"stop_own_first",
                   1,
                   NC_EDIT_ERROPT_STOP,
                   1,
                   {"net:4:new:r2eth01500eth19000", "hostname:4:new:r2", "iface:1:new:eth19000"},
                   "<hostname>r2</hostname>" + eth0 + dns_back},
        // Continue: the failed change leaves the new document at once, the rest still runs.
        OptionCase{
            "continue_children_first",
            0,
            NC_EDIT_ERROPT_CONT,
            0,
            {"hostname:4:new:r2", "iface:1:new:eth19000", "dns:2:old:192.0.2.53", "net:4:new:r2eth01500"},
            "<hostname>r2</hostname>" + eth0},
        OptionCase{"continue_own_first",
                   1,
                   NC_EDIT_ERROPT_CONT,
                   0,
                   {"net:4:new:r2eth01500eth19000", "hostname:4:new:r2", "iface:1:new:eth19000",
                    "dns:2:old:192.0.2.53"},
                   "<hostname>r2</hostname>" + eth0},
        // Rollback: every callback that ran is called again with the inverse change.
        OptionCase{"rollback_children_first",
                   0,
                   NC_EDIT_ERROPT_ROLLBACK,
                   1,
                   {"hostname:4:new:r2", "iface:1:new:eth19000", "hostname:4:old:r1", "iface:2:new:eth19000"},
                   new_body},
        OptionCase{"rollback_own_first",
                   1,
                   NC_EDIT_ERROPT_ROLLBACK,
                   1,
                   {"net:4:new:r2eth01500eth19000", "hostname:4:new:r2", "iface:1:new:eth19000",
                    "net:4:old:r1192.0.2.53eth01500", "hostname:4:old:r1", "iface:2:new:eth19000"},
                   new_body}),
    [](const ::testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

TEST(Rollback, RevertsInSiblingOrderWithInverseOperations)
{
    // Applied by priority (dns, hostname, iface); reverted in sibling order (hostname, dns,
    // iface); the iface revert fails too.
    Datastore store({"/net/dns", "/net/hostname", "/net/iface"}, 0);
    Change change(old_body, new_body);
    script.ds = &store.ds;
    // A lasting failure: iface fails when applied and again when reverted, unlike the one-time
    // failure used for the options above.
    script.fail_on["iface"] = 3;
    nc_err *errors = nullptr;
    Messages messages(1);
    EXPECT_EQ(transapi_running_changed(&store.ds, change.old_doc.get(), change.new_doc.get(),
                                       NC_EDIT_ERROPT_ROLLBACK, &errors),
              1);
    // The inverse of a removal is an addition on the same old node, so dns goes from op 2 to op 1.
    // A modification keeps op 4 but gets the old node, hence r2 and then r1. The addition of eth1
    // becomes a removal on the new node.
    std::vector<std::string> expected = {"dns:2:old:192.0.2.53", "hostname:4:new:r2",
                                         "iface:1:new:eth19000", "hostname:4:old:r1",
                                         "dns:1:old:192.0.2.53", "iface:2:new:eth19000"};
    EXPECT_EQ(script.calls, expected);
    // One entry stems from the failed apply and one from the failed revert; the revert error is
    // added to the list and does not replace the first.
    EXPECT_EQ(error_list(errors), (std::vector<std::string>{"iface-revert", "iface-revert"}));
    EXPECT_TRUE(messages.has(
        1, "Reverting configuration changes via transAPI failed, configuration may be inconsistent."));
    nc_err_free(errors);
}

TEST(Priorities, LowerFirstAndTiesInSiblingOrder)
{
    // The table order gives the priorities: the DNS change (priority 0) runs before the
    // hostname (1) although it comes later among the siblings; the two interfaces share the
    // iface callback and run in sibling order.
    Datastore store({"/net/dns", "/net/iface", "/net/hostname"}, 0);
    // All four changes are modifications. The table gives dns 0, iface 1 and hostname 2, so the
    // hostname runs last although it is the first sibling.
    Change change("<hostname>r1</hostname><iface><name>a</name><mtu>1</mtu></iface><iface><name>b</"
                  "name><mtu>2</mtu></iface>"
                  "<dns><server>x</server></dns>",
                  "<hostname>r2</hostname><iface><name>a</name><mtu>3</mtu></iface><iface><name>b</"
                  "name><mtu>4</mtu></iface>"
                  "<dns><server>y</server></dns>");
    nc_err *errors = nullptr;
    Messages messages(3);
    EXPECT_EQ(transapi_running_changed(&store.ds, change.old_doc.get(), change.new_doc.get(),
                                       NC_EDIT_ERROPT_STOP, &errors),
              0);
    // The values read name then mtu: "a3" is interface a with the new mtu 3, and "b4" is interface
    // b with 4.
    std::vector<std::string> expected = {"dns:4:new:y", "iface:4:new:a3", "iface:4:new:b4",
                                         "hostname:4:new:r2"};
    EXPECT_EQ(script.calls, expected);
    EXPECT_TRUE(messages.has(3, "Transapi calling callback /net/dns with op 4."));
    EXPECT_EQ(errors, nullptr);
}

TEST(Changes, NothingToDo)
{
    Datastore store({"/net/hostname"}, 0);
    nc_err *errors = nullptr;
    {
        // The inner scopes end each Messages and Change before the next begins, so a block
        // compares just the messages of its own call.
        Change same(old_body, old_body);
        Messages messages(2);
        EXPECT_EQ(transapi_running_changed(&store.ds, same.old_doc.get(), same.new_doc.get(),
                                           NC_EDIT_ERROPT_STOP, &errors),
                  0);
        EXPECT_EQ(messages_of(messages),
                  std::vector<std::string>{"2 Model \"net\" transAPI: nothing changed."});
    }
    {
        // The documents do differ, but in a path without a callback. That still counts as success
        // and is told apart from an unchanged configuration by its message alone.
        Change uncovered("<hostname>r1</hostname><dns><server>a</server></dns>",
                         "<hostname>r1</hostname><dns><server>b</server></dns>");
        Messages messages(2);
        EXPECT_EQ(transapi_running_changed(&store.ds, uncovered.old_doc.get(), uncovered.new_doc.get(),
                                           NC_EDIT_ERROPT_STOP, &errors),
                  0);
        EXPECT_EQ(messages_of(messages),
                  std::vector<std::string>{"2 Model \"net\" transAPI: there was not a single callback found "
                                           "for the configuration change."});
    }
    {
        // The new document given to the call has another root element, so the two trees cannot be
        // compared. This is the one case here that returns 1, and it is reported at level 0.
        Change other(old_body, new_body);
        Doc foreign = parse_xml("<other/>");
        Messages messages(0);
        EXPECT_EQ(transapi_running_changed(&store.ds, other.old_doc.get(), foreign.get(), NC_EDIT_ERROPT_STOP,
                                           &errors),
                  1);
        EXPECT_EQ(
            messages_of(messages),
            std::vector<std::string>{"0 Model \"net\" transAPI: failed to create the tree of differences."});
    }
    EXPECT_TRUE(script.calls.empty());
}

TEST(XmlRevert, ModificationRevertsEachChildByItsKind)
{
    // Only the interface has a callback: its modified, added and removed leaves go back to
    // their old state when it fails; the old document is only read.
    Datastore store({"/net/iface"}, 0);
    // One leaf of each kind: mtu is modified, descr removed and enabled added. The iface callback
    // covers them all as a single modification, so its failure has to undo the three together.
    Change change("<iface><name>eth0</name><mtu>1500</mtu><descr>uplink</descr></iface>",
                  "<iface><name>eth0</name><mtu>9000</mtu><enabled>true</enabled></iface>");
    script.fail_apply_on["iface"] = 1;
    const std::string old_before = c14n(change.old_doc.get());
    nc_err *errors = nullptr;
    EXPECT_EQ(transapi_running_changed(&store.ds, change.old_doc.get(), change.new_doc.get(),
                                       NC_EDIT_ERROPT_CONT, &errors),
              0);
    // The mtu is back at 1500, enabled is gone and descr is restored. The call still returned 0
    // because of the continue option.
    EXPECT_EQ(
        c14n(change.new_doc.get()),
        c14n_of("<net" + ns + "><iface><name>eth0</name><mtu>1500</mtu><descr>uplink</descr></iface></net>"));
    EXPECT_EQ(c14n(change.old_doc.get()), old_before);
    nc_err_free(errors);
}

TEST(XmlRevert, NotAppliedLeafModificationIsDiscarded)
{
    // mtu has priority 0 and its failure stops the run before the hostname callback. The hostname
    // therefore goes back to r1 as well, although nothing failed there.
    Datastore store({"/net/iface/mtu", "/net/hostname"}, 0);
    Change change("<hostname>r1</hostname><iface><name>eth0</name><mtu>1500</mtu></iface>",
                  "<hostname>r2</hostname><iface><name>eth0</name><mtu>9000</mtu></iface>");
    script.fail_apply_on["mtu"] = 1;
    nc_err *errors = nullptr;
    EXPECT_EQ(transapi_running_changed(&store.ds, change.old_doc.get(), change.new_doc.get(),
                                       NC_EDIT_ERROPT_STOP, &errors),
              1);
    EXPECT_EQ(c14n(change.new_doc.get()),
              c14n_of("<net" + ns +
                      "><hostname>r1</hostname><iface><name>eth0</name><mtu>1500</mtu></iface></net>"));
    nc_err_free(errors);
}

TEST(XmlRevert, OwnFirstDiscardsChildrenOfANodeWhoseCallbackDidNotRun)
{
    // Own-first order: when the interface's own callback fails, or never runs because the
    // hostname failed first, its mtu callback never runs either, so the new mtu must go too.
    const std::string before = "<hostname>r1</hostname><iface><name>eth0</name><mtu>1500</mtu></iface>";
    const std::string after =
        "<hostname>r2</hostname><iface><name>eth0</name><mtu>9000</mtu><descr>up</descr></iface>";
    // In the first case hostname has already succeeded and keeps r2, while mtu returns to 1500 and
    // the added descr is dropped. In the second nothing was applied, so the expected document is
    // the old one.
    struct {
        const char *failing;
        NC_EDIT_ERROPT_TYPE erropt;
        int result;
        std::vector<std::string> calls;
        std::string new_after;
    } cases[] = {
        {"iface",
         NC_EDIT_ERROPT_CONT,
         0,
         {"hostname:4:new:r2", "iface:4:new:eth09000up"},
         "<hostname>r2</hostname><iface><name>eth0</name><mtu>1500</mtu></iface>"},
        {"hostname", NC_EDIT_ERROPT_STOP, 1, {"hostname:4:new:r2"}, before},
    };
    for (const auto &c : cases) {
        // Names the failing callback in the output, as both cases share the same assertions.
        SCOPED_TRACE(c.failing);
        // Datastore and Change are built anew for each case, since a run edits the new document
        // and uses up the scripted failure.
        Datastore store({"/net/hostname", "/net/iface", "/net/iface/mtu"}, 1);
        Change change(before, after);
        script.fail_apply_on[c.failing] = 1;
        nc_err *errors = nullptr;
        EXPECT_EQ(transapi_running_changed(&store.ds, change.old_doc.get(), change.new_doc.get(), c.erropt,
                                           &errors),
                  c.result);
        EXPECT_EQ(script.calls, c.calls);
        EXPECT_EQ(c14n(change.new_doc.get()), c14n_of("<net" + ns + ">" + c.new_after + "</net>"));
        nc_err_free(errors);
    }
}

TEST(XmlRevert, RemovedChildOfARemovedParentIsRestoredOnce)
{
    // The server's removal fails: it has no parent in the new document to go back under, and
    // the removed container's own revert then restores the whole subtree.
    Datastore store({"/net/dns/server", "/net/dns"}, 0);
    // Two servers make a double restore visible: the expected document holds one dns element with
    // a and b once each.
    Change change("<hostname>r1</hostname><dns><server>a</server><server>b</server></dns>",
                  "<hostname>r1</hostname>");
    script.fail_apply_on["server"] = 1;
    nc_err *errors = nullptr;
    Messages messages(1);
    EXPECT_EQ(transapi_running_changed(&store.ds, change.old_doc.get(), change.new_doc.get(),
                                       NC_EDIT_ERROPT_STOP, &errors),
              1);
    EXPECT_EQ(c14n(change.new_doc.get()),
              c14n_of("<net" + ns +
                      "><hostname>r1</hostname><dns><server>a</server><server>b</server></dns></net>"));
    // The warning belongs to the expected outcome: the server alone could not be put back, even
    // though the final document is complete.
    EXPECT_TRUE(messages.has(
        1, "Unable to discard not executed changes from XML tree: previous subtree version not found "
           "(path /net/dns/server)."));
    nc_err_free(errors);
}

TEST(KeyMatching, KeyNamesSeparatedByAnyWhitespace)
{
    // The newline, tab and carriage return are written as character references because an XML
    // parser turns literal ones in an attribute into spaces. This way the key splitting really
    // meets the three characters around the names a and b.
    Doc model =
        parse_xml("<module name='m' xmlns='urn:ietf:params:xml:ns:yang:yin:1'><namespace uri='urn:m'/>"
                  "<container name='c'><list name='e'><key value='&#10;a&#9;b&#13;'/>"
                  "<leaf name='a'/><leaf name='b'/><leaf name='v'/></list></container></module>");
    // The entries agree in a and differ in b, so they can be told apart only if both key names are
    // read.
    Doc config =
        parse_xml("<c xmlns='urn:m'><e><a>1</a><b>x</b><v>p</v></e><e><a>1</a><b>y</b><v>q</v></e></c>");
    ASSERT_TRUE(model && config);
    xmlXPathObjectPtr keys = get_keynode_list(model.get());
    xmlNodePtr first = xmlFirstElementChild(xmlDocGetRootElement(config.get()));
    xmlNodePtr second = xmlNextElementSibling(first);
    // Zero means that the elements do not match; reading just the key a would wrongly make them
    // equal.
    EXPECT_EQ(matching_elements(first, second, keys, 0), 0);
    EXPECT_NE(matching_elements(second, second, keys, 0), 0);
    // The keys stand in reverse order and the leaf v is missing, so finding the second entry
    // depends on key values and not on position or full equality.
    Doc other = parse_xml("<c xmlns='urn:m'><e><b>y</b><a>1</a></e></c>");
    xmlNodePtr entry = xmlFirstElementChild(xmlDocGetRootElement(other.get()));
    EXPECT_EQ(find_element_equiv(config.get(), entry, model.get(), keys), second);
    // The XPath object refers to nodes of the model, so it is freed while model is still alive.
    xmlXPathFreeObject(keys);
}

TEST(XmlRevert, ModelReplacedByACallbackIsReadAgain)
{
    // The hostname callback replaces (and frees) the model; the failing interface must then be
    // restored by its key from the new model: eth1's old mtu, not eth0's.
    Datastore store({"/net/hostname", "/net/iface"}, 0);
    // eth0 comes first and is unchanged at 1400. A match that ignored the key would pick its mtu
    // instead of 1500.
    Change change("<hostname>r1</hostname><iface><name>eth0</name><mtu>1400</mtu></iface><iface><name>eth1</"
                  "name><mtu>1500</mtu></iface>",
                  "<hostname>r2</hostname><iface><name>eth0</name><mtu>1400</mtu></iface><iface><name>eth1</"
                  "name><mtu>9000</mtu></iface>");
    // Set after the Change, whose constructor cleared the script; the swap in record() goes
    // through this pointer.
    script.ds = &store.ds;
    script.swap_model_on = "hostname";
    script.fail_apply_on["iface"] = 1;
    nc_err *errors = nullptr;
    EXPECT_EQ(transapi_running_changed(&store.ds, change.old_doc.get(), change.new_doc.get(),
                                       NC_EDIT_ERROPT_CONT, &errors),
              0);
    EXPECT_EQ(c14n(change.new_doc.get()),
              c14n_of("<net" + ns +
                      "><hostname>r2</hostname><iface><name>eth0</name><mtu>1400</mtu></iface>"
                      "<iface><name>eth1</name><mtu>1500</mtu></iface></net>"));
    nc_err_free(errors);
}

} // namespace
