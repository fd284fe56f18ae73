#include "tools/cli/Frames.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/cli/FrameCache.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Progress.h"
#include "tools/cli/Session.h"
#include "tools/cli/Workers.h"
#include "tools/media/FirstFailure.h"

namespace zarvik::tool {

int scaledSize(int size, double scale) {
  return std::max(1, int(std::lround(double(size) * scale)));
}

namespace {

using HostImage = ofxhost::Image;

const char *premultiplication(Alpha alpha) {
  switch (alpha) {
  case Alpha::Opaque:
    return ofx::ImageOpaque;
  case Alpha::Straight:
    return ofx::ImageUnPremultiplied;
  case Alpha::Premultiplied:
    break;
  }
  return ofx::ImagePremultiplied;
}

Alpha alphaOf(const std::string &premultiplication) {
  if (premultiplication == ofx::ImageOpaque) return Alpha::Opaque;
  if (premultiplication == ofx::ImageUnPremultiplied) return Alpha::Straight;
  return Alpha::Premultiplied;
}

ofxhost::ImageFormat floatFormat(int width, int height, Alpha alpha) {
  ofxhost::ImageFormat format;
  format.depth = ofxhost::Depth::Float;
  format.components = ofxhost::Components::RGBA;
  format.premultiplication = premultiplication(alpha);
  format.bounds = {0, 0, width, height};
  return format;
}

// The float RGBA images of one render, used again once nothing else holds
// them, so that their memory is not mapped and cleared afresh for every
// frame. Each image taken carries a new identifier, as any written image.
// An image comes back to the spares when its last holder lets it go: that
// thread hands it over under the lock, so its reads of the pixels are
// ordered before the next taker's writes.
class HostImages {
public:
  // All zero when `cleared`, else for the caller to write every pixel of.
  std::shared_ptr<HostImage> take(int width, int height, Alpha alpha, bool cleared) {
    std::unique_ptr<HostImage> image = spare(width, height, premultiplication(alpha));
    if (image) {
      std::vector<unsigned char> &memory = image->memory();
      if (cleared) std::fill(memory.begin(), memory.end(), 0);
    } else {
      image = std::make_unique<HostImage>(floatFormat(width, height, alpha));
    }
    return std::shared_ptr<HostImage>(image.release(), [pool = pool](HostImage *done) {
      std::unique_ptr<HostImage> owned(done);
      std::lock_guard<std::mutex> lock(pool->mutex);
      if (pool->spares.size() < most) pool->spares.push_back(std::move(owned));
    });
  }

private:
  static constexpr std::size_t most = 64;
  struct Pool {
    Pool() { spares.reserve(most); } // an image given back allocates nothing
    std::mutex mutex;
    std::vector<std::unique_ptr<HostImage>> spares;
  };
  // Shared with the images out, which may outlive the render.
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();

  std::unique_ptr<HostImage> spare(int width, int height, const std::string &kind) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    for (auto it = pool->spares.begin(); it != pool->spares.end(); ++it) {
      HostImage &image = **it;
      if (image.width() != width || image.height() != height ||
          image.format().premultiplication != kind)
        continue;
      std::unique_ptr<HostImage> taken = std::move(*it);
      pool->spares.erase(it);
      return taken;
    }
    return nullptr;
  }
};

std::shared_ptr<HostImage> toHostImage(const Picture &p, HostImages &images) {
  auto image = images.take(p.width, p.height, p.alpha, false);
  for (int y = 0; y < p.height; ++y)
    std::copy_n(p.row(y), std::size_t(p.width) * 4, reinterpret_cast<float *>(image->pixel(0, y)));
  return image;
}

// The sample memory of pictures the sink is done with, taken again for the
// next frames, so that it is not mapped and cleared afresh for every frame.
class SampleBuffers {
public:
  // At most `most` kept: as many as pictures can be in flight at once.
  explicit SampleBuffers(std::size_t most) : most(most) {}
  std::vector<float> take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (spare.empty()) return {};
    std::vector<float> samples = std::move(spare.back());
    spare.pop_back();
    samples.clear();
    return samples;
  }
  void give(Picture &&done) {
    if (done.samples.capacity() == 0) return; // handed to the sink on its own thread
    std::lock_guard<std::mutex> lock(mutex);
    if (spare.size() < most) spare.push_back(std::move(done.samples));
  }

private:
  std::size_t most;
  std::mutex mutex;
  std::vector<std::vector<float>> spare;
};

