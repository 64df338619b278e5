// ResourceBundle over a bundle package of our own, compiled with ICU's genrb for each run, and
// over ICU's own data, with ICU's resource API as the oracle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/ures.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "datetime.h"
#include "icu_fault.h"
#include "intl_module.h"
#include "intl_test.h"
#include "resourcebundle_class.h"

using namespace script;
using ::testing::StartsWith;

namespace
{

// Builds one small bundle package for the whole suite and shares it between the tests, which read
// it and leave its bundles as they are. Expected codes and sizes mostly come from ICU opened on
// the same directory, expected contents from the source texts written below.
class ResourceBundleTest : public IntlTest
{
  protected:
    // The trailing slash matters twice: ICU takes a package name that ends in a separator as a
    // directory, and the file names below are appended to it directly.
    static inline std::string dir; // the package: a directory path ending in "/"

    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/intl_rb_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable array
        // rather than a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        // Root holds one element of each kind the tests fetch: string, integer, integer vector,
        // binary, array and table. Each stream here is a temporary, so it is flushed and closed at
        // the end of its statement, before genrb reads the file.
        std::ofstream(dir + "root.txt") << "root:table {\n"
                                           "  greeting { \"hello\" }\n"
                                           "  onlyroot { \"from root\" }\n"
                                           "  number:int { 42 }\n"
                                           "  vector:intvector { 1, 2, 3 }\n"
                                           "  blob:bin { 00ff7f }\n"
                                           "  list:array { \"x\", \"y\" }\n"
                                           "  nested:table { inner { \"deep\" } }\n"
                                           "}\n";
        // Only greeting is overridden; everything else asked of "en" has to come from root by
        // fallback. The doubled backslash leaves the escape for genrb to resolve, and the bundle
        // then yields the bytes C3 A9 in UTF-8.
        std::ofstream(dir + "en.txt") << "en:table {\n  greeting { \"hi \\u00e9\" }\n}\n";
        // The index from which ICU lists a package's locales. Without it getLocales would have
        // nothing to read, even with the bundles in place.
        std::ofstream(dir + "res_index.txt") << "res_index:table(nofallback) {\n"
                                                "  InstalledLocales { en { \"\" } root { \"\" } }\n}\n";
        // Changing into the directory first makes "-d ." put the compiled files beside their
        // sources. Only standard output is dropped, so genrb's errors remain visible.
        std::string cmd = "cd " + dir + " && genrb -q -d . root.txt en.txt res_index.txt >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    static void TearDownTestSuite() { std::system(("rm -rf " + dir).c_str()); }

