#include "parallel/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel/CpuBudget.h"
#include "tests/engine/Support.h"
#include "tests/parallel/Threads.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace zarvik {
namespace {

using std::int32_t;

// Far above the boundary between 32767 and 32768 that the tests probe, so cost alone never keeps
// such a job serial.
constexpr std::int64_t bigCost = std::int64_t(1) << 30;

class ParallelTest : public ::testing::Test {
protected:
  // With a budget of one processor the caller has no worker beside it, and a test that waits for
  // one could not succeed.
  static bool haveWorkers() { return cpuBudget() >= 2; }
};

// Body calls and abort polls in the order they happened.
struct Log {
  struct Event {
    bool abort;
    int32_t y0, y1;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Event> events;

  // The lock puts the events of all threads into one list, in which the calls of any single thread
  // keep their order. The test for a failing row relies on that.
  void add(bool abort, int32_t y0, int32_t y1) {
    std::lock_guard lock(mutex);
    events.push_back({abort, y0, y1, std::this_thread::get_id()});
  }
  // Reads the events without the lock, so it may be called only after the job has returned.
  std::vector<Event> calls() {
    std::vector<Event> out;
    for (const Event &e : events)
      if (!e.abort) out.push_back(e);
    return out;
  }
};

// A one-shot signal between threads.
class Flag {
public:
  void set() {
    {
      // Setting the value under the mutex closes the gap in which a waiter has seen false but is
      // not yet asleep, and would miss the notification.
      std::lock_guard lock(mutex);
      value = true;
    }
    changed.notify_all();
  }
  // Waits for set(); false only when a broken executor never lets it happen.
  bool wait() {
    std::unique_lock lock(mutex);
    // The value is tested before sleeping, so a set() that came first is not lost, and later waits
    // return at once.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return value; });
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  bool value = false;
};

// Holds the calling thread inside its body calls until a pool worker has
// finished one, so that a job is shown to run on the pool.
struct NeedsWorker {
  // The thread that builds the object counts as the caller, so build it on the thread that calls
  // parallelRows().
  std::thread::id caller = std::this_thread::get_id();
  Flag workerDone;
  std::atomic<bool> ranOnWorker{false};
  bool gaveUp = false; // touched by the caller only

