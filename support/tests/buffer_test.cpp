// The byte buffer driven as an application would: appends, drains, lines, pipes and searches.
#include "buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// Deleter for the owning pointer, so that a buffer is released even when a failed ASSERT leaves
// the test early.
struct BufferFree {
    void operator()(buffer *b) const { buffer_free(b); }
};
using Buffer = std::unique_ptr<buffer, BufferFree>;

Buffer make_buffer()
{
    return Buffer(buffer_new());
}

std::string content(const buffer *b)
{
    return std::string(reinterpret_cast<const char *>(b->data), b->length);
}

// A failed ASSERT returns from this helper only: the test is marked as failed, but its caller
// carries on with the buffer as it is.
void add(buffer *b, const std::string &s)
{
    ASSERT_EQ(buffer_add(b, s.data(), s.size()), 0);
}

// One call of the length callback as the tests saw it. The defaulted comparison lets a whole
// sequence of calls be checked with a single EXPECT_EQ.
struct Change {
    buffer *buf;
    size_t old_length, new_length;
    bool operator==(const Change &) const = default;
};

// Callback for buffer_setcb. The argument must be a std::vector<Change>, since the cast is
// unchecked; several buffers may share one vector, which then shows the order of their calls.
void record(buffer *buf, size_t old_length, size_t new_length, void *arg)
{
    static_cast<std::vector<Change> *>(arg)->push_back({buf, old_length, new_length});
}

// Owns both ends of a pipe. Either end can be closed early by a test, and the destructor closes
// whatever is still open.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe()
    {
        close_reader();
        close_writer();
    }
    void close_reader()
    {
        // The member becomes -1 as the descriptor is closed, so a second call or the destructor
        // does nothing. Closing the old number twice could hit an unrelated file that had since
        // been given it.
        if (fd[0] >= 0) close(std::exchange(fd[0], -1));
    }
    void close_writer()
    {
        if (fd[1] >= 0) close(std::exchange(fd[1], -1));
    }
    void put(size_t n, char byte = 'x')
    {
        // The bytes go out in one write with no reader running, so n has to fit in the pipe or the
        // test would hang. The largest request here is 20000 bytes.
        std::string s(n, byte);
        ASSERT_EQ(write(fd[1], s.data(), n), static_cast<ssize_t>(n));
    }
};

} // namespace

TEST(BufferGrowth, StartsAt256AndDoubles)
{
    // Capacity starts at 256 and doubles until the content fits: 10 + 1000 = 1010 goes through 512
    // to 1024, and 512 + 1 = 513 needs 1024. Adding nothing allocates nothing, hence the capacity
    // of 0.
    struct Case {
        size_t first, second, capacity;
    } cases[] = {
        {10, 0, 256}, {256, 0, 256}, {300, 0, 512}, {512, 1, 1024}, {10, 1000, 1024}, {0, 0, 0},
    };
    for (const auto &c : cases) {
        auto b = make_buffer();
        std::string first(c.first, 'a'), second(c.second, 'b');
        add(b.get(), first);
        add(b.get(), second);
        EXPECT_EQ(b->capacity, c.capacity) << c.first << "+" << c.second;
        EXPECT_EQ(content(b.get()), first + second);
    }
}

TEST(BufferGrowth, ReclaimsConsumedFrontWithoutReallocating)
{
    auto b = make_buffer();
    // After the drain, 50 bytes sit behind a gap of 150. Another 100 would end at 300, past the
    // 256 available, but 50 + 100 = 150 fits once the content moves to the front, so the storage
    // pointer must not change.
    std::string head(150, 'h'), kept(50, 'k'), more(100, 'm');
    add(b.get(), head + kept);
    buffer_drain(b.get(), 150);
    unsigned char *storage = b->storage;
    ASSERT_EQ(b->gap, 150u);

    add(b.get(), more);
    EXPECT_EQ(b->storage, storage);
    EXPECT_EQ(b->data, storage);
    EXPECT_EQ(b->gap, 0u);
    EXPECT_EQ(b->capacity, 256u);
    EXPECT_EQ(content(b.get()), kept + more);
}