    // Opens a locale of the test package through the static create method, which gives null on
    // failure rather than throwing. Tests that need another package or the constructor call those
    // themselves.
    static Value open(const char *locale, bool fallback = true)
    {
        return static_method("ResourceBundle", "create", {locale, dir, fallback});
    }
};

TEST_F(ResourceBundleTest, OpensWithFallbackAsIcuDoes)
{
    // The package has no file for en_US or fr. With fallback en_US reaches en, and fr still opens
    // through the default locale or root. A strict open wants the exact file, so en opens and
    // en_US does not.
    struct {
        const char *locale;
        bool fallback;
        bool opens;
    } cases[] = {
        {"en", true, true},  {"en_US", true, true},   {"fr", true, true},
        {"en", false, true}, {"en_US", false, false},
    };
    for (const auto &c : cases) {
        UErrorCode status = U_ZERO_ERROR;
        // ICU has separate functions for the two modes. A refused open gives null, which
        // ures_close accepts.
        UResourceBundle *oracle = c.fallback ? ures_open(dir.c_str(), c.locale, &status)
                                             : ures_openDirect(dir.c_str(), c.locale, &status);
        ures_close(oracle);

        Value rb = open(c.locale, c.fallback);
        EXPECT_EQ(rb.is_object(), c.opens) << c.locale;
        // Compared for the bundles that open as well: a fallback is a success with a warning code,
        // and that warning has to reach the global record.
        EXPECT_EQ(global_code(), status) << c.locale;
        if (!c.opens) {
            EXPECT_THAT(global_message(),
                        StartsWith("resourcebundle_ctor: Cannot load libICU resource bundle"));
        }
    }
}

TEST_F(ResourceBundleTest, FetchesEveryKindOfElement)
{
    // Opened as en_US to put the whole chain to work: greeting comes from en, the other elements
    // from root.
    Value rb = open("en_US");
    EXPECT_EQ(method(rb, "get", {"greeting"}).str(), "hi \xC3\xA9");
    EXPECT_EQ(method(rb, "get", {"onlyroot"}).str(), "from root");
    EXPECT_EQ(method(rb, "get", {"number"}).lval(), 42);
    EXPECT_EQ(engine().dim(rb, "number").as_long(), 42);
    // The length is given because the data starts with a zero byte; built from the literal alone,
    // the string would be empty.
    EXPECT_EQ(method(rb, "get", {"blob"}).str(), std::string("\x00\xff\x7f", 3));
    Value vector = method(rb, "get", {"vector"});
    EXPECT_EQ(engine().dump(vector), engine().dump(list({1, 2, 3})));

    // An array resource comes back as another ResourceBundle, not as a script array, whereas the
    // integer vector above becomes a plain list. Its elements have no names, so fetching and
    // walking use positions from 0.
    Value items = method(rb, "get", {"list"});
    EXPECT_EQ(items.class_name(), "ResourceBundle");
    EXPECT_EQ(engine().count(items), 2);
    EXPECT_EQ(method(items, "get", {1}).str(), "y");
    std::vector<std::pair<zend_long, std::string>> walked;
    engine().foreach (items, [&](const harness::Value &k, harness::Value &v) {
        walked.emplace_back(k.as_long(), v.as_string());
        return true;
    });
    EXPECT_EQ(walked, (std::vector<std::pair<zend_long, std::string>>{{0, "x"}, {1, "y"}}));

    Value nested = engine().dim(rb, "nested");
    // The sub-bundle is its own: later fetches on the parent leave it alone.
    method(rb, "get", {"greeting"});
    EXPECT_EQ(engine().dim(nested, "inner").as_string(), "deep");
}

TEST_F(ResourceBundleTest, IndexesAndCountsAreIcus)
{
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle *oracle = ures_open(dir.c_str(), "root", &status);
    int32_t size = ures_getSize(oracle);
    std::vector<std::string> keys;
    UResourceBundle *child = nullptr;
    for (int32_t i = 0; i < size; i++) {
        // The first pass hands in null and ICU allocates the child; later passes refill that same
        // child. One ures_close after the loop is therefore enough, and the key is copied into a
        // string before the next pass overwrites it.
        child = ures_getByIndex(oracle, i, child, &status);
        keys.emplace_back(ures_getKey(child));
    }
    ures_close(child);
    ures_close(oracle);

    Value rb = open("root");
    // The method, the function and the engine's own count must all give ICU's size.
    EXPECT_EQ(method(rb, "count").lval(), size);
    EXPECT_EQ(call("resourcebundle_count", {rb}).lval(), size);
    EXPECT_EQ(engine().count(rb), size);
    std::vector<std::string> seen;
    engine().foreach (rb, [&](const harness::Value &k, harness::Value &) {
        seen.push_back(k.as_string());
        return true;
    });
    EXPECT_EQ(seen, keys);
    // The position is looked up in ICU's key order rather than written down, so the test does not
    // depend on how genrb arranges the table. Fetching by that number must give the same text as
    // fetching by name.
    zend_long greeting = std::find(keys.begin(), keys.end(), "greeting") - keys.begin();
    EXPECT_EQ(call("resourcebundle_get", {rb, greeting}).str(), "hello");
}

TEST_F(ResourceBundleTest, ReportsMissingElementsAndBadIndexes)
{
    Value rb = open("en");
    struct row {
        Value index;
        UErrorCode code;
        std::string message;
    };
    // clang-format off
    std::vector<row> cases = {
        {"nope", U_MISSING_RESOURCE_ERROR, "Cannot load resource element 'nope'"},
        {99, U_MISSING_RESOURCE_ERROR, "Cannot load resource element 99"},
    };
    // clang-format on
    if constexpr (sizeof(zend_long) > 4) {
        // Wider than ICU's indexes: refused, not element 0 under another name.
        const zend_long wide = wide_long(two_to_32);
        cases.push_back(
            {wide, U_ILLEGAL_ARGUMENT_ERROR, "Cannot load resource element " + std::to_string(wide)});
    }
    // This row has to stay last: the checks after the loop read the object's own error record,
    // which holds the latest failure.
    cases.push_back({1.5, U_ILLEGAL_ARGUMENT_ERROR, "resourcebundle_get: index should be integer or string"});
    for (auto &c : cases) {
        EXPECT_TRUE(method(rb, "get", {c.index}).is_null()) << c.message;
        EXPECT_EQ(global_code(), c.code) << c.message;
        EXPECT_THAT(global_message(), StartsWith(c.message));
    }
    EXPECT_EQ(method(rb, "getErrorCode").lval(), U_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_THAT(method(rb, "getErrorMessage").str(),
                StartsWith("resourcebundle_get: index should be integer or string"));
}

TEST_F(ResourceBundleTest, ElementsFromAFallbackRefuseAStrictFetch)
{
    Value rb = open("en");
    // ICU does find onlyroot, but in root. With the second argument false that counts as a miss:
    // the result is null, and the code left behind is ICU's warning rather than an error.
    EXPECT_TRUE(method(rb, "get", {"onlyroot", false}).is_null());
    EXPECT_EQ(global_code(), U_USING_DEFAULT_WARNING);
    EXPECT_THAT(global_message(), StartsWith("Cannot load element 'onlyroot' without fallback from to en"));
    // The strict fetch works for greeting because en holds it itself.
    EXPECT_EQ(method(rb, "get", {"greeting", false}).str(), "hi \xC3\xA9");
}

TEST_F(ResourceBundleTest, ReadsIcusOwnData)
{
    UErrorCode status = U_ZERO_ERROR;
    // A null package means ICU's built-in locale data, for ICU and for create alike.
    UResourceBundle *oracle = ures_open(nullptr, "de", &status);
    int32_t size = ures_getSize(oracle);
    ures_close(oracle);

    Value rb = static_method("ResourceBundle", "create", {"de", null()});
    ASSERT_TRUE(rb.is_object());
    EXPECT_EQ(method(rb, "count").lval(), size);
    EXPECT_TRUE(method(rb, "get", {"Version"}).is_string());

    Value unknown = static_method("ResourceBundle", "create", {"xx_YY", null()});
    // ICU has no data for this locale and answers with a default. The bundle opens all the same,
    // and only the warning code tells the caller that it is not the one asked for.
    ASSERT_TRUE(unknown.is_object());
    EXPECT_EQ(global_code(), U_USING_DEFAULT_WARNING);
}

TEST_F(ResourceBundleTest, ListsThePackagesLocales)
{
    // The expected names are those under InstalledLocales in res_index.txt, not a listing of the
    // directory.
    EXPECT_EQ(engine().dump(static_method("ResourceBundle", "getLocales", {dir})),
              engine().dump(list({"en", "root"})));

    UErrorCode status = U_ZERO_ERROR;
    UEnumeration *oracle = ures_openAvailableLocales(nullptr, &status);
    int32_t icu_count = uenum_count(oracle, &status);
    uenum_close(oracle);
    // Only the number of locales is compared, since the names depend on the ICU data in use.
    EXPECT_EQ(call("resourcebundle_locales", {""}).size(), static_cast<uint32_t>(icu_count));

    EXPECT_TRUE(call("resourcebundle_locales", {"/nonexistent/"}).is_false());
    EXPECT_THAT(global_message(), StartsWith("Cannot fetch locales list"));
}

TEST_F(ResourceBundleTest, EnforcesTheNameLimits)
{
    // No bundle has such a name, yet it opens through fallback. The length check alone therefore
    // decides between the object here and the null for 157 bytes.
    EXPECT_TRUE(open(std::string(156, 'a').c_str()).is_object());
    EXPECT_TRUE(open(std::string(157, 'a').c_str()).is_null());
    EXPECT_THAT(global_message(),
                StartsWith("Locale string too long, should be no longer than 156 characters"));

    // 4095 bytes pass the check (and then name no package); 4096 do not.
    EXPECT_TRUE(static_method("ResourceBundle", "create", {"en", std::string(4095, 'b')}).is_null());
    EXPECT_THAT(global_message(), StartsWith("resourcebundle_ctor: Cannot load libICU resource bundle"));
    EXPECT_TRUE(static_method("ResourceBundle", "create", {"en", std::string(4096, 'b')}).is_null());
    EXPECT_THAT(global_message(), StartsWith("Bundle name too long"));
    // The locale list has the same limit of 4095 bytes, but it reports failure with false, where
    // create gives null.
    EXPECT_TRUE(call("resourcebundle_locales", {std::string(4095, 'b')}).is_false());
    EXPECT_THAT(global_message(), StartsWith("Cannot fetch locales list"));
    EXPECT_TRUE(call("resourcebundle_locales", {std::string(4096, 'b')}).is_false());
    EXPECT_THAT(global_message(), StartsWith("resourcebundle_locales: bundle name too long"));
}

TEST_F(ResourceBundleTest, LocalesCannotReachFilesOutsideThePackage)
{
    // A package directory beside the real en.res: ICU itself opens "../en" from it.
    std::string pkg = dir + "pkg/";
    // The directory stays empty and lies inside dir, so "../en" leads back to the en bundle, and
    // the removal of dir at the end of the suite takes it along.
    ASSERT_EQ(std::system(("mkdir -p " + pkg).c_str()), 0);
    for (bool fallback : {true, false}) {
        UErrorCode status = U_ZERO_ERROR;
        UResourceBundle *outside = fallback ? ures_open(pkg.c_str(), "../en", &status)
                                            : ures_openDirect(pkg.c_str(), "../en", &status);
        ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        int32_t len = 0;
        // Reading greeting shows that ICU really reaches the outer bundle. Without this step, the
        // null below could just mean that nothing was found under that name.
        ures_getStringByKey(outside, "greeting", &len, &status);
        EXPECT_EQ(status, U_ZERO_ERROR) << "ICU read the bundle outside the package";
        ures_close(outside);

        EXPECT_TRUE(static_method("ResourceBundle", "create", {"../en", pkg, fallback}).is_null());
        // An illegal argument and not a missing resource: the name is refused for its form, before
        // ICU looks for a file.
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(),
                    StartsWith("resourcebundle_ctor: locale name must not contain path separators"));
    }
    // The backslash is refused as well, although it separates no directories on the POSIX systems
    // this test's /tmp paths and shell commands need.
    EXPECT_TRUE(static_method("ResourceBundle", "create", {"..\\en", pkg}).is_null());
    EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
}

TEST_F(ResourceBundleTest, TheConstructorThrowsWhereCreateGivesNull)
{
    Value rb = make("ResourceBundle", {"en", dir});
    ASSERT_TRUE(rb.is_object());
    EXPECT_EQ(method(rb, "get", {"greeting"}).str(), "hi \xC3\xA9");

    // The strict open of en_US that gives null through create. Here the caller gets an exception,
    // while the detailed reason stays in the global record.
    make("ResourceBundle", {"en_US", dir, false});
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "IntlException");
    EXPECT_THAT(global_message(), StartsWith("resourcebundle_ctor: Cannot load libICU resource bundle"));

