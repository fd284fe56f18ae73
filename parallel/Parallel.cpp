// Row-parallel executor: one process-wide pool of worker threads shared by
// every render. The calling thread always drains its own job, so a job
// completes even when every worker is busy elsewhere or none exists. Threads
// claim small chunks of rows through atomic counters, first from a run of
// chunks of their own and then from the others' runs, so a thread that gets
// no processor for a while leaves the rows it has not claimed to the others. A
// job wakes only the workers it has chunks for, and idle workers poll briefly
// for the next job of a render before they sleep.
#include "parallel/Parallel.h"

#include "parallel/CpuBudget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel/FloatState.h"

#if defined(__APPLE__)
#include <pthread.h>
#include <sys/qos.h>
#endif

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#define ZARVIK_PAUSE() _mm_pause()
#elif defined(__aarch64__) || defined(__arm__)
#define ZARVIK_PAUSE() __asm__ __volatile__("yield")
#else
#define ZARVIK_PAUSE() ((void)0)
#endif

namespace zarvik {
namespace {

using Body = std::function<void(std::int32_t, std::int32_t)>;

// Jobs cheaper than this many pixels stay on the calling thread unless a
// thread cap is set.
constexpr std::int64_t serialCost = 32767;

std::atomic<unsigned> threadCap{0};

// Chunks run by pool workers since the process started; read by tests only.
std::atomic<std::uint64_t> workerChunkCount{0};

// How long an idle worker, or a caller waiting for its job's last chunks,
// polls before it sleeps. A render is a chain of jobs with mostly 2 to 20 us
// of serial work between them, so a worker that polls this long usually
// finds the next job without a sleep and a wake-up; every worker polls, so a
// short bound keeps the processor time they spend on it small, and gives the
// processor back soon on a busy machine.
constexpr std::chrono::microseconds idleSpin{20};
constexpr std::chrono::microseconds tailSpin{20};

// Workers one queued job, or one worker that joins it, wakes at once; each
// woken worker wakes more while the job wants them, so the wake-ups spread
// over the threads instead of queueing on the caller.
constexpr int wakeFanOut = 2;

// Polls ready() with a pause between polls until it holds or the bound
// passes; returns its last answer.
template <class Ready> bool spinUntil(std::chrono::microseconds bound, Ready ready) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      ZARVIK_PAUSE();
    }
    if (std::chrono::steady_clock::now() >= end) return ready();
  }
}

// One parallelRows call that uses the pool. Shared by the caller and the
// workers that joined it, so that a worker which lost its processor after its
// last chunk never holds the caller back: the caller waits only for the items
// that were claimed, and the job stays in use until the last worker has left.
// Jobs are kept by the pool and used again, so a call allocates nothing once
// the pool has as many as are in use at once.
struct Job {
  // Called only for claimed items, and the caller returns only once every
  // claimed item is done, so the caller's function outlives every call.
  const Body *body = nullptr;
  std::int32_t rows = 0;
  std::int32_t chunk = 1;
  std::int32_t workerLimit = 0;
  std::int32_t active = 0; // workers in the job; guarded by the pool mutex
  std::int32_t users = 0;  // the caller and its workers; guarded by the pool mutex
  std::atomic<bool> stopped{false};
  std::atomic<bool> cancelled{false};
  // The chunks (of chunk items each, the last one shorter) fall into one run
  // of consecutive chunks per thread. Each thread takes the chunks of its
  // own run first, so that in a render's chain of jobs a thread mostly meets
  // the rows it touched in the job before, still in its caches; then it takes
  // the chunks left in the other runs, so the runs of threads that get no
  // processor are done by the others.
  std::int32_t chunks = 1;
  std::int32_t runs = 1;
  struct alignas(64) Run {
    // Chunks of the run claimed so far, on a cache line of its own; 64-bit
    // so that claims past the end cannot wrap into the valid range.
    std::atomic<std::int64_t> next{0};
  };
  Run run[64];
  std::atomic<bool> exhausted{false}; // every run has been claimed to its end
  std::int32_t runBegin(std::int32_t r) const {
    return std::int32_t(std::int64_t(chunks) * r / runs);
  }
  // Items whose body call has returned or thrown, and the items claimed in
  // all, known once the caller has closed the job (-1 before).
  alignas(64) std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> claimed{-1};
  alignas(64) std::mutex mutex; // guards error; finished is used with it
  std::condition_variable finished;
  std::exception_ptr error; // the first exception of a worker's body call
  FloatState state;         // the caller's, installed by each worker