TEST(BufferGrowth, MovesContentToFrontBeforeReallocating)
{
    auto b = make_buffer();
    // "tail" is left at offset 200. Even at the front it needs 4 + 300 = 304 bytes, more than 256,
    // so the content is moved and the capacity also doubles.
    add(b.get(), std::string(200, 'a') + "tail");
    buffer_drain(b.get(), 200);
    add(b.get(), std::string(300, 'z'));
    EXPECT_EQ(b->gap, 0u);
    EXPECT_EQ(b->data, b->storage);
    EXPECT_EQ(b->capacity, 512u);
    EXPECT_EQ(content(b.get()), "tail" + std::string(300, 'z'));
}

// Sizes that would wrap around must fail instead of under-allocating the block.
TEST(BufferGrowth, RefusesSizesThatOverflow)
{
    // Each buffer holds 90 bytes behind a gap of 10. In the first case 100 + (SIZE_MAX - 50) wraps
    // round to 49, which would look as if it fitted. In the last the sum does not wrap, but no
    // doubling of 256 can reach it before the capacity itself wraps to 0.
    struct Case {
        const char *what;
        size_t n;
    } cases[] = {
        {"length + gap + n wraps", SIZE_MAX - 50},
        {"n alone is SIZE_MAX", SIZE_MAX},
        {"doubling wraps before reaching the need", SIZE_MAX / 2 + 1000},
    };
    for (const auto &c : cases) {
        auto b = make_buffer();
        add(b.get(), std::string(100, 'q'));
        buffer_drain(b.get(), 10);
        unsigned char *storage = b->storage;

        errno = 0;
        EXPECT_EQ(buffer_expand(b.get(), c.n), -1) << c.what;
        EXPECT_EQ(errno, ENOMEM) << c.what;
        errno = 0;
        // The literal has nowhere near c.n bytes behind it, so the size must be refused before the
        // source is read.
        EXPECT_EQ(buffer_add(b.get(), "", c.n), -1) << c.what;
        EXPECT_EQ(errno, ENOMEM) << c.what;

        EXPECT_EQ(b->storage, storage);
        EXPECT_EQ(b->capacity, 256u);
        EXPECT_EQ(content(b.get()), std::string(90, 'q')) << c.what;
    }
}

TEST(BufferDrain, ReportsEachChangeOfLength)
{
    // A drain larger than the content is cut to it: 500 from 10 reports 10 to 0. When the length
    // stays the same, because nothing was asked for or nothing was there, the callback is not
    // called.
    struct Case {
        size_t start, drain, left;
        bool called;
    } cases[] = {
        {10, 0, 10, false}, {10, 3, 7, true}, {10, 10, 0, true}, {10, 500, 0, true}, {0, 5, 0, false},
    };
    for (const auto &c : cases) {
        auto b = make_buffer();
        add(b.get(), std::string(c.start, 'd'));
        std::vector<Change> seen;
        // Registered after the content is added, so that the drain alone can appear in the record.
        buffer_setcb(b.get(), record, &seen);
        buffer_drain(b.get(), c.drain);
        EXPECT_EQ(b->length, c.left);
        if (c.called) {
            EXPECT_EQ(seen, (std::vector<Change>{{b.get(), c.start, c.left}}));
        } else {
            EXPECT_TRUE(seen.empty());
        }
        // An emptied buffer goes back to the start of its storage, so the consumed gap does not
        // eat into later appends.
        if (c.left == 0) {
            EXPECT_EQ(b->data, b->storage);
            EXPECT_EQ(b->gap, 0u);
        }
    }
}

TEST(BufferAdd, CallsBackWithOldAndNewLength)
{
    auto b = make_buffer();
    std::vector<Change> seen;
    buffer_setcb(b.get(), record, &seen);
    add(b.get(), "abc");
    // An empty append changes no length and is not reported, which is why three adds give two
    // records.
    add(b.get(), "");
    add(b.get(), "de");
    EXPECT_EQ(seen, (std::vector<Change>{{b.get(), 0, 3}, {b.get(), 3, 5}}));
}

TEST(BufferAddBuffer, IntoEmptyBufferHandsOverStorage)
{
    auto out = make_buffer(), in = make_buffer();
    add(in.get(), "0123456789");
    // Leaves a gap of 2 in the source. The gap has to travel with the storage, or the receiver
    // would start at the wrong byte.
    buffer_drain(in.get(), 2);
    unsigned char *in_storage = in->storage;

    std::vector<Change> seen;
    buffer_setcb(in.get(), record, &seen);
    buffer_setcb(out.get(), record, &seen);
    ASSERT_EQ(buffer_add_buffer(out.get(), in.get()), 0);

    EXPECT_EQ(out->storage, in_storage);
    EXPECT_EQ(out->gap, 2u);
    EXPECT_EQ(content(out.get()), "23456789");
    EXPECT_EQ(in->length, 0u);
    EXPECT_EQ(in->storage, nullptr);
    // Both buffers record into one vector, which fixes the order as well: the source reports
    // becoming empty before the target reports its growth.
    EXPECT_EQ(seen, (std::vector<Change>{{in.get(), 8, 0}, {out.get(), 0, 8}}));
    // Taking over the source's storage must leave the target's own callback registration in place.
    EXPECT_EQ(out->callback_arg, &seen);
}

