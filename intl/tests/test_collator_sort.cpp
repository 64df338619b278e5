// Sorting arrays with Collator (regular, string and numeric comparison, sort keys) and sort keys
// of single strings, with ICU's own ucol_strcoll and ucol_getSortKey as the oracle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/ucol.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "icu_oracle.h"
#include "icu_text_fault.h"
#include "intl_test.h"

using namespace script;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

class CollatorSorting : public IntlTest {};

struct icu_collator {
	UCollator *coll;
	explicit icu_collator(const char *locale)
	{
		UErrorCode status = U_ZERO_ERROR;
		coll = ucol_open(locale, &status);
	}
	~icu_collator() { ucol_close(coll); }
	int strcoll(const std::string &a, const std::string &b) const
	{
		UErrorCode status = U_ZERO_ERROR;
		return ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
			static_cast<int32_t>(b.size()), &status);
	}
	std::vector<std::string> sorted(std::vector<std::string> words) const
	{
		std::sort(words.begin(), words.end(), [&](const auto &a, const auto &b) { return strcoll(a, b) < 0; });
		return words;
	}
	std::string sort_key(const std::string &text) const
	{
		icu::UnicodeString u = oracle::utf16(text);
		int32_t n = ucol_getSortKey(coll, u.getBuffer(), u.length(), nullptr, 0);
		std::string key(static_cast<size_t>(n), '\0');
		ucol_getSortKey(coll, u.getBuffer(), u.length(), reinterpret_cast<uint8_t *>(key.data()), n);
		key.pop_back(); // its terminating zero byte
		return key;
	}
};

Value words_list(const std::vector<std::string> &words)
{
	Value arr = list({});
	for (const auto &w : words) {
		zval item;
		ZVAL_STRINGL(&item, w.data(), w.size());
		add_next_index_zval(arr.z(), &item);
	}
	return arr;
}

std::vector<std::string> strings_of(const Value &arr)
{
	std::vector<std::string> out;
	zval *item;
	ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(const_cast<Value &>(arr).z()), item) {
		ZVAL_DEREF(item);
		if (Z_TYPE_P(item) == IS_STRING) {
			out.emplace_back(Z_STRVAL_P(item), Z_STRLEN_P(item));
		} else {
			zend_string *text = zval_get_string(item);
			out.push_back("#" + std::string(ZSTR_VAL(text), ZSTR_LEN(text)));
			zend_string_release(text);
		}
	} ZEND_HASH_FOREACH_END();
	return out;
}

Value sort_with(const char *fn, Value coll, Value arr, std::vector<Value> extra = {})
{
	std::vector<Value> args{coll, arr};
	args.insert(args.end(), extra.begin(), extra.end());
	Value out;
	EXPECT_TRUE(call_ref(fn, args, 1, out).is_true()) << fn << ": " << global_message();
	return out;
}

const std::vector<std::string> kWords = {"zebra", "Äpfel", "apple", "Zürich", "éclair", "eclair", "Ångström",
	"öl", "ol", "Œuvre", "b", "B", "10", "9"};

TEST_F(CollatorSorting, StringModeAndSortKeysFollowIcuInEachLocale)
{
	for (const char *locale : {"en_US", "de_DE", "sv_SE", "fr_FR"}) {
		SCOPED_TRACE(locale);
		icu_collator icu(locale);
		Value coll = call("collator_create", {locale});
		ASSERT_TRUE(coll.is_object());
		std::vector<std::string> expected = icu.sorted(kWords);
		EXPECT_EQ(strings_of(sort_with("collator_sort", coll, words_list(kWords), {1})), expected);
		EXPECT_EQ(strings_of(sort_with("collator_sort_with_sort_keys", coll, words_list(kWords))), expected);
		// And as methods on the object.
		Value out;
		EXPECT_TRUE(call_ref("collator_sort", {coll, words_list(kWords), 1}, 1, out).is_true());
		Value by_method = words_list(kWords);
		harness::Value ref = harness::Value::ref(by_method);
		EXPECT_TRUE(method(coll, "sortWithSortKeys", {Value(ref)}).is_true());
		EXPECT_EQ(strings_of(Value(ref.deref())), expected);
	}
}

