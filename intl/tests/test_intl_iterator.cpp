// IntlIterator over string enumerations: the five methods and foreach on one shared position, the
// adapter's failures in the object's and the global record, and the object's release mid-loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>
#include <vector>

#include "intl_iterator.h"
#include "intl_test.h"

using namespace script;
using ::testing::StartsWith;

namespace
{

// A string enumeration of fixed elements that fails on demand and counts its deletions.
class FixedEnumeration : public icu::StringEnumeration
{
  public:
    // Keeps the address of the caller's counter, which has to outlive the enumeration because the
    // destructor writes to it.
    FixedEnumeration(std::vector<std::string> items, int *deleted)
        : items_(std::move(items)), deleted_(deleted)
    {
    }
    ~FixedEnumeration() override { ++*deleted_; }

    // Either field, once set to a failure code, makes its method fail on every call until it is
    // set back to U_ZERO_ERROR. Tests change them through the raw pointer that wrap hands out.
    UErrorCode fail_reset = U_ZERO_ERROR;
    UErrorCode fail_next = U_ZERO_ERROR;

    int32_t count(UErrorCode &) const override { return static_cast<int32_t>(items_.size()); }
    // The position goes back to the first element even when the reset is made to fail. On success
    // the status is left as it came.
    void reset(UErrorCode &status) override
    {
        pos_ = 0;
        if (U_FAILURE(fail_reset)) {
            status = fail_reset;
        }
    }
    // A failure returns null with the status set and does not advance; the end returns null with
    // the status untouched, so the status alone tells the two apart. The length must not be null
    // here. The returned text belongs to items_, which never changes after construction, so it
    // stays valid as long as the enumeration does.
    const char *next(int32_t *length, UErrorCode &status) override
    {
        if (U_FAILURE(fail_next)) {
            status = fail_next;
            return nullptr;
        }
        if (pos_ >= items_.size()) {
            return nullptr;
        }
        const std::string &s = items_[pos_++];
        *length = static_cast<int32_t>(s.size());
        return s.c_str();
    }
    // Offers no elements in this form; they are available through next only.
    const icu::UnicodeString *snext(UErrorCode &) override { return nullptr; }
    UClassID getDynamicClassID() const override { return &id_; }

  private:
    // Only the address matters: ICU uses it to identify the class.
    static inline char id_;
    std::vector<std::string> items_;
    size_t pos_ = 0;
    int *deleted_;
};

using Walk = std::vector<std::pair<zend_long, std::string>>;

class IntlIteratorTest : public IntlTest
{
  protected:
    // Lives in the fixture, so it outlasts the iterators that the test bodies hold as locals.
    int deleted = 0;

    // Hands a new enumeration to a new iterator object, which owns it from then on. The pointer
    // given out is borrowed: it may be used to set failures while the iterator or a running loop
    // is alive, and must not be deleted.
    Value wrap(std::vector<std::string> items, FixedEnumeration **out = nullptr)
    {
        auto *se = new FixedEnumeration(std::move(items), &deleted);
        if (out) {
            *out = se;
        }
        Value it;
        IntlIterator_from_StringEnumeration(se, it.z());
        return it;
    }