  // Sets the job up for a new call; nothing else uses it meanwhile.
  void start(const Body &f, std::int32_t n, std::int32_t c, std::int32_t limit, std::int32_t r) {
    body = &f;
    rows = n;
    chunk = c;
    workerLimit = limit;
    active = 0;
    chunks = (rows - 1) / chunk + 1;
    runs = r;
    for (std::int32_t i = 0; i < runs; ++i)
      run[i].next.store(0, std::memory_order_relaxed);
    stopped.store(false, std::memory_order_relaxed);
    cancelled.store(false, std::memory_order_relaxed);
    exhausted.store(false, std::memory_order_relaxed);
    done.store(0, std::memory_order_relaxed);
    claimed.store(-1, std::memory_order_relaxed);
    error = nullptr;
    state = captureFloatState();
  }
};

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::thread> workers;
  std::vector<Job *> queue;               // open jobs, in the order they were queued
  std::vector<std::unique_ptr<Job>> jobs; // every job the pool has made
  std::vector<Job *> spare;               // those not in use
  bool stop = false;
  bool startFailed = false;    // a worker could not be started; no more are tried
  int asleep = 0;              // workers waiting on wake; guarded by the mutex
  int woken = 0;               // wake-ups sent and not yet taken up; guarded by the mutex
  std::atomic<int> polling{0}; // idle workers polling for a job
  std::atomic<std::uint64_t> generation{0}; // bumped when a job is queued or stop is set
  // Whether a job's caller or worker holds the mutex (a hint; see lockPool).
  std::atomic<bool> held{false};
};

// The pool mutex is held only for a scan of the queue, and a thread that
// sleeps on a held mutex pays a sleep and a wake-up far longer than that: a
// caller or worker first waits a little for the hint to say it is free.
constexpr int lockPolls = 200;

void lockPool(Pool &pool, std::unique_lock<std::mutex> &lock) {
  // The thread that turns the hint from free to held is the one that locks;
  // the others keep polling rather than sleeping on the mutex together.
  for (int i = 0; i < lockPolls; ++i) {
    if (!pool.held.load(std::memory_order_relaxed) &&
        !pool.held.exchange(true, std::memory_order_relaxed)) {
      lock.lock();
      return;
    }
    ZARVIK_PAUSE();
  }
  lock.lock();
  pool.held.store(true, std::memory_order_relaxed);
}

void unlockPool(Pool &pool, std::unique_lock<std::mutex> &lock) {
  pool.held.store(false, std::memory_order_relaxed);
  lock.unlock();
}

std::mutex poolMutex;

// Never destroyed, so no pool is torn down during static destruction.
std::shared_ptr<Pool> &currentPool() {
  static auto *holder = new std::shared_ptr<Pool>();
  return *holder;
}

// The processors the process may use, at most 64. The affinity mask is read
// for every job that may use the pool (one system call), so a host that
// narrows or widens it between renders is followed at once; the control
// groups' quota, a few file reads, at most once a second.
unsigned hardwareThreads() {
  static std::atomic<unsigned> quota{0}; // 0: no quota
  static std::atomic<std::int64_t> nextRead{std::numeric_limits<std::int64_t>::min()};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (now >= nextRead.load(std::memory_order_relaxed)) {
    nextRead.store(now + 1000, std::memory_order_relaxed);
    quota.store(quotaCpus().value_or(0), std::memory_order_relaxed);
  }
  unsigned allowed = affinityCpus();
  if (const unsigned q = quota.load(std::memory_order_relaxed); q != 0)
    allowed = std::min(allowed, q);
  return std::clamp(allowed, 1u, 64u);
}

unsigned effectiveThreads(unsigned cap) {
  const unsigned h = hardwareThreads();
  return cap == 0 ? h : std::min(cap, h);
}

void runSerial(std::int32_t rows, const Abort &abort, const Body &body) {
  for (std::int32_t y = 0; y < rows; ++y) {
    if (abort && abort()) throw Cancelled{};
    body(y, y + 1);
  }
}

// Counts items as done and wakes the caller when they were the last claimed.
// The caller publishes the claimed count before it reads done, and this
// thread adds to done before it reads the count (both sequentially
// consistent), so at least one of the two sees the other's write.
void finish(Job &job, std::int64_t items) {
  const std::int64_t total = job.done.fetch_add(items) + items;
  if (total == job.claimed.load()) {
    std::lock_guard lock(job.mutex);
    job.finished.notify_all();
  }
}