    // A missing argument is a different kind of failure, reported by the exception class
    // ArgumentCountError instead of IntlException.
    make("ResourceBundle", {"en"});
    thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "ArgumentCountError");
}

TEST_F(ResourceBundleTest, AFailedConstructionLeavesNoBundleOpen)
{
    // A strict open that ICU answers with a fallback, after it opened the bundle, and one that
    // ICU refuses; a constructed object constructed again loses its first bundle as well.
    struct {
        UErrorCode icu_answer;
        bool constructed_before;
    } cases[] = {
        {U_USING_FALLBACK_WARNING, false},
        {U_USING_DEFAULT_WARNING, true},
        {U_MISSING_RESOURCE_ERROR, true},
    };
    for (const auto &c : cases) {
        Value rb = bare("ResourceBundle");
        if (c.constructed_before) {
            method(rb, "__construct", {"en", dir});
            ASSERT_FALSE(take_exception());
            // The en bundle counts only its own greeting, not what it inherits from root. This
            // confirms that a first bundle is open before the second construction fails.
            ASSERT_EQ(method(rb, "count").lval(), 1);
        }
        {
            // The plan targets ures_openDirect because the constructor below passes false for
            // fallback. The inner block ends the fault scope before the results are checked.
            icu_fault_plan plan;
            plan.ures_openDirect = c.icu_answer;
            icu_fault_scope faults(plan);
            method(rb, "__construct", {"en", dir, false});
        }
        auto thrown = take_exception();
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->message, "Constructor failed");
        EXPECT_EQ(global_code(), c.icu_answer);
        // This is the check that proves the bundle is gone. The engine's count below cannot: it
        // gives 1 here, and an open en bundle would also give 1.
        EXPECT_TRUE(method(rb, "count").is_false());
        EXPECT_THAT(global_message(), StartsWith("Found unconstructed ResourceBundle"));
        EXPECT_EQ(engine().count(rb), 1) << "the engine's preset count";
        EXPECT_TRUE(method(rb, "get", {"greeting"}).is_false());
    }
}