  bool onCaller() const { return std::this_thread::get_id() == caller; }
  void enter() {
    // After one fruitless wait the caller stops waiting, so a job that never
    // reaches the pool fails quickly instead of stalling every row.
    if (onCaller() && !gaveUp && !workerDone.wait()) gaveUp = true;
  }
  // Call this after the body's work. A worker records itself before it signals, so the flag is
  // already true when the caller wakes; the caller's own calls prove nothing and are ignored.
  void leave() {
    if (onCaller()) return;
    ranOnWorker = true;
    workerDone.set();
  }
};

// Returns how often each row was visited, all ones for a correct run. The counters are atomic so
// that a row given to two threads shows up as 2 and not as a data race; they are then copied into
// plain ints that can be compared.
std::vector<int> countRows(int32_t rows, std::int64_t cost) {
  std::vector<std::atomic<int>> counts(static_cast<std::size_t>(rows));
  parallelRows(rows, cost, {}, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      counts[std::size_t(y)].fetch_add(1);
  });
  std::vector<int> out;
  for (auto &c : counts)
    out.push_back(c.load());
  return out;
}

// Abort and body both set the flag, so zero or negative row counts must neither poll nor run.
TEST_F(ParallelTest, NoRowsCallsNothing) {
  bool called = false;
  parallelRows(
      0, bigCost, [&] { return called = true; }, [&](int32_t, int32_t) { called = true; });
  parallelRows(
      -5, bigCost, [&] { return called = true; }, [&](int32_t, int32_t) { called = true; });
  EXPECT_FALSE(called);
}

TEST_F(ParallelTest, SerialRunsPollBeforeEveryRowInOrder) {
  struct Case {
    const char *name;
    int32_t rows;
    std::int64_t cost;
    unsigned cap;
  } cases[] = {
      {"cost at the threshold", 100, 32767, 0},
      {"single row", 1, bigCost, 0},
      {"cap of one thread", 100, bigCost, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const test::ThreadCap capped(c.cap);
    Log log;
    parallelRows(
        c.rows, c.cost,
        [&] {
          log.add(true, 0, 0);
          return false;
        },
        [&](int32_t y0, int32_t y1) { log.add(false, y0, y1); });
    // Each row leaves two events, its poll and then its call, so row 3 owns events 6 and 7. The
    // size is asserted first because the loop indexes by row.
    ASSERT_EQ(log.events.size(), std::size_t(2 * c.rows));
    for (int32_t y = 0; y < c.rows; ++y) {
      const Log::Event &poll = log.events[std::size_t(2 * y)];
      const Log::Event &call = log.events[std::size_t(2 * y + 1)];
      EXPECT_TRUE(poll.abort);
      EXPECT_FALSE(call.abort);
      EXPECT_EQ(call.y0, y);
      EXPECT_EQ(call.y1, y + 1);
      EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
  }
}

TEST_F(ParallelTest, ChunksAreATwelfthOfAThreadShare) {
  struct Case {
    int32_t rows;
    std::int64_t cost;
    unsigned cap;
  } cases[] = {
      {1080, 100, 8},   // 11-row chunks with eight threads
      {50, 100, 8},     // 1-row chunks
      {1080, 32768, 0}, // just above the serial threshold
      {100003, 100, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows);
    const test::ThreadCap capped(c.cap);
    // Read while the cap is in force, since the expected chunk size follows from the number of
    // threads the job may use.
    const unsigned t = renderThreads();
    // With t = 8, 1080 / 96 gives 11, while 50 / 96 gives 0 and is lifted to 1; with t = 3, 100003
    // / 36 gives 2777. Below two threads the job is serial and goes row by row.
    const int32_t chunk = t < 2 ? 1 : std::max<int32_t>(1, c.rows / int32_t(12 * t));
    Log log;
    parallelRows(c.rows, c.cost, {}, [&](int32_t y0, int32_t y1) { log.add(false, y0, y1); });
    std::vector<Log::Event> calls = log.calls();
    // Threads log their chunks in whatever order they run, so sort by first row before checking
    // that the chunks join without gap or overlap.
    std::sort(calls.begin(), calls.end(), [](auto &a, auto &b) { return a.y0 < b.y0; });
    ASSERT_FALSE(calls.empty());
    int32_t expectStart = 0;
    for (const Log::Event &e : calls) {
      EXPECT_EQ(e.y0, expectStart);
      // Only the last chunk may be shorter: 1080 rows in chunks of 11 make 98 full ones and a rest
      // of 2.
      EXPECT_EQ(e.y1, std::min(e.y0 + chunk, c.rows));
      expectStart = e.y1;
    }
    EXPECT_EQ(expectStart, c.rows);
  }
}

TEST_F(ParallelTest, EveryItemProcessedExactlyOnce) {
  const int32_t rowCounts[] = {2, 7, 1000, 100003};
  const unsigned caps[] = {0, 2, 3, 64};
  for (unsigned cap : caps)
    for (int32_t rows : rowCounts) {
      SCOPED_TRACE(testing::Message() << "cap " << cap << ", rows " << rows);
      const test::ThreadCap capped(cap);
      const std::vector<int> counts = countRows(rows, bigCost);
      // Counting the ones finds both faults, as a missed row holds 0 and a repeated one 2 or more.
      EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), rows);
    }
}

TEST_F(ParallelTest, CapBoundsWorkersAndLiftsCostThreshold) {
  if (!haveWorkers()) GTEST_SKIP() << "needs worker threads";
  const test::ThreadCap capped(4);
  NeedsWorker needs;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  // A cheap 20-row job: without a cap it would stay serial.
  parallelRows(20, 100, {}, [&](int32_t, int32_t) {
    needs.enter();
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    // Rows long enough for every idle worker to try joining.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    needs.leave();
  });
  // Without this check, a job run by the caller alone would satisfy the bound below.
  EXPECT_TRUE(needs.ranOnWorker);
  EXPECT_LE(threads.size(), 4u); // the caller and at most three workers
}

TEST_F(ParallelTest, FailingRowIsRethrownAndItsThreadStops) {
  struct Case {
    const char *name;
    std::int64_t cost;
  } cases[] = {{"serial", 100}, {"pooled", bigCost}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    std::string message;
    try {
      parallelRows(1000, c.cost, {}, [&](int32_t y0, int32_t y1) {
        // Logged before the throw, so that the failing call itself is on record.
        log.add(false, y0, y1);
        for (int32_t y = y0; y < y1; ++y)
          if (y == 437) throw std::runtime_error("row 437");
      });
    } catch (const std::runtime_error &e) {
      message = e.what();
    }
    EXPECT_EQ(message, "row 437");
    const std::vector<Log::Event> calls = log.calls();
    const auto failed =
        std::find_if(calls.begin(), calls.end(), [](auto &e) { return e.y0 <= 437 && 437 < e.y1; });
    ASSERT_NE(failed, calls.end());
    // Any later entry with the same thread would mean that it took more rows after its body had
    // thrown. Other threads may still appear, as they can be busy with rows of their own.
    for (auto later = failed + 1; later != calls.end(); ++later)
      EXPECT_NE(later->thread, failed->thread) << "rows from " << later->y0;
  }
}

TEST_F(ParallelTest, CallerExceptionBeatsWorkerException) {
  if (!haveWorkers()) GTEST_SKIP() << "needs worker threads";
  const std::thread::id caller = std::this_thread::get_id();
  Flag callerInside, workerThrowing;
  std::string message;
  try {
    parallelRows(100, bigCost, {}, [&](int32_t, int32_t) {
      if (std::this_thread::get_id() == caller) {
        callerInside.set();
        // The caller throws only when a worker is about to throw too, so one job holds both
        // failures. Which happens first is left open; the caller's must win either way.
        workerThrowing.wait();
        throw std::runtime_error("caller");
      }
      // Waiting for the caller keeps a worker from stopping the job before
      // the caller has claimed its first rows.
      callerInside.wait();
      workerThrowing.set();
      throw std::runtime_error("worker");
    });
  } catch (const std::runtime_error &e) {
    message = e.what();
  }
  EXPECT_EQ(message, "caller");
}

TEST_F(ParallelTest, AbortOnFirstPollCancelsBeforeCallerWorks) {
  struct Case {
    const char *name;
    std::int64_t cost;
  } cases[] = {{"serial", 100}, {"pooled", bigCost}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    EXPECT_THROW(parallelRows(
                     1000, c.cost,
                     [&] {
                       log.add(true, 0, 0);
                       return true;
                     },
                     [&](int32_t y0, int32_t y1) { log.add(false, y0, y1); }),
                 Cancelled);
    // Workers may have claimed rows before the caller's first poll; the
    // caller itself polls once and runs nothing.
    std::size_t polls = 0;
    for (const Log::Event &e : log.events) {
      const bool onCaller = e.thread == std::this_thread::get_id();
      // One comparison covers both rules: a poll must come from the caller, and rows must come
      // from some other thread. In the serial case this leaves the single poll as the only event
      // allowed.
      EXPECT_EQ(onCaller, e.abort) << (e.abort ? "poll" : "rows") << " at " << e.y0;
      polls += e.abort;
    }
    EXPECT_EQ(polls, 1u);
  }
}

// Workers that joined a job may still be inside rows they claimed when the
// caller runs out of rows, stops on an exception or is cancelled: the call
// returns only after every row it started is done, whichever way it ends.
TEST_F(ParallelTest, ReturnsOnlyWhenEveryStartedRowIsDone) {
  if (!haveWorkers()) GTEST_SKIP() << "needs worker threads";
  enum class End { rowsRunOut, callerThrows, aborted };
  struct Case {
    const char *name;
    End end;
  } cases[] = {{"rows run out", End::rowsRunOut},
               {"caller throws", End::callerThrows},
               {"aborted", End::aborted}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::thread::id caller = std::this_thread::get_id();
    NeedsWorker needs;
    std::atomic<bool> returned{false};
    std::atomic<int> lateRows{0}, rowsStarted{0}, rowsDone{0};
    std::atomic<int> polls{0};
    const Abort abort = [&] { return c.end == End::aborted && ++polls > 3; };
    try {
      parallelRows(400, bigCost, abort, [&](int32_t y0, int32_t y1) {
        rowsStarted += y1 - y0;
        if (std::this_thread::get_id() == caller) {
          needs.enter(); // a worker is under way before the caller ends the job
          if (c.end == End::callerThrows) throw std::runtime_error("caller");
        } else {
          // Slow rows on the workers, so that they are still inside when the
          // caller stops claiming.
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
          needs.leave();
        }
        if (returned) ++lateRows;
        rowsDone += y1 - y0;
      });
    } catch (const std::runtime_error &) {
    } catch (const Cancelled &) {
    }
    returned = true;
    const int started = rowsStarted, done = rowsDone;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(needs.ranOnWorker);
    EXPECT_EQ(lateRows, 0);
    EXPECT_EQ(rowsStarted, started) << "rows started after the call returned";
    // Every row started was finished before the return, except those of the
    // caller's failing chunk.
    const int chunk = std::max(1, 400 / int(12 * renderThreads()));
    EXPECT_EQ(done, started - (c.end == End::callerThrows ? chunk : 0));
  }
}

// Idle workers may take every row of a small job before its caller first
// polls; the caller still polls once and reports the abort.
TEST_F(ParallelTest, AbortReportedWhenWorkersTookEveryRow) {
  if (!haveWorkers()) GTEST_SKIP() << "needs worker threads";
  int missed = 0;
  for (int i = 0; i < 20000; ++i) {
    try {
      parallelRows(
          2, bigCost, [] { return true; }, [](int32_t, int32_t) {});
      ++missed;
    } catch (const Cancelled &) {
    }
  }
  EXPECT_EQ(missed, 0);
}

TEST_F(ParallelTest, WorkersNeverPollAbort) {
  const std::thread::id caller = std::this_thread::get_id();
  // Polls from other threads are counted here and judged on the test's own thread after the job.
  std::atomic<int> foreignPolls{0};
  std::vector<std::atomic<int>> counts(5000);
  parallelRows(
      5000, bigCost,
      [&] {
        if (std::this_thread::get_id() != caller) ++foreignPolls;
        return false;
      },
      [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y)
          ++counts[std::size_t(y)];
      });
  EXPECT_EQ(foreignPolls, 0);
  EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](auto &n) { return n == 1; }));
}