TEST_F(CollatorSorting, ComparisonModes)
{
	icu_collator icu("en_US");
	const bool collated_10_first = icu.strcoll("10", "abc") < 0;
	struct {
		std::vector<std::string> in;
		Value mode;
		std::vector<std::string> out;
	} cases[] = {
		// Regular: numeric strings as numbers, a numeric prefix counts, the rest through ICU.
		{{"10", "9"}, 0, {"9", "10"}},
		{{"10", "9a"}, 0, {"9a", "10"}},
		{{"10", "abc"}, 0, collated_10_first ? std::vector<std::string>{"10", "abc"} : std::vector<std::string>{"abc", "10"}},
		{{"1e1", "9"}, 0, {"9", "1e1"}},
		{{"10", "9"}, 7, {"9", "10"}}, // an unknown mode sorts as the regular one
		// String: always through ICU.
		{{"9", "10"}, 1, icu.sorted({"9", "10"})},
		// Numeric: a string that is not numeric counts as 0.
		{{"abc", "-1"}, 2, {"-1", "abc"}},
		{{"1", "abc"}, 2, {"abc", "1"}},
		{{"0x10", "9"}, 2, {"9", "0x10"}},
	};
	Value coll = call("collator_create", {"en_US"});
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.in) + " mode " + std::to_string(c.mode.as_long()));
		EXPECT_EQ(strings_of(sort_with("collator_sort", coll, words_list(c.in), {c.mode})), c.out);
	}
}

TEST_F(CollatorSorting, RegularModeComparesOtherValuesByTheEnginesRules)
{
	Value coll = call("collator_create", {"en_US"});
	// Numbers against numbers and numeric strings as numbers.
	EXPECT_THAT(strings_of(sort_with("collator_sort", coll, list({3, "2.75", 2.5, "1"}))),
		ElementsAre("1", "#2.5", "2.75", "#3"));
	// A non-numeric string against a number: the engine reads the string as a number (0).
	EXPECT_THAT(strings_of(sort_with("collator_sort", coll, list({1, "abc"}))), ElementsAre("abc", "#1"));
	EXPECT_THAT(strings_of(sort_with("collator_sort", coll, list({-1, "abc"}))), ElementsAre("#-1", "abc"));
}

TEST_F(CollatorSorting, AsortKeepsKeysSortRenumbers)
{
	Value coll = call("collator_create", {"en_US"});
	Value kept = sort_with("collator_asort", coll, assoc({{"x", "pear"}, {"7", "apple"}, {"y", "fig"}}));
	EXPECT_THAT(kept.keys(), ElementsAre("7", "y", "x"));
	EXPECT_THAT(strings_of(kept), ElementsAre("apple", "fig", "pear"));
	Value renumbered = sort_with("collator_sort", coll, assoc({{"x", "pear"}, {"7", "apple"}, {"y", "fig"}}));
	EXPECT_THAT(renumbered.keys(), ElementsAre("0", "1", "2"));
	Value listed = sort_with("collator_sort_with_sort_keys", coll, assoc({{"x", "pear"}, {"7", "apple"}}));
	EXPECT_THAT(listed.keys(), ElementsAre("0", "1"));
}

TEST_F(CollatorSorting, SortingOneHolderOfAnArrayLeavesTheOtherAlone)
{
	Value coll = call("collator_create", {"en_US"});
	Value original = words_list({"b", "a"});
	Value second = original; // the same array, shared
	Value sorted = sort_with("collator_sort", coll, original);
	EXPECT_THAT(strings_of(sorted), ElementsAre("a", "b"));
	EXPECT_THAT(strings_of(second), ElementsAre("b", "a"));
}