TEST_F(ResourceBundleTest, UnconstructedAndDestroyedBundlesRefuseAccess)
{
    Value none = bare("ResourceBundle");
    EXPECT_TRUE(method(none, "count").is_false());
    EXPECT_THAT(global_message(), StartsWith("Found unconstructed ResourceBundle"));
    EXPECT_EQ(engine().count(none), 1) << "the engine's preset count";
    EXPECT_TRUE(method(none, "get", {"greeting"}).is_false());

    // Bundles cannot be cloned; the attempt throws the engine's Error and not an IntlException.
    engine().clone(open("en"));
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "Error");

    // The engine runs every destroy handler at the end of the request, before anything else.
    Value rb = open("en");
    // The variable rb still holds its reference, so the object itself stays alive while its bundle
    // is already closed. Later calls on it must be refused like those on an object that was never
    // constructed.
    zend_objects_store_call_destructors(&EG(objects_store));
    EXPECT_TRUE(method(rb, "count").is_false());
    EXPECT_THAT(global_message(), StartsWith("Found unconstructed ResourceBundle"));
}

TEST_F(ResourceBundleTest, EmptyDimensionIsFatal)
{
    Value rb = open("en");
    // A null offset is what the read handler receives for an empty [] in a script. A fatal error
    // does not return to the place that raised it, so the call goes through run and the outcome is
    // read from the engine afterwards.
    engine().run([&] {
        zval rv;
        Z_OBJ_HT_P(rb.z())->read_dimension(rb.z(), nullptr, BP_VAR_R, &rv);
    });
    EXPECT_TRUE(engine().fatal());
    EXPECT_EQ(engine().fatal_message(), "Cannot apply [] to ResourceBundle object");
}

} // namespace