TEST(BufferAddBuffer, IntoNonEmptyBufferCopiesAndDrains)
{
    auto out = make_buffer(), in = make_buffer();
    add(out.get(), "head:");
    add(in.get(), "body");
    unsigned char *in_storage = in->storage, *out_storage = out->storage;

    std::vector<Change> seen;
    buffer_setcb(in.get(), record, &seen);
    buffer_setcb(out.get(), record, &seen);
    ASSERT_EQ(buffer_add_buffer(out.get(), in.get()), 0);

    EXPECT_EQ(content(out.get()), "head:body");
    EXPECT_EQ(out->storage, out_storage);
    EXPECT_EQ(in->storage, in_storage);
    EXPECT_EQ(in->length, 0u);
    // The order is the reverse of the handover: the target grows first, because the source has to
    // keep its bytes until they are copied.
    EXPECT_EQ(seen, (std::vector<Change>{{out.get(), 5, 9}, {in.get(), 4, 0}}));
}

TEST(BufferRemove, CopiesUpToTheContentAndDrains)
{
    // Six bytes are taken in requests of 4, 16 and 16. The return value is the count really
    // copied, 4, 2 and then 0, and the caller must go by it.
    auto b = make_buffer();
    add(b.get(), "abcdef");
    char dest[16] = {};
    EXPECT_EQ(buffer_remove(b.get(), dest, 4), 4u);
    EXPECT_EQ(std::string(dest, 4), "abcd");
    EXPECT_EQ(buffer_remove(b.get(), dest, sizeof dest), 2u);
    EXPECT_EQ(std::string(dest, 2), "ef");
    EXPECT_EQ(buffer_remove(b.get(), dest, sizeof dest), 0u);
}

TEST(BufferReadline, SplitsOnEveryKindOfLineEnd)
{
    // CR LF and LF CR each count as one line end, while two equal characters are two: "a\r\rb\n"
    // gives "a", an empty line and "b".
    struct Case {
        std::string input;
        std::vector<std::string> lines; // then null
        std::string left;
    } cases[] = {
        {"a\r\nb\n\n", {"a", "b", ""}, ""},
        {"a\n\rb\r", {"a", "b"}, ""},
        {"a\r\rb\n", {"a", "", "b"}, ""},
        {"one\ntwo", {"one"}, "two"},
        {"abc", {}, "abc"},
        {"", {}, ""},
        // A CR LF split between two reads: the LF arrives alone and ends an empty line.
        {"x\r", {"x"}, ""},
    };
    for (const auto &c : cases) {
        auto b = make_buffer();
        add(b.get(), c.input);
        for (const auto &want : c.lines) {
            // The returned line is a malloc block that belongs to the caller, so the pointer
            // carries free as its deleter.
            std::unique_ptr<char, decltype(&free)> line(buffer_readline(b.get()), free);
            ASSERT_NE(line, nullptr) << c.input;
            EXPECT_EQ(std::string(line.get()), want);
        }
        // Without a line end the answer is null and the unfinished text stays buffered for a later
        // append to complete.
        EXPECT_EQ(buffer_readline(b.get()), nullptr);
        EXPECT_EQ(content(b.get()), c.left);
    }
}