TEST_F(CollatorSorting, ElementsHeldByReferenceSortAsTheirValues)
{
	icu_collator icu("en_US");
	Value coll = call("collator_create", {"en_US"});
	const std::vector<std::string> words = {"b", "\xC3\xA9", "a", "B", "e", "10", "9"};
	const std::vector<size_t> by_reference = {1, 3, 5}; // é, B, 10
	struct {
		const char *fn;
		std::vector<Value> extra;
		std::vector<std::string> expected;
	} cases[] = {
		{"collator_sort", {0}, {"9", "10", "a", "b", "B", "e", "\xC3\xA9"}},
		{"collator_sort", {1}, icu.sorted(words)},
		{"collator_asort", {1}, icu.sorted(words)},
		{"collator_sort_with_sort_keys", {}, icu.sorted(words)},
	};
	ASSERT_LT(icu.strcoll("a", "B"), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.fn) + " " + (c.extra.empty() ? "" : std::to_string(c.extra[0].as_long())));
		Value arr = words_list(words);
		std::vector<zend_reference *> refs;
		for (size_t i : by_reference) {
			zval *element = zend_hash_index_find(Z_ARRVAL_P(arr.z()), i);
			ZVAL_MAKE_REF(element);
			GC_ADDREF(Z_REF_P(element)); // the script's variable that shares it
			refs.push_back(Z_REF_P(element));
		}
		Value sorted = sort_with(c.fn, coll, arr, c.extra);
		EXPECT_EQ(strings_of(sorted), c.expected);
		// The same references, at their new places, still holding their UTF-8 text.
		size_t found = 0;
		zval *item;
		ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(sorted.z()), item) {
			if (Z_ISREF_P(item)) {
				EXPECT_NE(std::find(refs.begin(), refs.end(), Z_REF_P(item)), refs.end());
				found++;
			}
		} ZEND_HASH_FOREACH_END();
		EXPECT_EQ(found, by_reference.size());
		EXPECT_EQ(std::string(Z_STRVAL(refs[0]->val), Z_STRLEN(refs[0]->val)), "\xC3\xA9");
		for (zend_reference *ref : refs) {
			zval variable;
			ZVAL_REF(&variable, ref);
			zval_ptr_dtor(&variable);
		}
	}

	// A reference to bad UTF-8 fails the sort as any bad string does and changes nothing.
	Value arr = list({"\xC3\xA9", "a", "\xc3"});
	zval variables[2];
	for (uint32_t i : {0u, 2u}) {
		zval *element = zend_hash_index_find(Z_ARRVAL_P(arr.z()), i);
		ZVAL_MAKE_REF(element);
		ZVAL_COPY(&variables[i / 2], element);
	}
	Value out;
	EXPECT_TRUE(call_ref("collator_sort", {coll, arr, 0}, 1, out).is_false());
	EXPECT_THAT(global_message(), StartsWith("Error converting hash from UTF-8 to UTF-16"));
	EXPECT_THAT(strings_of(out), ElementsAre("\xC3\xA9", "a", "\xc3"));
	EXPECT_EQ(std::string(Z_STRVAL_P(Z_REFVAL(variables[0])), Z_STRLEN_P(Z_REFVAL(variables[0]))), "\xC3\xA9");
	zval_ptr_dtor(&variables[0]);
	zval_ptr_dtor(&variables[1]);
}