namespace
{

// Kept outside the object so that it can still be read after the object is gone. The test sets it
// to zero before creating one.
int recording_bundle_destructed;

PHP_METHOD(RecordingBundle, __destruct)
{
    recording_bundle_destructed++;
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_recording_none, 0, 0, 0)
ZEND_END_ARG_INFO()

// clang-format off
const zend_function_entry recording_bundle_methods[] = {
    PHP_ME(RecordingBundle, __destruct, arginfo_recording_none, ZEND_ACC_PUBLIC)
    PHP_FE_END
};
// clang-format on

PHP_MINIT_FUNCTION(rb_fixtures)
{
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "RecordingBundle", recording_bundle_methods);
    // The parent's class entry must already exist, so the intl module has to start before this
    // one. The class declares no constructor and inherits that of ResourceBundle.
    zend_register_internal_class_ex(&ce, ResourceBundle_ce_ptr);
    return SUCCESS;
}

zend_module_entry rb_fixtures_module_entry = {
    STANDARD_MODULE_HEADER,
    "rb_fixtures",
    nullptr,
    PHP_MINIT(rb_fixtures),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "1.0",
    STANDARD_MODULE_PROPERTIES,
};

TEST(ResourceBundleSubclass, ItsDestructorStillRuns)
{
    // A plain TEST with its own Script, because the fixture module has to be loaded too. The order
    // counts: rb_fixtures comes after intl, whose class it extends.
    harness::Script script({&date_module_entry, &intl_module_entry, &rb_fixtures_module_entry});
    recording_bundle_destructed = 0;
    {
        harness::Value rb = script.new_object("RecordingBundle", {"de", nullptr});
        ASSERT_FALSE(script.has_exception());
        EXPECT_GT(script.count(rb), 0);
    }
    // The inner block has ended and released the object. Checking before end_request shows that
    // the release ran the destructor, once, and not the end of the request.
    EXPECT_EQ(recording_bundle_destructed, 1);
    EXPECT_EQ(script.end_request(true), 0u);
}

} // namespace
