// The accept loop's steps: slot test, timing counters, slot choice and the
// heavy-load path with real worker threads.
#include "server/listener/Listener.h"

#include <atomic>
#include <string>
#include <vector>

#include "listener_fixture.h"
#include "platform/threads/fake_clock.h"

namespace {

using vostrel::DispatchConnection;
using vostrel::IsSlotFree;
using vostrel::ListenerCounters;
using vostrel::RecordAccept;
using vostrel::SocketRing;
using vostrel::WorkerThreads;

// Workers that stay busy until released, and record the entry they were given.
plat::Event* gRelease = nullptr;
// Written by a worker thread and read by the test thread after a Join, so it is atomic.
std::atomic<void*> gLastArgument{nullptr};

// Sets gLastArgument, then blocks on gRelease for up to 60000 ms, so its slot stays taken until
// the test sets the event. gRelease must point at a live event before the thread starts.
uint32_t BusyWorker(void* arg) {
  gLastArgument = arg;
  gRelease->Wait(60000);
  return 0;
}

// Returns at once, so its slot counts as free as soon as the thread has ended.
uint32_t QuickWorker(void* arg) {
  gLastArgument = arg;
  return 0;
}

// Ends through plat::ExitThread with code 7 rather than by returning. This shows that any exit
// code other than the still-active one counts as ended.
uint32_t ExitingWorker(void*) { plat::ExitThread(7); }

// Polls the exit code every millisecond, with no time limit.
void WaitUntilEnded(const plat::Thread& t) {
  while (t.ExitCode() == plat::kStillActive) plat::Sleep(1);
}

// Covers the three cases IsSlotFree sees: an empty handle, a running thread and an ended one. For
// ended threads it also closes the handle.
TEST(IsSlotFreeTest, NullRunningAndFinishedThreads) {
  plat::Event release;
  gRelease = &release;
  plat::Thread none;
  EXPECT_TRUE(IsSlotFree(none));

  plat::Thread busy = plat::Thread::Start(BusyWorker, nullptr);
  ASSERT_TRUE(busy.IsValid());
  // A running worker is not free, and asking must not close its handle.
  EXPECT_FALSE(IsSlotFree(busy));
  EXPECT_TRUE(busy.IsValid());
  release.Set();
  busy.Join();
  EXPECT_TRUE(IsSlotFree(busy));
  EXPECT_FALSE(busy.IsValid()) << "a finished worker's handle is closed";

  plat::Thread exited = plat::Thread::Start(ExitingWorker, nullptr);
  // Waits for the exit first, so IsSlotFree sees an ended thread rather than a running one.
  WaitUntilEnded(exited);
  EXPECT_TRUE(IsSlotFree(exited)) << "any exit code but 259 means ended";
  EXPECT_FALSE(exited.IsValid());
  // Cleared so that no later test reaches this stack event after it is gone.
  gRelease = nullptr;
}

// The first accept has no earlier tick, so it counts as a 1 ms gap. The second, at 5101, adds a
// 101 ms gap: (1 + 101) / 2 = 51.
TEST(RecordAcceptTest, FirstConnectionAverageIsOneMillisecond) {
  ListenerCounters c;
  EXPECT_FALSE(RecordAccept(c, 5000));
  EXPECT_EQ(c.Accepted, 1u);
  EXPECT_DOUBLE_EQ(c.AverageMs, 1.0);
  EXPECT_EQ(c.PreviousTick, 5000u);
  EXPECT_FALSE(RecordAccept(c, 5101));
  EXPECT_DOUBLE_EQ(c.AverageMs, (1.0 + 101) / 2) << "the first gap counts as 1 ms";
}

// Accepts arrive at ticks 1010, 1020, … 6000. RecordAccept returns true on the 200th, 400th and
// 600th. The average is the first 1 ms plus 599 gaps of 10 ms, divided by 600.
TEST(RecordAcceptTest, EveryTwoHundredthConnectionIsDueForStatus) {
  ListenerCounters c;
  std::vector<uint32_t> due;
  for (uint32_t i = 1; i <= 600; ++i) {
    if (RecordAccept(c, 1000 + i * 10)) due.push_back(c.Accepted);
  }
  EXPECT_EQ(due, (std::vector<uint32_t>{200, 400, 600}));
  EXPECT_NEAR(c.AverageMs, (1.0 + 599 * 10.0) / 600, 1e-9);
}

// After 199 accepts at ticks 1001 to 1199, an accept in the same tick is still counted but leaves
// the average alone and reports nothing. A tick below the stored one (3) changes neither the
// average nor PreviousTick.
TEST(RecordAcceptTest, SameOrEarlierTickSkipsTimingAndStatus) {
  ListenerCounters c;
  for (uint32_t i = 1; i < 200; ++i) RecordAccept(c, 1000 + i);
  const double average = c.AverageMs;
  // The 200th arrives in the same tick as the 199th: no STATUS line.
  EXPECT_FALSE(RecordAccept(c, c.PreviousTick));
  EXPECT_EQ(c.Accepted, 200u);
  EXPECT_DOUBLE_EQ(c.AverageMs, average);
  // A wrapped counter freezes the figures until it passes the stored tick.
  EXPECT_FALSE(RecordAccept(c, 3));
  EXPECT_DOUBLE_EQ(c.AverageMs, average);
  EXPECT_EQ(c.PreviousTick, 1199u);
}

// Each dispatch test starts with empty worker slots and a cleared ring, and has an event that its
// BusyWorkers wait on.
class DispatchTest : public ListenerMachine {
 protected:
  void SetUp() override {
    ListenerMachine::SetUp();
    gRelease = &release_;
    vostrel::ClearListenerTables();
  }
  void TearDown() override {
    // The event is set before EndServerLeftovers joins the workers. Joining first would wait out
    // the 60 s timeout of each busy worker.
    release_.Set();
    EndServerLeftovers();
    gRelease = nullptr;
    ListenerMachine::TearDown();
  }
  // Puts a BusyWorker straight into each named slot, bypassing DispatchConnection, to fake a busy
  // server.
  void Occupy(std::initializer_list<int> slots) {
    for (int slot : slots) WorkerThreads[slot] = plat::Thread::Start(BusyWorker, nullptr);
  }
  plat::Event release_;
  plat::FakeClock clock_;  // the heavy-load pause passes at once
};

// Index 10 gives slot 0. Index 13 gives slot 3, which is busy, as is 4, so slot 5 is used. Index
// 90 gives slot 0 again, whose QuickWorker has ended.
TEST_F(DispatchTest, SlotIsRingIndexModTenThenUpwards) {
  ListenerCounters c;
  EXPECT_EQ(DispatchConnection(10, c, QuickWorker), 0);
  Occupy({3, 4});
  EXPECT_EQ(DispatchConnection(13, c, BusyWorker), 5);
  WaitUntilEnded(WorkerThreads[0]);
  EXPECT_EQ(DispatchConnection(90, c, QuickWorker), 0) << "an ended worker's slot is reused";
  // Each of these connections found a slot by counting upwards, so the heavy-load path never ran.
  EXPECT_EQ(c.HeavyLoads, 0);
}

// Index 27 gives slot 7. The worker is handed the address of ring entry 27, not the socket value
// 4242 stored there.
TEST_F(DispatchTest, WorkerGetsTheAddressOfItsRingEntry) {
  ListenerCounters c;
  SocketRing[27] = 4242;
  ASSERT_EQ(DispatchConnection(27, c, QuickWorker), 7);
  // Joined first, so the worker's store to gLastArgument has happened before it is read.
  WorkerThreads[7].Join();
  EXPECT_EQ(gLastArgument.load(), static_cast<void*>(&SocketRing[27]));
}

// Slots 7 to 9 busy, index ending in 7: no wrap to the free low slots, the
// heavy-load path serves it in slot 5.
TEST_F(DispatchTest, HeavyLoadRetriesSlotFiveOnly) {
  // Index 37 starts at slot 7. Slots 7, 8 and 9 are busy, and the search does not wrap to slot 0.
  // The heavy-load path pauses on the fake clock, logs the warning and puts the connection in slot
  // 5.
  ListenerCounters c;
  Occupy({7, 8, 9});
  const uint64_t slept = clock_.SleptMs();
  EXPECT_EQ(DispatchConnection(37, c, BusyWorker), 5);
  EXPECT_EQ(c.HeavyLoads, 1);
  EXPECT_GE(clock_.SleptMs() - slept, vostrel::kHeavyLoadPauseMs);
  EXPECT_FALSE(WorkerThreads[0].IsValid());
  EXPECT_NE(ReadLog().find("Heavy Server Load Warning!"), std::string::npos);
}

// Index 18 starts at slot 8. Slots 8 and 9 are busy, and the retry finds slot 5 busy as well, so
// DispatchConnection returns -1 and closes the ring's socket itself.
TEST_F(DispatchTest, ConnectionWithNoSlotEvenAfterRetryIsClosed) {
  ListenerCounters c;
  Occupy({5, 8, 9});
  SocketPair pair = MakeSocketPair();
  ASSERT_NE(pair.server, plat::net::kInvalidSocket);
  SocketRing[18] = pair.server;
  EXPECT_EQ(DispatchConnection(18, c, BusyWorker), -1);
  EXPECT_EQ(c.HeavyLoads, 1);
  // A second close fails, which shows the dispatcher already closed this socket.
  EXPECT_EQ(plat::net::CloseSocket(pair.server), plat::net::kSocketError) << "already closed";
  char buf[16];
  EXPECT_EQ(plat::net::Recv(pair.client, buf, sizeof buf, 0), 0)
      << "the client sees its connection closed";
  plat::net::CloseSocket(pair.client);
}

}  // namespace