TEST_F(CollatorSorting, BadUtf8FailsAndLeavesTheArrayAsItWas)
{
	Value coll = call("collator_create", {"en_US"});
	Value arr = list({"é", "b", "\xc3", "a"});
	Value out;
	EXPECT_TRUE(call_ref("collator_sort", {coll, arr, 0}, 1, out).is_false());
	EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
	EXPECT_THAT(global_message(), StartsWith("Error converting hash from UTF-8 to UTF-16"));
	EXPECT_THAT(strings_of(out), ElementsAre("é", "b", "\xc3", "a"));

	EXPECT_TRUE(call_ref("collator_sort_with_sort_keys", {coll, arr}, 1, out).is_false());
	EXPECT_EQ(global_code(), U_INVALID_CHAR_FOUND);
	EXPECT_THAT(global_message(), StartsWith("Sort with sort keys failed"));
	EXPECT_THAT(strings_of(out), ElementsAre("é", "b", "\xc3", "a"));

	EXPECT_TRUE(call("collator_get_sort_key", {coll, "\xc3"}).is_false());
	EXPECT_THAT(global_message(), StartsWith("Error converting first argument to UTF-16"));
	// The object keeps the failure for its error accessors.
	EXPECT_EQ(call("collator_get_error_code", {coll}).lval(), U_INVALID_CHAR_FOUND);
	EXPECT_EQ(method(coll, "getErrorCode").lval(), U_INVALID_CHAR_FOUND);
	EXPECT_THAT(call("collator_get_error_message", {coll}).str(), StartsWith("Error converting first argument to UTF-16"));
	EXPECT_THAT(method(coll, "getErrorMessage").str(), StartsWith("Error converting first argument to UTF-16"));
	EXPECT_TRUE(call("collator_get_error_code", {"not a collator"}).is_false());
	EXPECT_THAT(global_message(), StartsWith("collator_get_error_code: unable to parse input params"));
	take_diagnostics();
}

// An object whose string conversion sorts another array, numerically and with another collator,
// the first time it is asked.
zend_object_handlers nesting_handlers;
bool nested_sort_done;
std::vector<std::string> nested_result;

int nesting_cast(zval *readobj, zval *writeobj, int type)
{
	if (!nested_sort_done) {
		nested_sort_done = true;
		Value inner = call("collator_create", {"sv_SE"});
		Value out;
		EXPECT_TRUE(call_ref("collator_sort", {inner, words_list({"10", "9", "b"}), 2}, 1, out).is_true());
		nested_result = strings_of(out);
	}
	ZVAL_STRING(writeobj, "m");
	return SUCCESS;
}

TEST_F(CollatorSorting, ASortInsideAComparisonLeavesTheOuterSortItsCollatorAndMode)
{
	icu_collator icu("en_US");
	Value coll = call("collator_create", {"en_US"});
	Value arr = words_list({"zeta", "b", "a", "10", "9", "x", "c"});
	Value object;
	object_init(object.z());
	memcpy(&nesting_handlers, Z_OBJ_HT_P(object.z()), sizeof nesting_handlers);
	nesting_handlers.cast_object = nesting_cast;
	Z_OBJ_P(object.z())->handlers = &nesting_handlers;
	nested_sort_done = false;
	zval element;
	ZVAL_COPY(&element, object.z());
	zend_hash_index_update(Z_ARRVAL_P(arr.z()), 3, &element); // in place of "10"

	Value sorted = sort_with("collator_sort", coll, arr, {1});
	ASSERT_TRUE(nested_sort_done);
	EXPECT_THAT(nested_result, ElementsAre("b", "9", "10"));
	std::vector<std::string> expected = icu.sorted({"zeta", "b", "a", "m", "9", "x", "c"});
	// The object sorts by its string form; everything else by the outer collator, as a string.
	zval *item;
	size_t at = 0;
	ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(sorted.z()), item) {
		ASSERT_LT(at, expected.size());
		if (Z_TYPE_P(item) == IS_OBJECT) {
			EXPECT_EQ(expected[at], "m");
		} else {
			EXPECT_EQ(std::string(Z_STRVAL_P(item), Z_STRLEN_P(item)), expected[at]);
		}
		at++;
	} ZEND_HASH_FOREACH_END();
}

TEST_F(CollatorSorting, AnUnconstructedCollatorRefusesEverySort)
{
	Value coll = bare("Collator");
	for (int mode : {0, 1, 2}) {
		SCOPED_TRACE(mode);
		Value out;
		EXPECT_TRUE(call_ref("collator_sort", {coll, words_list({"b", "a"}), mode}, 1, out).is_false());
		EXPECT_THAT(strings_of(out), ElementsAre("b", "a"));
		EXPECT_THAT(global_message(), StartsWith("Object not initialized"));
		EXPECT_THAT(take_diagnostics(), ElementsAre(harness::Diagnostic{E_RECOVERABLE_ERROR, "Object not initialized"}));
	}
	Value out;
	EXPECT_TRUE(call_ref("collator_sort_with_sort_keys", {coll, words_list({"b"})}, 1, out).is_false());
	EXPECT_TRUE(call("collator_get_sort_key", {coll, "b"}).is_false());
	EXPECT_THAT(global_message(), StartsWith("Object not initialized"));
	EXPECT_EQ(take_diagnostics().size(), 2u);
	EXPECT_THAT(method(coll, "getErrorMessage").str(), StartsWith("Object not initialized"));
}