    static Walk walk(Value &it)
    {
        // Copies each key and value during the loop, so the result stays valid after the iterator
        // moves on.
        Walk seen;
        engine().foreach (it, [&](const harness::Value &k, harness::Value &v) {
            seen.emplace_back(k.as_long(), v.as_string());
            return true;
        });
        return seen;
    }
};

TEST_F(IntlIteratorTest, ForeachYieldsTheElementsKeyedByTheirCount)
{
    Value it = wrap({"a", "bc", "def"});
    EXPECT_EQ(walk(it), (Walk{{0, "a"}, {1, "bc"}, {2, "def"}}));
    // A second loop starts over.
    EXPECT_EQ(walk(it), (Walk{{0, "a"}, {1, "bc"}, {2, "def"}}));
}

TEST_F(IntlIteratorTest, HoldsNothingBeforeTheFirstRewind)
{
    // Creating the iterator fetches nothing. Until rewind there is no current element, although
    // key already answers 0, so a key of 0 does not prove that an element is there.
    Value it = wrap({"a"});
    EXPECT_TRUE(method(it, "valid").is_false());
    EXPECT_TRUE(method(it, "current").is_null());
    EXPECT_EQ(method(it, "key").lval(), 0);
    method(it, "rewind");
    EXPECT_TRUE(method(it, "valid").is_true());
    EXPECT_EQ(method(it, "current").str(), "a");
}

TEST_F(IntlIteratorTest, MethodsWalkAndCountPastTheEndAndRewindStartsTheKeysOver)
{
    // The key counts the calls to next, not the elements: x has 0, y has 1, the end is 2, and one
    // more next makes it 3. Only rewind takes it back to 0.
    Value it = wrap({"x", "y"});
    method(it, "rewind");
    method(it, "next");
    EXPECT_EQ(method(it, "key").lval(), 1);
    EXPECT_EQ(method(it, "current").str(), "y");
    method(it, "next");
    method(it, "next");
    EXPECT_TRUE(method(it, "valid").is_false());
    EXPECT_TRUE(method(it, "current").is_null());
    EXPECT_EQ(method(it, "key").lval(), 3);

    method(it, "rewind");
    EXPECT_EQ(method(it, "key").lval(), 0);
    EXPECT_EQ(method(it, "current").str(), "x");
}

TEST_F(IntlIteratorTest, AnEmptyEnumerationHasNoCurrentValue)
{
    // Neither the loop nor rewind finds an element, which is no error: current is null and the key
    // stays 0.
    Value it = wrap({});
    EXPECT_TRUE(walk(it).empty());
    method(it, "rewind");
    EXPECT_TRUE(method(it, "valid").is_false());
    EXPECT_TRUE(method(it, "current").is_null());
    EXPECT_EQ(method(it, "key").lval(), 0);
}

TEST_F(IntlIteratorTest, ForeachAndTheMethodsShareOnePosition)
{
    Value it = wrap({"a", "b", "c", "d"});
    Walk seen;
    engine().foreach (it, [&](const harness::Value &k, harness::Value &v) {
        seen.emplace_back(k.as_long(), v.as_string());
        // Moves the position the loop itself is using. At "a" this call steps to "b" and the
        // loop's own step goes on to "c" with key 2; the same happens from "c" to "d" and then
        // past the end, so two elements are seen.
        method(it, "next");
        return true;
    });
    EXPECT_EQ(seen, (Walk{{0, "a"}, {2, "c"}}));
}

TEST_F(IntlIteratorTest, RefusesArgumentsInTheGlobalRecord)
{
    Value it = wrap({"a"});
    for (const char *name : {"current", "key", "next", "rewind", "valid"}) {
        // None of the five methods takes an argument, so one extra is enough to be refused. The
        // result is null, unlike the false of an unconstructed object below.
        Value result = method(it, name, {1});
        take_diagnostics();
        EXPECT_TRUE(result.is_null()) << name;
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR) << name;
        EXPECT_THAT(global_message(), StartsWith(std::string("IntlIterator::") + name + ": bad arguments"));
    }
}

TEST_F(IntlIteratorTest, AnUnconstructedIteratorFailsItsMethodsAndRefusesForeach)
{
    // Creates the script object without an enumeration behind it. Its methods return false and
    // record an error, whereas foreach throws, having no return value to report through.
    Value it = make("IntlIterator");
    ASSERT_TRUE(it.is_object());
    for (const char *name : {"current", "key", "next", "rewind", "valid"}) {
        EXPECT_TRUE(method(it, name).is_false()) << name;
        EXPECT_EQ(global_code(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_THAT(global_message(), StartsWith("Found unconstructed IntlIterator"));
    }
    engine().foreach (it, [](const harness::Value &, harness::Value &) { return true; });
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "Exception");
    EXPECT_EQ(thrown->message, "The IntlIterator is not properly constructed");
    EXPECT_EQ(thrown->code, 0);
}

TEST_F(IntlIteratorTest, RefusesIterationByReferenceAndCloning)
{
    Value it = wrap({"a"});
    // The last argument asks for iteration by reference, which is refused with an exception of its
    // own; cloning raises an Error instead.
    engine().foreach (
        it, [](const harness::Value &, harness::Value &) { return true; }, true);
    auto thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "Exception");
    EXPECT_EQ(thrown->message, "Iteration by reference is not supported");

    engine().clone(it);
    thrown = take_exception();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->cls, "Error");
}

