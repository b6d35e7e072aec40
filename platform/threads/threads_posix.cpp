// Threads over detached pthreads, the replaceable clock (ticks and sleeps),
// the local time stamp text and the immediate process exit.
#include "platform/threads/threads.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/faults/faults.h"
#include "platform/memory/recycled_blocks.h"

namespace plat {
namespace detail {

// Shared by the handle(s) and the running thread, so either may go first.
struct ThreadState {
  ThreadProc proc = nullptr;
  void* arg = nullptr;
  std::mutex m;
  std::condition_variable ended;
  bool done = false;
  uint32_t exitCode = kStillActive;
  uint32_t joiners = 0;  // threads in Join: the end wakes them only then
  // The running thread's own reference, set by Start and taken over by the
  // thread as it begins.
  std::shared_ptr<ThreadState> self;
};

}  // namespace detail

namespace {

using detail::ThreadState;

// The calling thread's exit code as far as known: proc's result, or the
// code given to ExitThread just before it unwinds.
thread_local uint32_t t_exitCode = 0;

// Records the exit code when the trampoline's frame goes, whether by return
// or by the forced unwind of pthread_exit (the thread's destructors have
// run by then, as on a thread that ends).
class EndGuard {
 public:
  explicit EndGuard(std::shared_ptr<ThreadState> s) : state_(std::move(s)) {}
  ~EndGuard() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->exitCode = t_exitCode;
    state_->done = true;
    if (state_->joiners != 0) state_->ended.notify_all();
  }
  EndGuard(const EndGuard&) = delete;
  EndGuard& operator=(const EndGuard&) = delete;

 private:
  std::shared_ptr<ThreadState> state_;
};

void* Trampoline(void* raw) {
  // Take over the reference that Start left for us.
  std::shared_ptr<ThreadState> state = std::move(static_cast<ThreadState*>(raw)->self);
  // No catch here: pthread_exit's forced unwind must pass through.
  EndGuard guard(state);
  t_exitCode = 0;
  t_exitCode = state->proc(state->arg);
  return nullptr;
}

// A thread's state is made by the starting thread and usually let go by
// the thread itself as it ends.
RecycledBlocks& StateBlocks() {
  static auto* blocks = new RecycledBlocks(256, 64);  // outlives every thread
  return *blocks;
}

uint32_t RealTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps like the 32-bit tick counter
}

void RealSleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();  // Sleep(0) gives up the rest of the time slice
    return;
  }
  timespec req{};
  req.tv_sec = static_cast<time_t>(ms / 1000u);
  req.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// 0: the system's default stack size (SetThreadStackSize).
std::atomic<std::size_t> g_stackSize{0};

std::atomic<uint32_t (*)()> g_tickCount{&RealTickCount};
std::atomic<void (*)(uint32_t)> g_sleep{&RealSleep};

}  // namespace

void SetThreadStackSize(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' larger frames keep the default.
  (void)bytes;
#else
  g_stackSize.store(bytes);
#endif
}

Thread Thread::Start(ThreadProc proc, void* arg) {
  Thread t;
  if (proc == nullptr || ShouldFail(FaultPoint::ThreadStart)) return t;
  auto state = std::allocate_shared<ThreadState>(RecyclingAllocator<ThreadState, &StateBlocks>());
  state->proc = proc;
  state->arg = arg;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return t;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const std::size_t stackSize = g_stackSize.load();
  if (stackSize != 0) pthread_attr_setstacksize(&attr, stackSize);
  state->self = state;
  pthread_t id;
  int rc = pthread_create(&id, &attr, &Trampoline, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    state->self.reset();
    return t;
  }
  t.state_ = std::move(state);
  return t;
}

uint32_t Thread::ExitCode() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->done ? state_->exitCode : kStillActive;
}

void Thread::Join() const {
  if (!state_) return;
  std::unique_lock<std::mutex> lock(state_->m);
  ++state_->joiners;
  state_->ended.wait(lock, [this] { return state_->done; });
  --state_->joiners;
}

void ExitThread(uint32_t code) {
  t_exitCode = code;
  // pthread_exit unwinds the stack (destructors run) through EndGuard,
  // which publishes the code.
  pthread_exit(nullptr);
}

void SetClock(const Clock& clock) {
  g_tickCount.store(clock.tickCount ? clock.tickCount : &RealTickCount);
  g_sleep.store(clock.sleep ? clock.sleep : &RealSleep);
}

void ResetClock() {
  g_tickCount.store(&RealTickCount);
  g_sleep.store(&RealSleep);
}

void Sleep(uint32_t ms) { g_sleep.load()(ms); }

uint32_t GetTickCount() { return g_tickCount.load()(); }

std::size_t LocalDateTimeText(char* out, std::size_t size) {
  // The text changes once a second and callers may ask many times a
  // second: the last one is kept, so localtime_r and the formatting run
  // once a second instead of every time.
  static std::mutex cacheLock;
  static time_t cachedSecond = -1;
  static char cached[80];  // room for any int the fields could hold
  static std::size_t cachedLength = 0;
  if (out == nullptr || size == 0) return 0;
  const time_t now = time(nullptr);
  std::lock_guard<std::mutex> hold(cacheLock);
  if (now != cachedSecond) {
    tm local{};
    if (localtime_r(&now, &local) == nullptr) {
      out[0] = '\0';
      return 0;
    }
    const int n = std::snprintf(cached, sizeof cached, "%02d/%02d/%04d %02d:%02d:%02d",
                                local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                                local.tm_hour, local.tm_min, local.tm_sec);
    cachedLength = n > 0 ? static_cast<std::size_t>(n) : 0;
    cachedSecond = now;
  }
  const std::size_t length = cachedLength < size ? cachedLength : size - 1;
  std::memcpy(out, cached, length);
  out[length] = '\0';
  return length;
}

std::string LocalDateTimeText() {
  char text[80];
  const std::size_t length = LocalDateTimeText(text, sizeof text);
  return std::string(text, length);
}

namespace {
std::atomic<ExitHook> g_exitHook{nullptr};
}  // namespace

void SetExitHookForTest(ExitHook hook) { g_exitHook = hook; }

void ExitProcess(int code) {
  if (ExitHook hook = g_exitHook.load()) hook(code);
  _exit(code);
}

}  // namespace plat