TEST_F(CollatorSorting, SortKeysSortNonStringsAsTheEmptyString)
{
	Value coll = call("collator_create", {"en_US"});
	Value empty = list({});
	Value out;
	EXPECT_TRUE(call_ref("collator_sort_with_sort_keys", {coll, empty}, 1, out).is_true());
	EXPECT_TRUE(out.keys().empty());
	Value sorted = sort_with("collator_sort_with_sort_keys", coll, list({"b", 5, "a"}));
	EXPECT_THAT(strings_of(sorted), ElementsAre("#5", "a", "b"));
}

TEST_F(CollatorSorting, SortKeysOutgrowTheirFirstBuffers)
{
	icu_collator icu("en_US");
	Value coll = call("collator_create", {"en_US"});
	// One key longer than the first key buffer, and then many keys and entries past both.
	std::vector<std::string> words = {std::string(600000, 'k') + "b", "a", std::string(600000, 'k') + "a"};
	EXPECT_EQ(strings_of(sort_with("collator_sort_with_sort_keys", coll, words_list(words))), icu.sorted(words));
	std::vector<std::string> many;
	for (int i = 0; i < 70000; i++) {
		many.push_back(std::to_string((i * 7919) % 70000) + std::string(20, 'x') + std::to_string(i));
	}
	EXPECT_EQ(strings_of(sort_with("collator_sort_with_sort_keys", coll, words_list(many))), icu.sorted(many));
}

TEST_F(CollatorSorting, ManyEqualStringsSortInFewComparisons)
{
	// n log n comparisons at most; a sort that splits off one tie at a time needs n^2/2.
	constexpr size_t n = 20000;
	Value coll = call("collator_create", {"en_US"});
	std::vector<std::string> same(n, "\xC3\xA9gal");
	for (int mode : {0, 1}) {
		SCOPED_TRACE(mode);
		icu_ucol_strcoll_calls = 0;
		EXPECT_EQ(strings_of(sort_with("collator_sort", coll, words_list(same), {mode})), same);
		EXPECT_LT(icu_ucol_strcoll_calls, static_cast<long>(n * 20));
	}
	EXPECT_EQ(strings_of(sort_with("collator_sort_with_sort_keys", coll, words_list(same))), same);
}

TEST_F(CollatorSorting, AscendingThenDescendingSortsInFewComparisons)
{
	// Organ-pipe input once took n^2/4 comparisons, seconds for this many.
	constexpr size_t n = 20000;
	std::vector<std::string> pipe;
	for (size_t i = 0; i < n; i++) {
		char word[16];
		snprintf(word, sizeof word, "w%05zu", i < n / 2 ? i : n - i);
		pipe.push_back(word);
	}
	std::vector<std::string> expected = pipe;
	std::sort(expected.begin(), expected.end());
	Value coll = call("collator_create", {"en_US"});
	icu_ucol_strcoll_calls = 0;
	EXPECT_EQ(strings_of(sort_with("collator_sort", coll, words_list(pipe))), expected);
	EXPECT_LT(icu_ucol_strcoll_calls, static_cast<long>(n * 20));
}

TEST_F(CollatorSorting, SortKeyIsIcusKeyWithoutItsTerminator)
{
	for (const char *locale : {"en_US", "sv_SE"}) {
		icu_collator icu(locale);
		Value coll = call("collator_create", {locale});
		for (const char *text : {"", "a", "Ångström", "öl", "10"}) {
			SCOPED_TRACE(text);
			EXPECT_EQ(method(coll, "getSortKey", {text}).str(), icu.sort_key(text));
		}
	}
}

} // namespace
