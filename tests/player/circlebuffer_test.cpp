/*
 * Tests a byte ring of fixed capacity, first on one thread and then shared between two. Write
 * stores the whole block or nothing, while Read hands out as much as there is and reports the
 * amount through its count argument. Known byte sequences go in and are compared on the way out,
 * so lost, repeated or swapped bytes show up. The threaded tests cover two buffers copied into
 * each other at once, and one writer working against one reader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "player/uCircleBuffer.h"

using namespace celdomo;

namespace {
// Counts up from the given byte, so Seq(8, 10) is 10 to 17; past 255 it goes on at 0.
std::vector<uint8_t> Seq(uint32_t n, uint8_t from = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}
}  // namespace

// All eight bytes can be used: no slot is given up to tell a full ring from an empty one.
TEST(CircleBuffer, FullAndEmptyOfEightBytes) {
    TCircleBuffer b(8);
    EXPECT_EQ(b.GetFreeSpace(), 8u);
    EXPECT_EQ(b.GetDataSize(), 0u);
    const auto data = Seq(9, 1);
    ASSERT_TRUE(b.Write(data.data(), 8));
    EXPECT_EQ(b.GetFreeSpace(), 0u);
    EXPECT_EQ(b.GetDataSize(), 8u);
    EXPECT_FALSE(b.Write(data.data(), 1));  // full
    std::vector<uint8_t> out(8);
    // Goes in as the number of bytes wanted and comes back as the number delivered.
    uint32_t count = 8;
    ASSERT_TRUE(b.Read(out.data(), count));
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(out, std::vector<uint8_t>(data.begin(), data.begin() + 8));
    EXPECT_EQ(b.GetFreeSpace(), 8u);
    EXPECT_FALSE(b.Write(data.data(), 9));  // more than fits: nothing stored
    EXPECT_EQ(b.GetDataSize(), 0u);
    // A length of zero counts as a failure for both Write and Read.
    EXPECT_FALSE(b.Write(data.data(), 0));
    count = 0;
    EXPECT_FALSE(b.Read(out.data(), count));
}

// Counted from the start of the ring, the first 7 bytes end at 7 and the read stops at 5. The next
// 6 bytes fill 7 to 9 and go on at 0 to 2, which leaves 8 stored. Later steps bring both positions
// together once with 10 bytes stored and once with none, so the positions alone cannot tell full
// from empty.
TEST(CircleBuffer, WrapsAroundKeepingOrder) {
    // Positions after each step of writes and reads of uneven sizes, across the wrap.
    struct Step {
        bool write;
        uint32_t count;
        uint32_t dataAfter;
    };
    TCircleBuffer b(10);
    uint8_t next = 0;    // next byte value to write
    uint8_t expect = 0;  // next byte value a read must give
    for (const Step& s : {Step{true, 7, 7}, Step{false, 5, 2}, Step{true, 6, 8}, Step{false, 3, 5},
                          Step{true, 5, 10}, Step{false, 10, 0}, Step{true, 10, 10},
                          Step{false, 4, 6}, Step{false, 6, 0}}) {
        if (s.write) {
            std::vector<uint8_t> d(s.count);
            for (auto& x : d) x = next++;
            ASSERT_TRUE(b.Write(d.data(), s.count));
        } else {
            std::vector<uint8_t> d(s.count);
            uint32_t count = s.count;
            ASSERT_TRUE(b.Read(d.data(), count));
            ASSERT_EQ(count, s.count);
            for (uint8_t x : d) EXPECT_EQ(x, expect++);
        }
        EXPECT_EQ(b.GetDataSize(), s.dataAfter);
        // Free space and stored data add up to the capacity after every step.
        EXPECT_EQ(b.GetFreeSpace(), 10 - s.dataAfter);
    }
}

TEST(CircleBuffer, ReadNeverReturnsMoreThanStored) {
    TCircleBuffer b(16);
    const auto data = Seq(5);
    ASSERT_TRUE(b.Write(data.data(), 5));
    std::vector<uint8_t> out(16);
    uint32_t count = 16;
    EXPECT_TRUE(b.Read(out.data(), count));
    EXPECT_EQ(count, 5u);
    // The ring is empty now: Read fails and sets the count to 0, so a caller relying on the count
    // alone takes nothing either.
    count = 4;
    EXPECT_FALSE(b.Read(out.data(), count));
    EXPECT_EQ(count, 0u);
}

TEST(CircleBuffer, AssignCopiesContentsAndPositions) {
    TCircleBuffer a(8), b(8);
    const auto data = Seq(8, 10);
    // Stores 10 to 15; reading four leaves 14 and 15, and the second write of 10 to 15 fills the
    // ring across its end. The copy must therefore give 14, 15, 10, 11, 12, 13, 14, 15.
    ASSERT_TRUE(a.Write(data.data(), 6));
    uint32_t count = 4;
    std::vector<uint8_t> out(8);
    ASSERT_TRUE(a.Read(out.data(), count));
    ASSERT_TRUE(a.Write(data.data(), 6));  // wraps; a is now full
    b.Assign(a);
    EXPECT_EQ(b.GetDataSize(), 8u);
    count = 8;
    ASSERT_TRUE(b.Read(out.data(), count));
    EXPECT_EQ(out, (std::vector<uint8_t>{14, 15, 10, 11, 12, 13, 14, 15}));
    a.Clear();
    EXPECT_EQ(a.GetFreeSpace(), 8u);
}

// Each copy involves both buffers. If each thread locked its own target first and then waited for
// the other buffer, neither could go on.
TEST(CircleBuffer, AssignBothWaysAtOnceDoesNotLockUp) {
    // Shared with the threads, so buffers still locked by a hung copy are never freed.
    struct TPair {
        TCircleBuffer A{64};
        TCircleBuffer B{64};
        std::atomic<int> Ready{0};
        std::atomic<int> Done{0};
    };
    auto pair = std::make_shared<TPair>();
    std::thread([pair] {
        // Spins until both threads have arrived, so that the two loops really overlap.
        for (++pair->Ready; pair->Ready.load() < 2;) {
        }
        for (int i = 0; i < 100000; ++i) pair->A.Assign(pair->B);
        ++pair->Done;
    }).detach();
    std::thread([pair] {
        for (++pair->Ready; pair->Ready.load() < 2;) {
        }
        for (int i = 0; i < 100000; ++i) pair->B.Assign(pair->A);
        ++pair->Done;
    }).detach();
    // The threads are detached and polled with a time limit because joining a hung one would block
    // the test program for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pair->Done.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pair->Done.load(), 2) << "the two copies locked each other out";
}

// Neither 333 nor 257 divides 1000, so blocks meet the end of the ring at changing places. Byte
// number k has the value k * 7 modulo 256, which repeats only after 256 bytes, so a short gap or
// swap is noticed.
TEST(CircleBuffer, OneWriterOneReaderKeepEveryByteInOrder) {
    TCircleBuffer b(1000);
    constexpr uint32_t kTotal = 200000;
    std::thread writer([&] {
        uint32_t sent = 0;
        std::vector<uint8_t> chunk(333);
        while (sent < kTotal) {
            // The last block is shorter: 600 * 333 = 199800, which leaves 200.
            const uint32_t n = std::min<uint32_t>(333, kTotal - sent);
            for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            // A refused write stored nothing, so sent stays put and the same block is built and
            // tried again.
            if (b.Write(chunk.data(), n)) {
                sent += n;
            } else {
                std::this_thread::yield();
            }
        }
    });
    uint32_t got = 0;
    // Collected in a flag and checked after the join: leaving the test early with the writer still
    // joinable would end the program through std::terminate.
    bool inOrder = true;
    std::vector<uint8_t> out(257);
    while (got < kTotal) {
        // Only this thread takes bytes out, so the amount seen here can grow but not shrink before
        // the Read.
        uint32_t count = std::min<uint32_t>(257, b.GetDataSize());
        if (count == 0 || !b.Read(out.data(), count)) {
            std::this_thread::yield();
            continue;
        }
        for (uint32_t i = 0; i < count; ++i) {
            inOrder = inOrder && out[i] == static_cast<uint8_t>((got + i) * 7);
        }
        got += count;
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(b.GetDataSize(), 0u);
}
