// Transliterator driven as scripts drive it, with ICU's own command-line converter (uconv) and
// ICU itself as oracles: creation, inverse, ranges in UTF-16 units, both buffer-growth paths,
// the read-only id, cloning, the ID list and the procedural forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/utrans.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "intl_test.h"
#include "testkit/command.h"

using namespace script;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// utrans_clone fails while set (defined beside this file, in the test program).
extern UErrorCode utrans_clone_fault;

namespace
{

// Drives Transliterator through its static methods, object methods and procedural functions, and
// compares the results with the uconv program or with fixed strings. Successful calls are judged
// by their text and by the id property. Failing calls are judged by null or false, the global
// error record and the warnings or exceptions taken from the harness. One test injects a clone
// failure through a global variable, which must be set back to U_ZERO_ERROR before other code
// clones.
class TransliteratorTest : public IntlTest
{
};

// What ICU's command-line converter prints for text through the transliterator id.
std::string uconv(const std::string &id, const std::string &text)
{
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char path[] = "/tmp/intl_translit_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // The stream takes over the descriptor, so the one fclose closes both. It must come before
    // uconv runs, since it also flushes the buffered text to disk.
    FILE *f = fdopen(fd, "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    // The quotes keep the shell from splitting an id such as "NFD; Any-Lower" at its semicolon or
    // space. An id passed here must therefore contain no single quote.
    std::string out = testkit::command_output("uconv -f utf-8 -t utf-8 -x '" + id + "' " + path);
    remove(path);
    return out;
}

TEST_F(TransliteratorTest, TransliteratesAsIcusConverterDoes)
{
    // Covers case mapping, accent removal, script conversion, output longer than the input, and a
    // compound id whose steps run in order.
    struct {
        const char *id;
        const char *text;
    } cases[] = {
        {"Any-Upper", "hello w\xC3\xB6rld"},
        {"Latin-ASCII", "\xC3\x86sop \xC3\xA9t\xC3\xA9 \xC3\x9F"},
        {"Greek-Latin", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1"},
        {"Any-Hex", "ab"},
        {"NFD; Any-Lower", "R\xC3\xA9SUM\xC3\xA9"},
        {"Latin-Cyrillic", "r\xC3\xA9sum\xC3\xA9"},
    };
    for (const auto &c : cases) {
        Value t = static_method("Transliterator", "create", {c.id});
        // Stops at the first id that cannot be opened and prints the recorded reason, since
        // calling a method on a non-object would say nothing useful.
        ASSERT_TRUE(t.is_object()) << c.id << ": " << global_message();
        EXPECT_EQ(method(t, "transliterate", {c.text}).str(), uconv(c.id, c.text)) << c.id;
    }
}

TEST_F(TransliteratorTest, CarriesItsIdAndOpensTheInverse)
{
    Value upper = static_method("Transliterator", "create", {"Any-Upper"});
    EXPECT_EQ(engine().prop(upper, "id").as_string(), "Any-Upper");
    // Direction 1 is the reverse direction. The property then holds the id of the transliterator
    // ICU opened, not the string passed in: "Any-Upper" reversed gives "Any-Lower".
    Value lower = static_method("Transliterator", "create", {"Any-Upper", 1});
    EXPECT_EQ(engine().prop(lower, "id").as_string(), "Any-Lower");
    Value inverse = method(static_method("Transliterator", "create", {"Latin-ASCII"}), "createInverse");
    EXPECT_EQ(engine().prop(inverse, "id").as_string(), "ASCII-Latin");
    // The procedural function takes the object as its first argument and returns an object of the
    // same class.
    EXPECT_EQ(call("transliterator_create_inverse", {upper}).class_name(), "Transliterator");
}

TEST_F(TransliteratorTest, RefusesBadDirectionsAndUnknownIds)
{
    // The values just outside the valid 0 and 1, one on each side. Both entry points must refuse
    // them, each with its own function name in the message.
    for (zend_long direction : {2L, -1L}) {
        EXPECT_TRUE(static_method("Transliterator", "create", {"Any-Upper", direction}).is_null());
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith("transliterator_create: invalid direction"));
        EXPECT_TRUE(static_method("Transliterator", "createFromRules", {"a > b;", direction}).is_null());
        EXPECT_THAT(global_message(), StartsWith("transliterator_create_from_rules: invalid direction"));
    }
    // An unknown id passes the direction check and fails in ICU, so the code is ICU's own and the
    // message quotes the id.
    EXPECT_TRUE(call("transliterator_create", {"No-Such"}).is_null());
    EXPECT_EQ(global_code(), U_INVALID_ID);
    EXPECT_THAT(global_message(),
                StartsWith("transliterator_create: unable to open ICU transliterator with id \"No-Such\""));
}

TEST_F(TransliteratorTest, BuildsFromRulesAndReportsTheParseError)
{
    Value t = static_method("Transliterator", "createFromRules", {"a > b; c > dd;"});
    ASSERT_TRUE(t.is_object());
    // Rules carry no id of their own, so such objects share this fixed one.
    EXPECT_EQ(engine().prop(t, "id").as_string(), "RulesTransPHP");
    // Output is not fed back into the rules: a becomes b, the original b stays, and c becomes dd,
    // giving "bbdd".
    EXPECT_EQ(method(t, "transliterate", {"abc"}).str(), "bbdd");

    EXPECT_TRUE(call("transliterator_create_from_rules", {"a > ;; } b"}).is_null());
    // ICU has several codes for malformed rules, so the test accepts any failure and relies on the
    // message prefix to show that it was a parse error.
    EXPECT_GT(global_code(), U_ZERO_ERROR);
    EXPECT_THAT(
        global_message(),
        StartsWith(
            "transliterator_create_from_rules: unable to create ICU transliterator from rules (parse error"));

    // ICU has no inverse for rules of a script's own.
    EXPECT_TRUE(method(t, "createInverse").is_null());
    EXPECT_THAT(global_message(),
                StartsWith("transliterator_create_inverse: could not create inverse ICU transliterator"));
}

TEST_F(TransliteratorTest, TransliteratesARangeCountedInUtf16Units)
{
    Value upper = static_method("Transliterator", "create", {"Any-Upper"});
    const std::string math_a = "\xF0\x9D\x90\x80"; // U+1D400, two UTF-16 units
    // The range is half open and -1 means the end of the text. For "hello", 1 to 3 changes units 1
    // and 2 and gives "hELlo", while 2 to 2 is empty and changes nothing. In the last case the
    // first character takes units 0 and 1, so 2 to 3 is exactly the letter a; counting code points
    // would pick b instead.
    struct {
        std::string text;
        zend_long start, end;
        std::string expected;
    } cases[] = {
        {"hello", 1, 3, "hELlo"},
        {"hello", 2, 2, "hello"},
        {"hello", 0, 5, "HELLO"},
        {"hello", 3, -1, "helLO"},
        {math_a + "ab", 2, 3, math_a + "Ab"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(method(upper, "transliterate", {c.text, c.start, c.end}).str(), c.expected)
            << c.start << ".." << c.end;
    }
}

TEST_F(TransliteratorTest, RefusesRangesOutsideTheText)
{
    Value upper = static_method("Transliterator", "create", {"Any-Upper"});
    // Each bound is broken on its own: end past the 5 units, start past them with an open end, end
    // below -1, a negative start, and start after end. The limit itself is allowed, as 0 to 5 in
    // the range test shows.
    struct {
        zend_long start, end;
        const char *message;
    } cases[] = {
        {0, 6,
         "transliterator_transliterate: Neither \"start\" nor the \"end\" arguments can exceed the number of "
         "UTF-16 code units (in this case, 5)"},
        {6, -1,
         "transliterator_transliterate: Neither \"start\" nor the \"end\" arguments can exceed the number of "
         "UTF-16 code units (in this case, 5)"},
        {0, -2, "transliterator_transliterate: \"end\" argument should be either non-negative or -1"},
        {-1, 3,
         "transliterator_transliterate: \"start\" argument should be non-negative and not bigger than "
         "\"end\" (if defined)"},
        {3, 2,
         "transliterator_transliterate: \"start\" argument should be non-negative and not bigger than "
         "\"end\" (if defined)"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(method(upper, "transliterate", {"hello", c.start, c.end}).is_false())
            << c.start << ".." << c.end;
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith(c.message));
    }
    // No range is given, so the failure comes from converting the subject, and the answer is false
    // and not a partly converted string.
    EXPECT_TRUE(method(upper, "transliterate", {"bad \xFF utf-8"}).is_false());
    EXPECT_THAT(global_message(), StartsWith("String conversion of string to UTF-16 failed"));
}

TEST_F(TransliteratorTest, GrowsItsBufferOnBothOfIcusSignals)
{
    // Any-Hex makes the text longer than its buffer (overflow); "c > dd" on "aca" fills it to the
    // last unit with no room for a terminator.
    Value hex = static_method("Transliterator", "create", {"Any-Hex"});
    // Two units become twelve, six for each letter.
    EXPECT_EQ(method(hex, "transliterate", {"ab"}).str(), "\\u0061\\u0062");
    Value rules = static_method("Transliterator", "createFromRules", {"a > b; c > dd;"});
    // Three units become four: b, dd, b.
    EXPECT_EQ(method(rules, "transliterate", {"aca"}).str(), "bddb");
    // Running out of room is an internal signal, so it must not remain as the object's error code
    // after a successful call.
    EXPECT_EQ(method(rules, "getErrorCode").lval(), U_ZERO_ERROR);
}

TEST_F(TransliteratorTest, ProceduralFormTakesAnObjectOrAnId)
{
    Value upper = static_method("Transliterator", "create", {"Any-Upper"});
    EXPECT_EQ(call("transliterator_transliterate", {upper, "abc"}).str(), "ABC");
    // With an id in place of an object, the later arguments keep their meaning: start 1 and no end
    // leaves the a alone and gives "aBC".
    EXPECT_EQ(call("transliterator_transliterate", {"Any-Upper", "abc", 1}).str(), "aBC");

    // There is no object here to ask for an error, so the reason given by the creation step is
    // carried inside the warning.
    EXPECT_TRUE(call("transliterator_transliterate", {"No-Such", "abc"}).is_false());
    auto diagnostics = take_diagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].type, E_WARNING);
    EXPECT_THAT(
        diagnostics[0].message,
        HasSubstr(
            "Could not create transliterator with ID \"No-Such\" (transliterator_create: unable to open"));
}

TEST_F(TransliteratorTest, IdIsReadOnlyFromScripts)
{
    Value t = static_method("Transliterator", "create", {"Any-Upper"});
    EXPECT_TRUE(engine().isset_prop(t, "id"));
    // A write and an unset both only warn. The script goes on, and the two warnings counted below
    // are one for each.
    engine().set_prop(t, "id", "Any-Lower");
    engine().unset_prop(t, "id");
    auto diagnostics = take_diagnostics();
    ASSERT_EQ(diagnostics.size(), 2u);
    for (const auto &d : diagnostics) {
        EXPECT_EQ(d.type, E_WARNING);
        EXPECT_EQ(d.message, "The property \"id\" is read-only");
    }
    EXPECT_EQ(engine().prop(t, "id").as_string(), "Any-Upper");
    // The id is a label read from ICU's handle, and the refused changes must leave the handle
    // working as well.
    EXPECT_EQ(method(t, "transliterate", {"x"}).str(), "X");

    // Other properties stay ordinary.
    engine().set_prop(t, "note", "mine");
    EXPECT_EQ(engine().prop(t, "note").as_string(), "mine");
    EXPECT_TRUE(take_diagnostics().empty());
}

TEST_F(TransliteratorTest, ClonesAreIndependentAndAFailedCloneThrows)
{
    Value t = static_method("Transliterator", "create", {"Any-Upper"});
    Value copy = engine().clone(t);
    // Drops the original before the copy is used, so a copy that merely shared its ICU handle
    // would be working on a closed one.
    t = Value();
    EXPECT_EQ(engine().prop(copy, "id").as_string(), "Any-Upper");
    EXPECT_EQ(method(copy, "transliterate", {"abc"}).str(), "ABC");

    // Cloning an object without a handle is only a warning, in contrast to the exception below.
    Value unconstructed = bare("Transliterator");
    Value odd = engine().clone(unconstructed);
    auto diagnostics = take_diagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].message, "Cloning unconstructed transliterator.");

    // The fault is a global, so it is cleared right after the one clone it is meant for. The
    // exception stays pending until take_exception collects it.
    utrans_clone_fault = U_MEMORY_ALLOCATION_ERROR;
    engine().clone(copy);
    utrans_clone_fault = U_ZERO_ERROR;
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "Error");
    EXPECT_THAT(thrown->message, StartsWith("Could not clone transliterator"));
    EXPECT_EQ(global_code(), U_MEMORY_ALLOCATION_ERROR);
}