// Appended row by row, so that the samples are written once.
Picture toPicture(const HostImage &image, SampleBuffers &buffers) {
  Picture p;
  p.samples = buffers.take();
  p.width = image.width();
  p.height = image.height();
  p.alpha = alphaOf(image.format().premultiplication);
  p.samples.reserve(std::size_t(p.width) * std::size_t(p.height) * 4);
  const OfxRectI b = image.bounds();
  for (int y = 0; y < p.height; ++y) {
    const auto *row = reinterpret_cast<const float *>(image.pixel(b.x1, b.y1 + y));
    p.samples.insert(p.samples.end(), row, row + std::size_t(p.width) * 4);
  }
  return p;
}

// An opaque image for a frame the reader converts straight into it.
class ImageRows {
public:
  explicit ImageRows(HostImages &images) : images(images) {}
  PixelRows operator()(int width, int height) {
    image = images.take(width, height, Alpha::Opaque, false);
    return {reinterpret_cast<float *>(image->pixel(0, 0)), image->rowBytes() / 4, width, height};
  }
  HostImages &images;
  std::shared_ptr<HostImage> image;
};

// What one output frame needs, settled before any render starts.
struct FramePlan {
  int frame = 0;
  std::vector<int> sources;    // distinct source frames, current one included
  std::optional<int> identity; // the source frame to pass through unchanged
};

FramePlan planFrame(ofxhost::EffectInstance &instance, int t, const ClipInfo &clip, double scale) {
  FramePlan plan{t, {t}, std::nullopt};
  const OfxPointD renderScale{scale, scale};
  const auto identity = instance.isIdentity(t, std::nullopt, renderScale);
  if (identity.status == ofx::StatOK) {
    if (identity.clip != "Source" || !std::isfinite(identity.time))
      throw Failure("the plug-in answered the identity action at frame " + std::to_string(t) +
                        " with no source frame",
                    ExitCode::PluginRefused);
    const int from = std::clamp(int(std::lround(identity.time)), clip.first, clip.last);
    plan.identity = from;
    plan.sources = {from};
    return plan;
  }
  if (identity.status != ofx::StatReplyDefault)
    throw Failure("the plug-in failed the identity action at frame " + std::to_string(t) +
                      " with status " + statusText(identity.status),
                  ExitCode::PluginRefused);
  const auto needed = instance.framesNeeded(t);
  if (needed.status != ofx::StatOK && needed.status != ofx::StatReplyDefault)
    throw Failure("the plug-in failed the frames-needed action at frame " + std::to_string(t) +
                      " with status " + statusText(needed.status),
                  ExitCode::PluginRefused);
  for (const OfxRangeD &r : needed.ranges) {
    if (!std::isfinite(r.min) || !std::isfinite(r.max)) continue;
    const int from = std::max(clip.first, int(std::ceil(std::min(r.min, r.max))));
    const int to = std::min(clip.last, int(std::floor(std::max(r.min, r.max))));
    for (int f = from; f <= to; ++f)
      plan.sources.push_back(f);
  }
  std::sort(plan.sources.begin(), plan.sources.end());
  plan.sources.erase(std::unique(plan.sources.begin(), plan.sources.end()), plan.sources.end());
  return plan;
}

// Source frames read from the clip, reduced to the render scale, and kept in
// the cache while some planned render still needs them. A seekable clip is
// read on the rendering threads, each frame once; a stream on the calling
// thread, in order.
class SourceFeed {
public:
  SourceFeed(ClipReader &reader, double scale, const std::vector<FramePlan> &plans)
      : reader(reader), scale(scale), next(reader.info().first) {
    for (const FramePlan &p : plans)
      for (int f : p.sources)
        ++uses[f];
  }
  HostImages images;
  FrameCache<HostImage> cache;

  bool concurrent() const { return reader.seekable(); }