TEST(BufferRead, SizesReadsFromWhatIsWaiting)
{
    struct Case {
        const char *what;
        size_t preload; // bytes in the buffer before the read, then drained
        size_t waiting; // bytes in the pipe
        int howmuch;
        ssize_t got;
    } cases[] = {
        {"howmuch bounds the read", 0, 10000, 100, 100},
        {"all waiting when it fits the bounds", 0, 3000, -1, 3000},
        {"a large backlog into an empty buffer takes 4096", 0, 10000, -1, 4096},
        {"four times the capacity bounds a large backlog", 4096, 20000, -1, 16384},
        {"howmuch above the backlog reads the backlog", 0, 700, 5000, 700},
    };
    for (const auto &c : cases) {
        Pipe p;
        auto b = make_buffer();
        if (c.preload) {
            // Only room is reserved here; no bytes are put in. That sets the capacity, and four
            // times 4096 gives the 16384 limit expected for a backlog of 20000.
            ASSERT_EQ(buffer_expand(b.get(), c.preload), 0);
            ASSERT_EQ(b->capacity, c.preload);
        }
        p.put(c.waiting, 'r');
        std::vector<Change> seen;
        buffer_setcb(b.get(), record, &seen);
        EXPECT_EQ(buffer_read(b.get(), p.fd[0], c.howmuch), c.got) << c.what;
        EXPECT_EQ(content(b.get()), std::string(c.got, 'r')) << c.what;
        EXPECT_EQ(seen, (std::vector<Change>{{b.get(), 0, size_t(c.got)}})) << c.what;
    }
}

TEST(BufferRead, EndOfFileAndErrors)
{
    Pipe p;
    auto b = make_buffer();
    add(b.get(), "kept");
    p.close_writer();
    EXPECT_EQ(buffer_read(b.get(), p.fd[0], -1), 0);

    Pipe empty;
    // The writing end of this pipe stays open, so a read finds neither data nor end of file. It
    // must be non-blocking, or the call would wait for ever.
    ASSERT_EQ(fcntl(empty.fd[0], F_SETFL, O_NONBLOCK), 0);
    errno = 0;
    EXPECT_EQ(buffer_read(b.get(), empty.fd[0], -1), -1);
    EXPECT_EQ(errno, EAGAIN);

    // A duplicate that is closed at once gives a descriptor number that is no longer open, while
    // the pipe itself is left alone.
    int closed = dup(p.fd[0]);
    close(closed);
    errno = 0;
    EXPECT_EQ(buffer_read(b.get(), closed, 10), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(content(b.get()), "kept");
}

TEST(BufferWrite, DrainsOnlyWhatWasWritten)
{
    Pipe p;
    // Nothing reads while buffer_write runs, so a blocking pipe would hang on 100000 bytes. With
    // its size set to 65536 the pipe takes just that many, and 34464 must remain in the buffer.
    ASSERT_EQ(fcntl(p.fd[1], F_SETFL, O_NONBLOCK), 0);
    int room = fcntl(p.fd[1], F_SETPIPE_SZ, 65536);
    ASSERT_EQ(room, 65536);

    std::string all;
    for (int i = 0; i < 100000; i++)
        all += static_cast<char>('a' + i % 26);
    auto b = make_buffer();
    add(b.get(), all);
    EXPECT_EQ(buffer_write(b.get(), p.fd[1]), room);
    EXPECT_EQ(content(b.get()), all.substr(room));

    std::string piped(room, '\0');
    ASSERT_EQ(read(p.fd[0], piped.data(), room), room);
    EXPECT_EQ(piped, all.substr(0, room));

    errno = 0;
    EXPECT_EQ(buffer_write(b.get(), -1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(content(b.get()), all.substr(room));
}

TEST(BufferFind, FindsTheFirstWholeOccurrence)
{
    // "abx" in "abcabxab" begins to match at 0, fails on the third byte and is found at 3. "aab"
    // in "aaab" needs a restart inside the failed attempt. "abc" in "zzzzab" is cut off by the end
    // of the content, and an empty pattern finds nothing.
    struct Case {
        std::string text, pattern;
        long at; // -1: not found
    } cases[] = {
        {"abcabxab", "abx", 3}, {"abcabxab", "xab", 5}, {"abcabxab", "abz", -1}, {"aaab", "aab", 1},
        {"zzzzab", "abc", -1},  {"ab", "abc", -1},      {"abc", "", -1},         {"", "a", -1},
    };
    for (const auto &c : cases) {
        auto b = make_buffer();
        add(b.get(), "drop");
        buffer_drain(b.get(), 4);
        add(b.get(), c.text);
        // The result points into the buffer's own storage, so it is compared as an offset from
        // data.
        unsigned char *hit = buffer_find(b.get(), c.pattern.data(), c.pattern.size());
        if (c.at < 0)
            EXPECT_EQ(hit, nullptr) << c.text << " / " << c.pattern;
        else
            EXPECT_EQ(hit, b->data + c.at) << c.text << " / " << c.pattern;
    }
}