// Claims and runs chunks until none are left or the job is stopped, counting
// the chunks and items run. The caller passes its abort callback (possibly
// empty), workers pass none. Returns the exception of a failed body call or
// abort callback, else null.
std::exception_ptr drainChunks(Job &job, std::int32_t home, const Abort *abort,
                               std::uint64_t &chunks, std::int64_t &items) {
  if (job.stopped.load(std::memory_order_relaxed)) return nullptr;
  // The first claim is always tried, after a poll of the abort callback, so
  // that a caller polls at least once even when the workers took every row.
  bool tried = false;
  for (std::int32_t i = 0; i < job.runs; ++i) {
    if (tried && job.exhausted.load(std::memory_order_relaxed)) break;
    const std::int32_t r = (home + i) % job.runs;
    const std::int32_t first = job.runBegin(r), count = job.runBegin(r + 1) - first;
    for (;;) {
      // A run already claimed to its end is passed without a poll.
      if (tried && job.run[r].next.load(std::memory_order_relaxed) >= count) break;
      tried = true;
      try {
        if (abort && *abort && (*abort)()) {
          job.cancelled.store(true, std::memory_order_relaxed);
          job.stopped.store(true, std::memory_order_relaxed);
          return nullptr;
        }
      } catch (...) {
        job.stopped.store(true, std::memory_order_relaxed);
        return std::current_exception();
      }
      const std::int64_t k = job.run[r].next.fetch_add(1, std::memory_order_relaxed);
      if (k >= count) break;
      const std::int32_t y0 = (first + std::int32_t(k)) * job.chunk;
      const std::int32_t y1 = y0 + std::min(job.chunk, job.rows - y0);
      ++chunks;
      items += y1 - y0;
      try {
        (*job.body)(y0, y1);
      } catch (...) {
        job.stopped.store(true, std::memory_order_relaxed);
        return std::current_exception();
      }
      if (job.stopped.load(std::memory_order_relaxed)) return nullptr;
    }
  }
  job.exhausted.store(true, std::memory_order_relaxed);
  return nullptr;
}

std::exception_ptr drain(Job &job, std::int32_t home, const Abort *abort) {
  std::uint64_t chunks = 0;
  std::int64_t items = 0;
  std::exception_ptr failure = drainChunks(job, home, abort, chunks, items);
  // A worker hands its exception to the job before its items count as done:
  // once they do, the caller may take the exception and return, and no
  // worker may hold a reference to it any more.
  if (!abort && failure) {
    std::lock_guard lock(job.mutex);
    if (!job.error) job.error = std::move(failure);
    failure = nullptr;
  }
  // Counted once per drain, not per chunk: every thread updating one counter
  // at every chunk would pass its cache line from core to core. A thread
  // counts its items right after its last chunk, when its next claim fails.
  if (items != 0) finish(job, items);
  if (!abort && chunks != 0) workerChunkCount.fetch_add(chunks, std::memory_order_relaxed);
  return failure;
}

bool open(const Job &job) {
  return job.active < job.workerLimit && !job.stopped.load(std::memory_order_relaxed) &&
         !job.exhausted.load(std::memory_order_relaxed);
}

// The open job with the fewest workers; the earliest queued wins a tie.
Job *chooseJob(const std::vector<Job *> &queue) {
  Job *best = nullptr;
  for (Job *job : queue)
    if (open(*job) && (!best || job->active < best->active)) best = job;
  return best;
}

// A job not in use, made when there is none; null when memory runs out. With
// the pool mutex held.
Job *takeJob(Pool &pool) {
  if (pool.spare.empty()) {
    try {
      pool.jobs.push_back(std::make_unique<Job>());
      // Room for every job, so that handing one back never allocates.
      pool.spare.reserve(pool.jobs.size());
      pool.queue.reserve(pool.jobs.size());
    } catch (const std::bad_alloc &) {
      if (pool.jobs.size() > pool.spare.capacity()) pool.jobs.pop_back();
      return nullptr;
    }
    return pool.jobs.back().get();
  }
  Job *job = pool.spare.back();
  pool.spare.pop_back();
  return job;
}

// Ends one user's use of the job, with the pool mutex held; the last one
// hands the job back.
void leaveJob(Pool &pool, Job &job) {
  if (--job.users == 0) pool.spare.push_back(&job);
}