TEST_F(IntlIteratorTest, EnumerationFailuresReachBothRecords)
{
    FixedEnumeration *se = nullptr;
    Value it = wrap({"a", "b"}, &se);

    se->fail_reset = U_INVALID_STATE_ERROR;
    method(it, "rewind");
    EXPECT_TRUE(method(it, "valid").is_false());
    // Fails a second time so that the records are read straight after rewind, with no call to
    // valid in between.
    method(it, "rewind");
    EXPECT_EQ(Z_INTL_ITERATOR_P(it.z())->err.code, U_INVALID_STATE_ERROR);
    EXPECT_STREQ(Z_INTL_ITERATOR_P(it.z())->err.message, "Error resetting enumeration");
    EXPECT_EQ(intl_error_get_code(nullptr), U_INVALID_STATE_ERROR);

    // The order matters: rewind also fetches the first element, so fail_next may be set only after
    // it. Otherwise the failure would already come from rewind and not from next.
    se->fail_reset = U_ZERO_ERROR;
    method(it, "rewind");
    se->fail_next = U_INDEX_OUTOFBOUNDS_ERROR;
    method(it, "next");
    EXPECT_EQ(Z_INTL_ITERATOR_P(it.z())->err.code, U_INDEX_OUTOFBOUNDS_ERROR);
    EXPECT_STREQ(Z_INTL_ITERATOR_P(it.z())->err.message, "Error fetching next iteration element");
    EXPECT_EQ(intl_error_get_code(nullptr), U_INDEX_OUTOFBOUNDS_ERROR);
    // After a failed step the previous element "a" is no longer offered.
    EXPECT_TRUE(method(it, "current").is_null());
}

TEST_F(IntlIteratorTest, ALoopOutlivesItsObjectAndTheEnumerationGoesOnce)
{
    FixedEnumeration *se = nullptr;
    Value it = wrap({"a", "b"}, &se);
    // The engine's foreach over a temporary: the iterator is taken, then the object goes.
    zend_class_entry *ce = Z_OBJCE_P(it.z());
    // Has to come before the object is released, because the engine iterator is what keeps the
    // enumeration alive afterwards.
    zend_object_iterator *iter = ce->get_iterator(ce, it.z(), 0);
    ASSERT_NE(iter, nullptr);
    // Drops the script's hold on the object. The count must still be 0 here, or the loop below
    // would use a deleted enumeration.
    it = Value();
    EXPECT_EQ(deleted, 0);

    // The first element is fetched here, so rewind has to precede valid and get_current_data.
    iter->funcs->rewind(iter);
    ASSERT_EQ(iter->funcs->valid(iter), SUCCESS);
    EXPECT_STREQ(Z_STRVAL_P(iter->funcs->get_current_data(iter)), "a");
    // The borrowed pointer is still good, since the engine iterator holds the enumeration.
    se->fail_next = U_INVALID_STATE_ERROR;
    iter->funcs->move_forward(iter);
    // To the engine a failed step looks like the end of the loop; the cause can be read from the
    // global record.
    EXPECT_EQ(iter->funcs->valid(iter), FAILURE);
    EXPECT_EQ(intl_error_get_code(nullptr), U_INVALID_STATE_ERROR);
    EXPECT_THAT(global_message(), StartsWith("Error fetching next iteration element"));

    // Ends the last hold. A count of 1 shows that the enumeration was deleted, and not twice.
    zend_iterator_dtor(iter);
    EXPECT_EQ(deleted, 1);
}

TEST_F(IntlIteratorTest, PresentsIcusOwnEnumerations)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> oracle(icu::TimeZone::createEnumeration(status));
    ASSERT_TRUE(U_SUCCESS(status));
    std::vector<std::string> expected;
    // Passes null for the length, which ICU allows when the caller reads a terminated string.
    for (const char *id; (id = oracle->next(nullptr, status)) != nullptr;) {
        expected.emplace_back(id);
    }

    Value it;
    // A second, independent enumeration is used because the iterator takes ownership, while the
    // one above stays with its unique_ptr.
    IntlIterator_from_StringEnumeration(icu::TimeZone::createEnumeration(status), it.z());
    std::vector<std::string> got;
    for (const auto &[key, value] : walk(it)) {
        // Before the push the size equals the index of the element at hand, so this checks that
        // the keys run 0, 1, 2 without gaps.
        EXPECT_EQ(key, static_cast<zend_long>(got.size()));
        got.push_back(value);
    }
    EXPECT_EQ(got, expected);
    // Keeps the comparison from passing on two empty lists.
    EXPECT_GT(got.size(), 100u);
}

} // namespace