TEST_F(ParallelTest, PoolIsRebuiltAfterStop) {
  if (!haveWorkers()) GTEST_SKIP() << "needs worker threads";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    NeedsWorker needs;
    std::vector<std::atomic<int>> counts(300);
    parallelRows(300, bigCost, {}, [&](int32_t y0, int32_t y1) {
      needs.enter();
      for (int32_t y = y0; y < y1; ++y)
        ++counts[std::size_t(y)];
      needs.leave();
    });
    EXPECT_TRUE(needs.ranOnWorker);
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](auto &n) { return n == 1; }));
    stopRenderThreads();
  }
}

#if defined(__linux__)
TEST_F(ParallelTest, WorkersStartOnlyAsTheAllowedProcessorsNeed) {
  if (!haveWorkers()) GTEST_SKIP() << "needs worker threads";
  stopRenderThreads();
  const std::size_t before = test::threadsBefore();
  const unsigned all = renderThreads();
  {
    const test::ThreadCap capped(2);
    const std::vector<int> counts = countRows(1000, bigCost);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), 1000);
    EXPECT_EQ(test::processThreads(), before + 1); // one worker beside the caller
  }
  {
    const test::Pinned one(1);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(renderThreads(), 1u);
    const std::vector<int> counts = countRows(1000, bigCost);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), 1000);
    EXPECT_EQ(test::processThreads(), before + 1); // none started, the one worker idles
  }
  // The mask is read again for the next job.
  EXPECT_EQ(renderThreads(), all);
  const std::vector<int> counts = countRows(1000, bigCost);
  EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), 1000);
  EXPECT_EQ(test::processThreads(), before + all - 1);
  stopRenderThreads();
  EXPECT_EQ(test::processThreads(), before);
}
#endif

