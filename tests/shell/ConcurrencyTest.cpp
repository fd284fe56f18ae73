// Many host threads rendering different times of one instance and of several
// instances at once, with Mutate and Apply Look pressed between renders: every
// result is bit-identical to the same render done one at a time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/shell/MovingClip.h"
#include "tests/shell/Session.h"

using namespace zarvik::test;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int sharedThreads = 4; // render one instance together
constexpr int rounds = 3;        // of the shared instance, Mutate between them
constexpr int soloSteps = 12;    // renders of each instance that one thread owns

// Looks: "Packet Freeze" for the shared instance; "Echo Tunnel", "Motion Melt",
// "Controlled Chaos" and "Worn VHS" for the others.
constexpr int sharedLook = 5;
constexpr int soloLooks[] = {6, 4, 11, 1};
constexpr int soloCount = int(std::size(soloLooks));

// A reusable meeting point of a fixed number of threads: the last to arrive
// runs the completion, then all go on. std::latch and std::barrier are not
// used because the MinGW runtime's waits on them can miss their wake-up under
// load (every thread asleep at a barrier all of them had reached).
class Rendezvous {
public:
  explicit Rendezvous(int count, std::function<void()> completion = {})
      : count(count), completion(std::move(completion)) {}

  void arriveAndWait() {
    std::unique_lock lock(mutex);
    const std::uint64_t mine = generation;
    if (++arrived < count) {
      changed.wait(lock, [&] { return generation != mine; });
      return;
    }
    if (completion) completion();
    arrived = 0;
    ++generation;
    changed.notify_all();
  }

private:
  const int count;
  const std::function<void()> completion;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  std::uint64_t generation = 0;
};

// One host with the shared instance and one instance per solo thread, all on
// the moving clip. The operations are the same whether they run one at a
// time or on many threads; only their interleaving differs.
struct Scenario {
  // Just above the size below which row jobs stay on the rendering thread, so
  // that every render also spreads over the worker pool.
  MovingClip clip{208, 160};
  Session session;
  std::unique_ptr<ofxhost::EffectInstance> shared;
  std::vector<std::unique_ptr<ofxhost::EffectInstance>> solo;

  Scenario() {
    shared = make(sharedLook);
    for (const int look : soloLooks)
      solo.push_back(make(look));
  }
  ~Scenario() {
    shared.reset();
    solo.clear();
    session.plugin.unload();
  }

  std::unique_ptr<ofxhost::EffectInstance> make(int look) {
    auto effect = session.instance();
    clip.serve(effect->clip("Source"));
    choose(*effect, look);
    return effect;
  }

  void choose(ofxhost::EffectInstance &effect, int look) {
    {
      auto lock = session.host.lock();
      effect.setValue("presetChoice", look);
    }
    EXPECT_EQ(effect.press("applyPreset"), ofx::StatOK);
  }

  Bytes render(ofxhost::EffectInstance &effect, double time) {
    auto output = outputImage(clip.width, clip.height);
    EXPECT_EQ(effect.render(time, output), ofx::StatOK);
    return imageBytes(*output);
  }

  // Concurrent renders of one instance use distinct times.
  Bytes renderShared(int round, int index) {
    return render(*shared, 6 + round * sharedThreads + index);
  }
  void afterRound() { EXPECT_EQ(shared->press("mutate"), ofx::StatOK); }

  // A render, then Apply Look with the next look every third step and Mutate
  // otherwise.
  Bytes soloStep(int which, int step) {
    ofxhost::EffectInstance &effect = *solo[std::size_t(which)];
    Bytes result = render(effect, 4 + step);
    if (step % 3 == 2)
      choose(effect, soloLooks[(which + step) % soloCount]);
    else
      EXPECT_EQ(effect.press("mutate"), ofx::StatOK);
    return result;
  }
};

struct Results {
  std::vector<std::vector<Bytes>> shared{rounds, std::vector<Bytes>(sharedThreads)};
  std::vector<std::vector<Bytes>> solo{soloCount, std::vector<Bytes>(soloSteps)};
};

