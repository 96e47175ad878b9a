// The objects' own lock, alone and under the server's objects: re-entry,
// threads taking it in turn, a thread that does not hold it cannot release
// it; and one range moved by two collections on two threads while a third
// reads and writes it, ending where some order of the calls puts it.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "com/ObjectLock.h"
#include "tests/support/ComTest.h"

namespace {

using namespace std::chrono_literals;

// A wait that would mean a deadlock ends the run instead of hanging it.
template <class T>
T Finish(std::future<T>& f)
{
    if (f.wait_for(120s) != std::future_status::ready) {
        std::fprintf(stderr, "a thread did not finish: deadlock\n");
        std::fflush(stderr);
        std::_Exit(3);
    }
    return f.get();
}

// How long a blocked thread is given to show that it is (wrongly) not blocked.
constexpr auto kBlockedFor = 200ms;

class ObjectLockTest : public ComTest {};

TEST_F(ObjectLockTest, ReentersOnItsThreadAndIsFreeAfterTheLastUnlock)
{
    ObjectLock lock;
    EXPECT_TRUE(lock.IsFree());
    lock.Lock();
    lock.Lock();
    lock.Lock();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsFree()) << "still held once";
    auto other = std::async(std::launch::async, [&] { lock.Lock(); return lock.Unlock(); });
    EXPECT_EQ(other.wait_for(kBlockedFor), std::future_status::timeout) << "another thread waits";
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(Finish(other));
    EXPECT_TRUE(lock.IsFree());
    EXPECT_FALSE(lock.Unlock()) << "nothing to release";
}

TEST_F(ObjectLockTest, ThreadsTakeItInTurn)
{
    // Holds long enough now and then that waiters go to sleep, not only spin.
    ObjectLock lock;
    const int kThreads = 4, kRounds = 20000;
    long counter = 0;  // guarded by the lock only
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::future<void>> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Lock();
                lock.Lock();  // re-entered while others wait
                if (inside.fetch_add(1) != 0) overlapped = true;
                ++counter;
                if (i % 1000 == 0) Sleep(1);
                inside.fetch_sub(1);
                lock.Unlock();
                lock.Unlock();
            }
        }));
    for (auto& t : threads) Finish(t);
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_TRUE(lock.IsFree());
}

// Through a server object's own lock: an unlock from a thread that does not
// hold it neither releases it nor lets a caller through.
TEST_F(ObjectLockTest, AThreadThatDoesNotHoldItCannotReleaseIt)
{
    ComPtr<IDovraRange> range = NewRange();
    CDovraRange* object = CDovraRange::FromInterface(range.Get());
    ASSERT_NE(object, nullptr);
    object->Lock();
    std::async(std::launch::async, [object] { object->Unlock(); }).get();
    auto caller = std::async(std::launch::async, [r = range.Get()] { return r->put_Start(7); });
    EXPECT_EQ(caller.wait_for(kBlockedFor), std::future_status::timeout) << "the lock is still held";
    object->Unlock();
    EXPECT_EQ(Finish(caller), S_OK);
    LONG start = 0;
    EXPECT_EQ(range->get_Start(&start), S_OK);
    EXPECT_EQ(start, 7);
}

// One range in two collections, each edited on its own thread, while a third
// thread writes its Length and reads it back through the accessors. Every
// edit is an insertion at 0 followed by the removal of what it inserted, so
// in any order of the calls Start moves up and back: it always reads between
// its first value and that plus the edits in flight, and ends where it began.
// A lost update (a pair written from a stale read) shows as a Start that
// drifts; a torn pair as a Length never written.
TEST_F(ObjectLockTest, ARangeInTwoCollectionsEditedOnTwoThreadsWhileAThirdUsesIt)
{
    const LONG kStart = 1000;
    const int kPairs = 100000;
    ComPtr<IDovraRange> range = NewRange();
    ASSERT_EQ(range->put_Start(kStart), S_OK);
    ASSERT_EQ(range->put_Length(1), S_OK);
    const std::wstring text(2000, L'x');
    ComPtr<IDovraRanges5> collections[2] = {NewRanges(), NewRanges()};
    for (auto& c : collections) {
        ASSERT_EQ(c->put_Text(B(text).Get()), S_OK);
        ASSERT_EQ(c->put_item(0, range.Get()), S_OK);
        // Other ranges around it, of this server and moved the same way.
        for (int i = 0; i < 3; ++i) {
            ComPtr<IDovraRange> more;
            ASSERT_EQ(c->AddRange(-1, more.Receive()), S_OK);
        }
    }

    std::atomic<bool> editing{true};
    std::vector<std::future<void>> editors;
    for (auto& c : collections)
        editors.push_back(std::async(std::launch::async, [c = c.Get()] {
            const Bstr unit = B(L"y");
            for (int i = 0; i < kPairs; ++i) {
                EXPECT_EQ(c->InsertString(0, unit.Get()), S_OK);
                EXPECT_EQ(c->RemoveString(0, 1), S_OK);
            }
        }));
    auto user = std::async(std::launch::async, [&] {
        int bad = 0;
        LONG written = 1;
        for (LONG i = 0; editing.load(); ++i) {
            written = 1 + i % 7;
            EXPECT_EQ(range->put_Length(written), S_OK);
            LONG start = 0, length = 0;
            range->get_Start(&start);
            range->get_Length(&length);
            if (start < kStart || start > kStart + 2 || length != written) ++bad;
        }
        return std::make_pair(bad, written);
    });
    for (auto& e : editors) Finish(e);
    editing = false;
    const auto [bad, lastLength] = Finish(user);
    EXPECT_EQ(bad, 0) << "reads no order of the calls gives";

    LONG start = 0, length = 0;
    EXPECT_EQ(range->get_Start(&start), S_OK);
    EXPECT_EQ(range->get_Length(&length), S_OK);
    EXPECT_EQ(start, kStart);
    EXPECT_EQ(length, lastLength);
    for (auto& c : collections) {
        ComPtr<IDovraRange> other;
        ASSERT_EQ(c->get_item(1, other.Receive()), S_OK);
        EXPECT_EQ(other->get_Start(&start), S_OK);
        EXPECT_EQ(start, 0);
        BSTR now = nullptr;
        ASSERT_EQ(c->get_Text(&now), S_OK);
        EXPECT_EQ(W(now), text);
        SysFreeString(now);
    }
}

}  // namespace