// Callers on several threads, optionally with the pool stopped under them.
void runConcurrentCallers(bool stopMeanwhile) {
  constexpr int callers = 8;
  constexpr int jobsEach = 25;
  std::atomic<int> wrong{0};
  // Set to the full number before any thread starts, so the stopping loop cannot see zero too
  // early.
  std::atomic<int> running{callers};
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < jobsEach; ++j) {
        // Gives 13 different sizes, from 50 to 50 + 97 * 12 = 1214 rows, so that jobs of unequal
        // length overlap.
        const auto rows = int32_t(50 + 97 * ((i * jobsEach + j) % 13));
        const std::vector<int> counts = countRows(rows, bigCost);
        if (std::count(counts.begin(), counts.end(), 1) != rows) ++wrong;
      }
      --running;
    });
  if (stopMeanwhile)
    while (running > 0) {
      // Stops the pool again and again while jobs are under way, until each caller has counted
      // itself out. A job must still visit every row once.
      stopRenderThreads();
      std::this_thread::yield();
    }
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(ParallelTest, ManyCallersAtOnce) { runConcurrentCallers(false); }

// Threads held inside body calls until released.
class Room {
public:
  void enter() {
    std::unique_lock lock(mutex);
    ++inside;
    // Bodies waiting for the release and a thread in waitFor() sleep on the same condition
    // variable. Waking only one could pick a body and leave the counting thread asleep.
    changed.notify_all();
    // This wait has no time limit, so a test must reach release() before it joins its threads.
    // Once open, the room stays open and later calls pass straight through.
    changed.wait(lock, [&] { return open; });
  }
  // Waits until n calls are inside; false only when that never happens.
  bool waitFor(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= n; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  // Never goes down, so it counts the calls that have entered and not those still inside.
  int inside = 0;
  bool open = false;
};

TEST_F(ParallelTest, IdleWorkersSpreadOverQueuedJobs) {
  const int workers = int(renderThreads()) - 1;
  if (workers < 2) GTEST_SKIP() << "needs two worker threads";

  // Occupy every worker with one row each of a job that then runs dry.
  Room busy;
  // The job needs a thread of its own, because its caller is held in the room as well. With 3
  // workers there are 4 rows and 4 threads; 4 / 48 rounds to 0, so chunks are one row each and
  // everybody holds exactly one.
  std::thread occupier([&] {
    parallelRows(workers + 1, bigCost, {}, [&](std::int32_t, std::int32_t) { busy.enter(); });
  });
  ASSERT_TRUE(busy.waitFor(workers + 1));

  // Queue two jobs while no worker is free.
  Room held;
  struct Joined {
    std::thread::id caller;
    std::mutex mutex;
    std::set<std::thread::id> workers;
  } joined[2];
  std::vector<std::thread> callers;
  for (Joined &each : joined)
    callers.emplace_back([&held, &job = each] {
      // Written before the job starts, so the body can read it without the lock.
      job.caller = std::this_thread::get_id();
      parallelRows(1000, bigCost, {}, [&](std::int32_t, std::int32_t) {
        // The caller always works on its own job, so only the workers are recorded.
        if (std::this_thread::get_id() != job.caller) {
          std::lock_guard lock(job.mutex);
          job.workers.insert(std::this_thread::get_id());
        }
        held.enter();
      });
    });
  // The outcome is kept and asserted after the joins. Leaving the test here would destroy threads
  // that are still joinable, which ends the process.
  const bool callersInside = held.waitFor(2);

  // Freed at once, the workers choose between the two queued jobs. Counted
  // before the release, after which they roam to whatever job stays open.
  busy.release();
  // Two callers and every worker: with 3 workers, 5 calls must be inside.
  const bool workersInside = held.waitFor(2 + workers);
  int counts[2];
  for (int i = 0; i < 2; ++i) {
    std::lock_guard lock(joined[i].mutex);
    counts[i] = int(joined[i].workers.size());
  }
  held.release();
  occupier.join();
  for (std::thread &t : callers)
    t.join();

  ASSERT_TRUE(callersInside && workersInside);
  // Each worker is held by the one job it chose, so the two sets add up to all workers; 3 of them
  // must split into 2 and 1.
  EXPECT_EQ(counts[0] + counts[1], workers);
  EXPECT_LE(std::abs(counts[0] - counts[1]), 1) << counts[0] << " and " << counts[1];
}

TEST_F(ParallelTest, StopWhileJobsRun) {
  runConcurrentCallers(true);
  // Once the stopping is over, the pool must still serve an ordinary job completely.
  EXPECT_EQ(countRows(1000, bigCost), std::vector<int>(1000, 1));
}

TEST_F(ParallelTest, WorkersUseTheCallersRoundingMode) {
  if (!haveWorkers()) GTEST_SKIP() << "needs worker threads";
  volatile float num = 1, den = 3;
  const float nearest = num / den;
  ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
  const float downward = num / den;
  NeedsWorker needs;
  std::vector<float> results(400);
  std::vector<char> onWorker(400);
  parallelRows(400, bigCost, {}, [&](int32_t y0, int32_t y1) {
    needs.enter();
    for (int32_t y = y0; y < y1; ++y) {
      results[std::size_t(y)] = num / den;
      onWorker[std::size_t(y)] = !needs.onCaller();
    }
    needs.leave();
  });
  std::fesetround(FE_TONEAREST);
  ASSERT_NE(downward, nearest);
  EXPECT_TRUE(needs.ranOnWorker);
  for (std::size_t y = 0; y < results.size(); ++y)
    EXPECT_EQ(results[y], downward) << "row " << y << (onWorker[y] ? " on a worker" : "");
}

#if defined(__SSE2__) || defined(_M_X64)
// Flush-to-zero and denormals-are-zero live only in the SSE control register.
TEST_F(ParallelTest, WorkersUseTheCallersSseControl) {
  if (!haveWorkers()) GTEST_SKIP() << "needs worker threads";
  volatile double tiny = 1e-310, one = 1; // a denormal, and a factor
  const unsigned before = _mm_getcsr();
  _mm_setcsr(before | 0x8040u); // flush to zero, denormals are zero
  NeedsWorker needs;
  std::vector<double> results(400, -1);
  std::vector<unsigned> controls(400);
  parallelRows(400, bigCost, {}, [&](int32_t y0, int32_t y1) {
    needs.enter();
    for (int32_t y = y0; y < y1; ++y) {
      results[std::size_t(y)] = tiny * one;
      controls[std::size_t(y)] = _mm_getcsr() & 0xffc0u; // without the flags
    }
    needs.leave();
  });
  _mm_setcsr(before);
  EXPECT_TRUE(needs.ranOnWorker);
  for (std::size_t y = 0; y < results.size(); ++y) {
    EXPECT_EQ(results[y], 0.0) << "row " << y;
    EXPECT_EQ(controls[y], (before | 0x8040u) & 0xffc0u) << "row " << y;
  }
}
#endif

} // namespace
} // namespace zarvik