Results oneAtATime() {
  Scenario scene;
  Results r;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < sharedThreads; ++i)
      r.shared[round][i] = scene.renderShared(round, i);
    scene.afterRound();
  }
  for (int which = 0; which < soloCount; ++which)
    for (int step = 0; step < soloSteps; ++step)
      r.solo[which][step] = scene.soloStep(which, step);
  return r;
}

// The shared instance's threads: each renders its time of every round; the
// last to finish a round presses Mutate while the others wait.
struct SharedRounds {
  Scenario &scene;
  std::vector<std::vector<Bytes>> &out;
  Rendezvous roundEnd{sharedThreads, [this] { scene.afterRound(); }};

  SharedRounds(Scenario &scene, std::vector<std::vector<Bytes>> &out) : scene(scene), out(out) {}

  void start(std::vector<std::thread> &threads, Rendezvous &go) {
    for (int i = 0; i < sharedThreads; ++i)
      threads.emplace_back([this, &go, i] {
        go.arriveAndWait();
        for (int round = 0; round < rounds; ++round) {
          out[round][i] = scene.renderShared(round, i);
          roundEnd.arriveAndWait();
        }
      });
  }
};

Results allAtOnce() {
  Scenario scene;
  Results r;
  Rendezvous start(sharedThreads + soloCount);
  SharedRounds shared(scene, r.shared);
  std::vector<std::thread> threads;
  shared.start(threads, start);
  for (int which = 0; which < soloCount; ++which)
    threads.emplace_back([&, which] {
      start.arriveAndWait();
      for (int step = 0; step < soloSteps; ++step)
        r.solo[which][step] = scene.soloStep(which, step);
    });
  for (std::thread &t : threads)
    t.join();
  return r;
}

} // namespace

TEST(Concurrency, RendersAndLookCommandsMatchOneAtATime) {
  const Results serial = oneAtATime();
  const Results parallel = allAtOnce();
  for (int round = 0; round < rounds; ++round)
    for (int i = 0; i < sharedThreads; ++i)
      EXPECT_TRUE(parallel.shared[round][i] == serial.shared[round][i])
          << "shared instance, round " << round << ", thread " << i;
  for (int which = 0; which < soloCount; ++which)
    for (int step = 0; step < soloSteps; ++step)
      EXPECT_TRUE(parallel.solo[which][step] == serial.solo[which][step])
          << "instance " << which << ", step " << step;
}

namespace {

constexpr int loaderThreads = 8;
constexpr int loads = 200; // per loader thread

// Renders of the shared instance in rounds, Mutate between rounds, while
// (with loaders) other threads send set-host, Load, Describe and
// DescribeInContext again and again, as some hosts do for every frame.
std::vector<std::vector<Bytes>> rendersWhileLoading(bool loaders) {
  Scenario scene;
  std::vector<std::vector<Bytes>> out(rounds, std::vector<Bytes>(sharedThreads));
  ofxhost::Host &host = scene.session.host;
  ofxhost::Plugin &plugin = scene.session.plugin;
  Rendezvous start(sharedThreads + (loaders ? loaderThreads : 0));
  SharedRounds shared(scene, out);
  std::vector<std::thread> threads;
  shared.start(threads, start);
  for (int k = 0; loaders && k < loaderThreads; ++k)
    threads.emplace_back([&] {
      start.arriveAndWait();
      for (int n = 0; n < loads; ++n) {
        plugin.record().setHost(host.record());
        EXPECT_EQ(plugin.load(), ofx::StatOK);
        ofxhost::Effect &d = host.makeDescriptor();
        EXPECT_EQ(plugin.describe(d), ofx::StatOK);
        EXPECT_EQ(plugin.describeInContext(d, ofx::ContextFilter), ofx::StatOK);
        host.destroyEffect(d);
      }
    });
  for (std::thread &t : threads)
    t.join();
  return out;
}

} // namespace

TEST(Concurrency, RepeatedLoadAndDescribeWhileRendering) {
  const auto alone = rendersWhileLoading(false);
  const auto loading = rendersWhileLoading(true);
  for (int round = 0; round < rounds; ++round)
    for (int i = 0; i < sharedThreads; ++i)
      EXPECT_TRUE(loading[round][i] == alone[round][i]) << "round " << round << ", thread " << i;
}