TEST_F(TransliteratorTest, UnconstructedObjectsAnswerOnlyTheirErrorAccessors)
{
    Value t = bare("Transliterator");
    EXPECT_TRUE(method(t, "transliterate", {"x"}).is_false());
    EXPECT_THAT(global_message(), StartsWith("Found unconstructed transliterator"));
    EXPECT_TRUE(method(t, "createInverse").is_false());
    EXPECT_EQ(method(t, "getErrorCode").lval(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(method(t, "getErrorMessage").str(), StartsWith("Found unconstructed transliterator"));
    // An argument that is not a transliterator gives false, and the reason goes to the global
    // record because there is no object to hold it.
    EXPECT_TRUE(call("transliterator_get_error_code", {"not an object"}).is_false());
    take_diagnostics();
    EXPECT_THAT(global_message(), StartsWith("transliterator_get_error_code: unable to parse input params"));

    // The constructor is private, so creating the object with new throws.
    make("Transliterator");
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "Error");
}

TEST_F(TransliteratorTest, ListsTheIdsIcuLists)
{
    Value ids = static_method("Transliterator", "listIDs");
    std::set<std::string> got;
    // The keys arrive as text and are turned back into integers for the lookup. The qualified
    // operator selects the base class's indexing.
    for (const auto &id : Value(ids).keys()) {
        got.insert(ids.harness::Value::operator[](harness::Value(std::stol(id))).as_string());
    }
    // Extraction splits on whitespace, which works because the listed ids contain none. Sets make
    // the comparison independent of order and duplicates.
    std::istringstream words(testkit::command_output("uconv -L"));
    std::set<std::string> expected;
    for (std::string w; words >> w;) {
        expected.insert(w);
    }
    EXPECT_EQ(got, expected);
    // Two empty lists would also be equal, for instance if uconv printed nothing, so a minimum
    // size is required.
    EXPECT_GT(got.size(), 100u);

    // The method takes no arguments, and a surplus one is refused with false instead of being
    // ignored.
    EXPECT_TRUE(static_method("Transliterator", "listIDs", {1}).is_false());
    take_diagnostics();
    EXPECT_THAT(global_message(), StartsWith("transliterator_list_ids: bad arguments"));
}

} // namespace