// Sleeping workers to wake for the open jobs, with the pool mutex held: the
// places the jobs still have for workers, less the workers already on their
// way (woken, or polling), at most the fan-out. The count is recorded as
// sent; the caller notifies that many after unlocking.
int wakeUps(Pool &pool) {
  int places = 0;
  for (const Job *job : pool.queue)
    if (open(*job)) places += job->workerLimit - job->active;
  const int coming = pool.woken + pool.polling.load(std::memory_order_relaxed);
  const int n = std::min({places - coming, pool.asleep - pool.woken, wakeFanOut});
  if (n <= 0) return 0;
  pool.woken += n;
  return n;
}

void notify(Pool &pool, int n) {
  for (int i = 0; i < n; ++i)
    pool.wake.notify_one();
}

// With the pool mutex held and no job open: polls for a new job, then sleeps
// until woken. Returns with the mutex held.
void idle(Pool &pool, std::unique_lock<std::mutex> &lock) {
  const std::uint64_t seen = pool.generation.load(std::memory_order_relaxed);
  pool.polling.fetch_add(1, std::memory_order_relaxed);
  unlockPool(pool, lock);
  const bool changed =
      spinUntil(idleSpin, [&] { return pool.generation.load(std::memory_order_relaxed) != seen; });
  lockPool(pool, lock);
  pool.polling.fetch_sub(1, std::memory_order_relaxed);
  // A job queued while this worker polled is in the queue now.
  if (changed || pool.stop || chooseJob(pool.queue)) return;
  ++pool.asleep;
  pool.held.store(false, std::memory_order_relaxed);
  pool.wake.wait(lock);
  pool.held.store(true, std::memory_order_relaxed);
  --pool.asleep;
  if (pool.woken > 0) --pool.woken;
}

void workerLoop(Pool &pool, std::int32_t index) {
#if defined(__APPLE__)
  pthread_set_qos_class_self_np(QOS_CLASS_USER_INITIATED, 0);
#endif
  std::unique_lock lock(pool.mutex, std::defer_lock);
  lockPool(pool, lock);
  for (;;) {
    if (pool.stop) {
      unlockPool(pool, lock);
      return;
    }
    Job *job = chooseJob(pool.queue);
    if (!job) {
      idle(pool, lock);
      continue;
    }
    ++job->active;
    ++job->users;
    const int more = wakeUps(pool);
    unlockPool(pool, lock);
    notify(pool, more);
    const FloatState saved = captureFloatState();
    installFloatState(job->state);
    drain(*job, index % job->runs, nullptr);
    installFloatState(saved);
    lockPool(pool, lock);
    --job->active;
    leaveJob(pool, *job);
  }
}