  // Makes every source frame of the plan available.
  void prepare(const FramePlan &plan) {
    if (reader.seekable()) {
      for (int f : plan.sources)
        load(f);
      return;
    }
    // A stream: frames are passed in order, and those still needed later are
    // kept as they go by; their conversion waits for the first render that
    // needs them, on its own thread.
    for (; next <= plan.sources.back(); ++next) {
      const auto use = uses.find(next);
      if (use != uses.end() && use->second > 0) defer(next);
    }
  }
  // On a rendering thread: the stream's frames of the plan, converted.
  void await(const FramePlan &plan) {
    for (int f : plan.sources) {
      std::shared_future<void> ready;
      {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = loads.find(f);
        if (it != loads.end()) ready = it->second;
      }
      if (ready.valid()) ready.get();
    }
  }
  void done(const FramePlan &plan) {
    for (int f : plan.sources)
      cache.release(f);
  }

private:
  ClipReader &reader;
  double scale;
  std::map<int, int> uses; // written only by the constructor
  int next;                // the stream's next frame
  std::mutex mutex;
  std::map<int, std::shared_future<void>> loads;

  void keep(int f, Picture p) {
    const int w = scaledSize(p.width, scale), h = scaledSize(p.height, scale);
    if (w != p.width || h != p.height) p = downscale(p, w, h);
    cache.put(f, toHostImage(p, images), uses.at(f));
  }

  // At full size, frames the reader can convert straight into the host
  // image skip the picture between.
  std::function<void(const RowsFor &)> readInto(int f) {
    return scale == 1 ? reader.readDeferredInto(f) : nullptr;
  }

  void keepInto(int f, const std::function<void(const RowsFor &)> &convert) {
    ImageRows rows(images);
    convert(std::ref(rows));
    cache.put(f, std::move(rows.image), uses.at(f));
  }

  // The read now, the conversion when the returned function runs.
  std::function<void()> deferredLoad(int f) {
    if (std::function<void(const RowsFor &)> into = readInto(f))
      return [this, f, into = std::move(into)] { keepInto(f, into); };
    return [this, f, convert = reader.readDeferred(f)] { keep(f, convert()); };
  }

  void defer(int f) {
    std::shared_future<void> ready =
        std::async(std::launch::deferred, [load = deferredLoad(f)]() mutable {
          std::function<void()> once; // the raw frame goes when converted
          once.swap(load);
          once();
        }).share();
    std::lock_guard<std::mutex> lock(mutex);
    loads.emplace(f, std::move(ready));
  }

  void load(int f) {
    std::promise<void> mine;
    std::shared_future<void> theirs;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const auto it = loads.find(f);
      if (it != loads.end())
        theirs = it->second;
      else
        loads.emplace(f, mine.get_future().share());
    }
    if (theirs.valid()) return theirs.get(); // another render reads it, or has
    try {
      if (std::function<void(const RowsFor &)> into = readInto(f))
        keepInto(f, into);
      else
        keep(f, reader.read(f));
      mine.set_value();
    } catch (...) {
      mine.set_exception(std::current_exception());
      throw;
    }
  }
};

Picture renderOne(ofxhost::EffectInstance &instance, const FramePlan &plan, SourceFeed &feed,
                  double scale, SampleBuffers &buffers) {
  const auto source = feed.cache.get(plan.identity.value_or(plan.frame));
  if (!source) throw Failure("source frame " + std::to_string(plan.frame) + " is not available");
  if (plan.identity) return toPicture(*source, buffers);
  auto output = feed.images.take(source->width(), source->height(),
                                 alphaOf(source->format().premultiplication), true);
  const OfxStatus st = instance.render(plan.frame, output, std::nullopt, {scale, scale});
  instance.clip("Output").setImage(plan.frame, nullptr); // the host keeps no finished frames
  if (st != ofx::StatOK)
    throw Failure("the plug-in failed the render action at frame " + std::to_string(plan.frame) +
                      " with status " + statusText(st),
                  st == ofx::StatErrMemory ? ExitCode::OutOfMemory : ExitCode::PluginRefused);
  return toPicture(*output, buffers);
}

} // namespace

namespace {

ofxhost::Clip &setClipRange(ofxhost::EffectInstance &instance, const ClipInfo &clip) {
  ofxhost::Clip &source = instance.clip("Source");
  source.setFrameRange(clip.first, clip.last);
  instance.clip("Output").setFrameRange(clip.first, clip.last);
  return source;
}

} // namespace

