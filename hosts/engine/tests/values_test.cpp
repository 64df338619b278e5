// Reference counts, ownership, references, request memory and its leak accounting.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine_harness.h"

using harness::Script;
using harness::Value;

// Copying a Value adds a holder to the same zend_string, so the count reads 2 and both character
// pointers match. "text" is 4 bytes long, so index 4 is the terminator just past the counted
// length.
TEST(Values, CopiesShareOneCountedString)
{
    Script script;
    Value a("text");
    Value b = a;
    EXPECT_EQ(a.refcount(), 2u);
    EXPECT_EQ(Z_STR_P(a.zv()), Z_STR_P(b.zv()));
    EXPECT_EQ(Z_STRVAL_P(a.zv())[4], '\0');
}

// The empty Value given as the dimension makes set_dim append. The write needs an array that b
// alone holds, so b leaves the shared one and a's count falls from 2 to 1.
TEST(Values, SeparatingAnArrayLeavesTheOtherCopyAlone)
{
    Script script;
    Value a = Value::list({1, 2});
    Value b = a;
    script.set_dim(b, Value(), 3);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(a.refcount(), 1u);
}

// The write goes through the array's slot and is read back through r. The two counted holders are
// r and that slot; the temporary list passed to Value::list is gone by then.
TEST(Values, AReferenceIsSharedByItsHolders)
{
    Script script;
    Value r = Value::ref(Value(1));
    Value array = Value::list({r});
    zval *slot = &Z_ARRVAL_P(array.zv())->arData[0].val;
    ASSERT_TRUE(Z_ISREF_P(slot));
    ZVAL_LONG(Z_REFVAL_P(slot), 9);
    EXPECT_EQ(r.deref().as_long(), 9);
    EXPECT_EQ(r.refcount(), 2u);
}

// The inner braces destroy the nested value before the second count. Comparing with a count taken
// beforehand leaves out blocks the script itself holds.
TEST(Values, DroppingTheLastReferenceFreesNestedValues)
{
    Script script;
    size_t before = zend_memory_blocks();
    {
        Value nested =
            Value::map({{"a", Value::list({"x", Value::list({1.5})})}, {"b", Value::ref(Value("y"))}});
        EXPECT_GT(zend_memory_blocks(), before);
    }
    EXPECT_EQ(zend_memory_blocks(), before);
}

// The two leaks are the raw block and the string. The second end_request returns 0, so blocks
// already reported are not counted again.
TEST(Values, LeakAccountingCatchesABlockNeverFreed)
{
    Script script;
    script.expect_leaks(true);
    void *lost = emalloc(24);
    (void)lost;
    zend_string *also_lost = zend_string_init("abc", 3, 0);
    (void)also_lost;
    EXPECT_EQ(script.end_request(), 2u);
    EXPECT_EQ(script.end_request(), 0u);
}

// SIZE_MAX / 2 times 4 does not fit in size_t. safe_emalloc then raises a fatal error instead of
// returning, so the call goes through script.run, after which the test can still inspect the
// message.
TEST(Values, SafeEmallocOverflowEndsTheRequest)
{
    Script script;
    script.run([] { safe_emalloc(SIZE_MAX / 2, 4, 0); });
    EXPECT_TRUE(script.fatal());
    EXPECT_EQ(script.fatal_message(), "Possible integer overflow in memory allocation (" +
                                          std::to_string(SIZE_MAX / 2) + " * 4 + 0)");
}

// Numeric strings compare as numbers, so "10" equals "1e1". A leading space still counts as
// numeric but a trailing one does not, so "1 " and "1" compare as text. Lists compare key by key,
// which makes {1, 2} and {2, 1} differ.
TEST(Values, LooseComparisonTable)
{
    Script script;
    struct row {
        Value a;
        Value b;
        bool equal;
    };
    std::vector<row> rows;
    rows.push_back({Value("10"), Value("1e1"), true});
    rows.push_back({Value("abc"), Value(0), true}); // 7-series: the string reads as 0
    rows.push_back({Value(nullptr), Value(""), true});
    rows.push_back({Value(nullptr), Value(false), true});
    rows.push_back({Value("1"), Value(1.0), true});
    rows.push_back({Value(" 1"), Value(1), true});
    rows.push_back({Value("1 "), Value("1"), false});
    rows.push_back({Value::list({1, 2}), Value::list({1, 2}), true});
    rows.push_back({Value::list({1, 2}), Value::list({2, 1}), false});
    for (auto &r : rows) {
        EXPECT_EQ(script.equals(r.a, r.b), r.equal) << script.dump(r.a) << script.dump(r.b);
    }
}
