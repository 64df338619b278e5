// Out-of-memory paths of the byte buffer: the unit is linked in with malloc and realloc wrapped,
// so one chosen allocation can be made to fail.
#include "buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

// The __real_ names reach the genuine allocator, so a wrapper that is not failing can pass its
// call on without calling itself.
extern "C" void *__real_malloc(size_t);
extern "C" void *__real_realloc(void *, size_t);

namespace
{
bool fail_next = false;

// Reading the flag clears it, so arming it once fails a single allocation, whichever wrapper is
// reached first, and a later retry goes through.
bool take_failure()
{
    bool fail = fail_next;
    fail_next = false;
    return fail;
}
} // namespace

extern "C" void *__wrap_malloc(size_t n)
{
    if (take_failure()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(n);
}

extern "C" void *__wrap_realloc(void *p, size_t n)
{
    if (take_failure()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_realloc(p, n);
}

static std::string content(const buffer *b)
{
    return std::string(reinterpret_cast<const char *>(b->data), b->length);
}

TEST(BufferOutOfMemory, FailedGrowthKeepsTheContent)
{
    buffer *b = buffer_new();
    // 250 bytes fit the first block of 256. After the drain 150 remain, and 150 + 300 = 450
    // exceeds 256 even with the gap reclaimed, so the second add has to allocate.
    std::string first(250, 'f');
    ASSERT_EQ(buffer_add(b, first.data(), first.size()), 0);
    buffer_drain(b, 100);

    std::string more(300, 'm');
    fail_next = true;
    errno = 0;
    EXPECT_EQ(buffer_add(b, more.data(), more.size()), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(b->capacity, 256u);
    EXPECT_EQ(content(b), std::string(150, 'f'));

    ASSERT_EQ(buffer_add(b, more.data(), more.size()), 0);
    EXPECT_EQ(content(b), std::string(150, 'f') + more);
    buffer_free(b);
}

TEST(BufferOutOfMemory, ReadlineReportsAndDropsTheLineButNotItsEnd)
{
    buffer *b = buffer_new();
    std::string text = "lost\nnext\n";
    ASSERT_EQ(buffer_add(b, text.data(), text.size()), 0);

    testing::internal::CaptureStderr();
    // Arm after the capture has started, so that buffer_readline is the next to ask for memory.
    fail_next = true;
    EXPECT_EQ(buffer_readline(b), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "buffer_readline: out of memory\n");
    EXPECT_EQ(content(b), "\nnext\n");

    // The newline of the lost line is still there, so the next call yields an empty line before
    // "next".
    char *line = buffer_readline(b);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "");
    free(line);
    buffer_free(b);
}