FrameNeeds frameNeeds(ofxhost::EffectInstance &instance, int frame, const ClipInfo &clip,
                      double scale) {
  setClipRange(instance, clip);
  const FramePlan plan = planFrame(instance, frame, clip, scale);
  return {plan.sources, plan.identity.has_value()};
}

RenderStats renderFrames(ofxhost::EffectInstance &instance, ClipReader &reader,
                         const RenderJob &job, const FrameSink &sink) {
  const ClipInfo &clip = reader.info();
  ofxhost::Clip &source = setClipRange(instance, clip);

  std::vector<FramePlan> plans;
  RenderStats stats;
  for (int t = job.first; t <= job.last; ++t) {
    checkInterrupt();
    if (job.skip && job.skip(t)) {
      ++stats.skipped;
      continue;
    }
    plans.push_back(planFrame(instance, t, clip, job.scale));
  }
  SourceFeed feed(reader, job.scale, plans);
  source.setProvider([&feed](double time) -> std::shared_ptr<HostImage> {
    const double frame = std::round(time);
    return frame == time ? feed.cache.get(int(frame)) : nullptr;
  });

  std::optional<Workers> own;
  Workers &workers = job.workers ? *job.workers : own.emplace(std::max(1, job.threads));
  std::atomic<std::int64_t> renderNanoseconds{0};
  Progress progress(int(plans.size()), job.progress);
  // Before the renders that use it, so that it outlives them.
  SampleBuffers buffers(std::size_t(std::max(1, job.threads)) + 1);
  std::deque<std::future<Picture>> inFlight;
  std::size_t written = 0;
  // The first frame to fail stops the frames after it before they start,
  // and its failure is the one the render ends with; the frames before it
  // still reach the sink, so that what was read of a damaged input is kept.
  // Any other failure (a signal, the sink on this thread) stops every frame.
  FirstFailure failure;
  std::atomic<int> stopFrom{std::numeric_limits<int>::max()};
  const auto stopAt = [&](int frame) {
    int now = stopFrom.load();
    while (frame < now && !stopFrom.compare_exchange_weak(now, frame)) {
    }
  };
  const auto writeOldest = [&] {
    std::future<Picture> oldest = std::move(inFlight.front());
    inFlight.pop_front();
    Picture picture = oldest.get();
    failure.rethrow();
    const int frame = plans[written].frame;
    if (job.inOrder) sink(frame, picture);
    buffers.give(std::move(picture));
    progress.update(int(++written));
    if (job.frameDone) job.frameDone(frame, int(written), int(plans.size()));
  };
  try {
    for (const FramePlan &plan : plans) {
      checkInterrupt();
      failure.rethrow();
      if (!feed.concurrent()) {
        try {
          feed.prepare(plan);
        } catch (...) {
          stopAt(plan.frame);
          throw;
        }
      }
      if (!plan.identity) ++stats.rendered;
      auto task = std::make_shared<std::packaged_task<Picture()>>([&]() -> Picture {
        if (plan.frame >= stopFrom.load()) return {};
        try {
          if (feed.concurrent())
            feed.prepare(plan);
          else
            feed.await(plan);
          const auto started = std::chrono::steady_clock::now();
          Picture picture = renderOne(instance, plan, feed, job.scale, buffers);
          renderNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
          feed.done(plan);
          if (job.inOrder) return picture;
          if (plan.frame >= stopFrom.load()) return {};
          sink(plan.frame, picture);
          buffers.give(std::move(picture));
          return {};
        } catch (...) {
          stopAt(plan.frame);
          failure.keep();
          throw;
        }
      });
      inFlight.push_back(task->get_future());
      workers.post([task] { (*task)(); });
      if (int(inFlight.size()) >= std::max(1, job.threads)) writeOldest();
    }
    while (!inFlight.empty()) {
      checkInterrupt();
      writeOldest();
    }
  } catch (...) {
    if (stopFrom.load() == std::numeric_limits<int>::max()) stopAt(std::numeric_limits<int>::min());
    failure.keep();
    for (auto &f : inFlight)
      f.wait();
    source.setProvider(nullptr);
    failure.rethrow();
    throw;
  }
  source.setProvider(nullptr);
  progress.finish();
  stats.peakHeld = feed.cache.peak();
  stats.renderSeconds = double(renderNanoseconds.load()) * 1e-9;
  return stats;
}

} // namespace zarvik::tool