// An empty pool; workers are started as jobs need them. Null when the pool
// cannot be allocated.
std::shared_ptr<Pool> acquirePool() {
  std::lock_guard lock(poolMutex);
  std::shared_ptr<Pool> &current = currentPool();
  if (!current) {
    try {
      current = std::make_shared<Pool>();
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }
  return current;
}

// Starts workers until the pool has wanted of them, unless it is stopping or
// a start failed before (fewer workers then, never an error). Returns the
// number of workers.
std::size_t growPool(Pool &pool, std::size_t wanted) {
  std::lock_guard lock(pool.mutex);
  while (!pool.stop && !pool.startFailed && pool.workers.size() < wanted) {
    try {
      pool.workers.reserve(wanted);
      const auto index = std::int32_t(pool.workers.size() + 1); // the caller's run is 0
      pool.workers.emplace_back([p = &pool, index] { workerLoop(*p, index); });
    } catch (const std::system_error &) {
      pool.startFailed = true;
    } catch (const std::bad_alloc &) {
      pool.startFailed = true;
    }
  }
  // One job per worker and one for a caller, made with the workers: a caller
  // and workers still leaving the jobs before never use more, so a render on
  // one thread allocates no job once the pool is started.
  try {
    while (pool.jobs.size() < pool.workers.size() + 1) {
      pool.jobs.push_back(std::make_unique<Job>());
      pool.spare.reserve(pool.jobs.size());
      pool.queue.reserve(pool.jobs.size());
      pool.spare.push_back(pool.jobs.back().get());
    }
  } catch (const std::bad_alloc &) {
    // Made when needed instead (takeJob).
    if (pool.jobs.size() > pool.spare.capacity()) pool.jobs.pop_back();
  }
  return pool.workers.size();
}

void runPooled(Pool &pool, std::size_t workers, std::int32_t rows, unsigned t, const Abort &abort,
               const Body &body) {
  const std::int32_t chunk = std::max<std::int32_t>(1, rows / std::int32_t(12 * t));
  // No more workers than there are chunks besides the caller's first.
  const std::int32_t others = (rows - 1) / chunk;
  const auto limit = std::int32_t(std::min<std::size_t>({t - 1, workers, std::size_t(others)}));
  std::unique_lock lock(pool.mutex, std::defer_lock);
  lockPool(pool, lock);
  Job *taken = takeJob(pool);
  unlockPool(pool, lock);
  if (!taken) {
    runSerial(rows, abort, body);
    return;
  }
  Job &job = *taken;
  job.start(body, rows, chunk, limit, std::int32_t(std::min(t, 64u)));
  job.users = 1; // no other thread sees the job before it is queued

  lockPool(pool, lock);
  pool.queue.push_back(&job); // within the room reserved by takeJob
  pool.generation.fetch_add(1, std::memory_order_relaxed);
  const int wakes = wakeUps(pool);
  unlockPool(pool, lock);
  notify(pool, wakes);

  const std::exception_ptr own = drain(job, 0, &abort);

  lockPool(pool, lock);
  pool.queue.erase(std::find(pool.queue.begin(), pool.queue.end(), &job));
  unlockPool(pool, lock);
  // Closed: a claim from now on starts past the end. What was claimed before
  // is what must be done.
  constexpr std::int64_t closed = std::int64_t(1) << 40;
  std::int64_t claimed = 0;
  for (std::int32_t r = 0; r < job.runs; ++r) {
    const std::int32_t first = job.runBegin(r), count = job.runBegin(r + 1) - first;
    const std::int64_t got = std::min<std::int64_t>(job.run[r].next.fetch_add(closed), count);
    if (got > 0)
      claimed += std::min<std::int64_t>(std::int64_t(first + got) * chunk, rows) -
                 std::int64_t(first) * chunk;
  }
  job.claimed.store(claimed);
  // Workers still in the job are finishing their last chunks: poll for them
  // a little before sleeping.
  const auto allDone = [&] { return job.done.load() == claimed; };
  if (!spinUntil(tailSpin, allDone)) {
    std::unique_lock jobLock(job.mutex);
    job.finished.wait(jobLock, allDone);
  }

  std::exception_ptr failure;
  {
    std::lock_guard jobLock(job.mutex);
    failure = std::move(job.error);
  }
  const bool cancelled = job.cancelled.load(std::memory_order_relaxed);
  lockPool(pool, lock);
  leaveJob(pool, job);
  unlockPool(pool, lock);

  if (own) std::rethrow_exception(own);
  if (failure) std::rethrow_exception(failure);
  if (cancelled) throw Cancelled{};
}

} // namespace

void parallelRows(std::int32_t rows, std::int64_t cost, const Abort &abort, const Body &body) {
  if (rows <= 0) return;
  const unsigned cap = threadCap.load(std::memory_order_relaxed);
  if (rows == 1 || (cost <= serialCost && cap == 0)) {
    runSerial(rows, abort, body);
    return;
  }
  const unsigned t = effectiveThreads(cap);
  if (t < 2) {
    runSerial(rows, abort, body);
    return;
  }
  // Only as many workers as this job may use are started; a pool stopped
  // meanwhile starts none, and its caller drains the job itself.
  const std::shared_ptr<Pool> pool = acquirePool();
  const std::size_t workers = pool ? growPool(*pool, t - 1) : 0;
  if (workers == 0) {
    runSerial(rows, abort, body);
    return;
  }
  runPooled(*pool, workers, rows, t, abort, body);
}

unsigned renderThreads() { return effectiveThreads(threadCap.load(std::memory_order_relaxed)); }

std::uint64_t workerChunks() { return workerChunkCount.load(std::memory_order_relaxed); }

void setRenderThreads(unsigned n) { threadCap.store(n, std::memory_order_relaxed); }

void stopRenderThreads() {
  std::shared_ptr<Pool> pool;
  {
    std::lock_guard lock(poolMutex);
    pool = std::move(currentPool());
  }
  if (!pool) return;
  {
    std::lock_guard lock(pool->mutex);
    pool->stop = true;
    pool->generation.fetch_add(1, std::memory_order_relaxed);
  }
  pool->wake.notify_all();
  for (std::thread &worker : pool->workers)
    worker.join();
}

} // namespace zarvik
