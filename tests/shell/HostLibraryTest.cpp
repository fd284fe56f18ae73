// The in-process host library on its own: the strictness the shell tests
// rely on, keyframes, images, faults and concurrent use.
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "host/Host.h"

namespace ofxhost {
namespace {

// Gives a test its own host and typed references to the three suite tables. The references point
// into tables the host hands out, so they are usable just as long as this object lives.
struct Suites {
  // A host keeps no parameter writes until asked, and the edit group test reads them back through
  // writes().
  Suites() { host.keepWrites(true); }
  // Must stay the first member: members are initialised in declaration order, and the suite
  // references below call fetchSuite on it.
  Host host;
  const OfxPropertySuiteV1 &props =
      *static_cast<const OfxPropertySuiteV1 *>(host.fetchSuite(ofx::PropertySuite, 1));
  const OfxParameterSuiteV1 &params =
      *static_cast<const OfxParameterSuiteV1 *>(host.fetchSuite(ofx::ParameterSuite, 1));
  const OfxImageEffectSuiteV1 &effects =
      *static_cast<const OfxImageEffectSuiteV1 *>(host.fetchSuite(ofx::ImageEffectSuite, 1));
};

TEST(HostLibrary, PropertiesAreStrict) {
  Suites s;
  PropertySet set(s.host);
  const OfxPropertySetHandle h = set.handle();
  set.setInt("i", 4);
  set.setStrings("list", {"a", "b"});
  int i = 0;
  double d = 0;
  char *text = nullptr;
  EXPECT_EQ(s.props.propGetInt(h, "i", 0, &i), ofx::StatOK);
  EXPECT_EQ(i, 4);
  EXPECT_EQ(s.props.propGetInt(h, "missing", 0, &i), ofx::StatErrUnknown);
  // The property exists but holds an int, so a wrong type is told apart from an unknown name.
  EXPECT_EQ(s.props.propGetDouble(h, "i", 0, &d), ofx::StatErrValue);
  EXPECT_EQ(s.props.propGetInt(h, "i", 1, &i), ofx::StatErrBadIndex);
  EXPECT_EQ(s.props.propGetInt(nullptr, "i", 0, &i), ofx::StatErrBadHandle);
  EXPECT_EQ(s.props.propSetDouble(h, "i", 0, 1.5), ofx::StatErrValue);
  // Setting index n of an n-value property appends; beyond that is refused.
  EXPECT_EQ(s.props.propSetString(h, "list", 2, "c"), ofx::StatOK);
  // The append above left three values, so index 3 would be the next free one and index 4 would
  // leave a gap.
  EXPECT_EQ(s.props.propSetString(h, "list", 4, "e"), ofx::StatErrBadIndex);
  // A property that does not exist yet has no values, so index 1 already leaves a gap.
  EXPECT_EQ(s.props.propSetString(h, "fresh", 1, "x"), ofx::StatErrBadIndex);
  EXPECT_EQ(s.props.propGetString(h, "list", 2, &text), ofx::StatOK);
  EXPECT_STREQ(text, "c");
  char *three[3];
  EXPECT_EQ(s.props.propGetStringN(h, "list", 3, three), ofx::StatOK);
  // Asks for one value more than the list holds. The array has room for three pointers, so the
  // call has to be refused before a fourth is written.
  EXPECT_EQ(s.props.propGetStringN(h, "list", 4, three), ofx::StatErrBadIndex);
  int n = 0;
  EXPECT_EQ(s.props.propGetDimension(h, "list", &n), ofx::StatOK);
  EXPECT_EQ(n, 3);

  // A handle of another kind is no property set.
  ParamSet other(s.host);
  // The handle belongs to a live object, so a null check is not enough to refuse it: the host has
  // to tell the kinds of handle apart.
  const auto dead = reinterpret_cast<OfxPropertySetHandle>(other.handle());
  EXPECT_EQ(s.props.propGetInt(dead, "i", 0, &i), ofx::StatErrBadHandle);
}

// The same two keys go on a double, which interpolates linearly, and on an integer, which holds
// the earlier key's value until the next key.
TEST(HostLibrary, KeyframesInterpolateByType) {
  Suites s;
  ParamSet set(s.host);
  Param &smooth = *set.define(ofx::ParamTypeDouble, "smooth");
  Param &steps = *set.define(ofx::ParamTypeInteger, "steps");
  for (Param *p : {&smooth, &steps}) {
    p->setKey(0, 10);
    p->setKey(10, 20);
  }
  // At time 2.5 the double is 10 + (20 - 10) * 2.5 / 10 = 12.5 while the integer still holds 10.
  // Before the first key and after the last, the nearest key's value holds.
  struct Case {
    double time, smooth;
    int steps;
  } cases[] = {{-5, 10, 10}, {0, 10, 10}, {2.5, 12.5, 10}, {10, 20, 20}, {99, 20, 20}};
  for (const Case &c : cases) {
    double d = 0;
    int i = 0;
    EXPECT_EQ(s.params.paramGetValueAtTime(smooth.handle(), c.time, &d), ofx::StatOK);
    EXPECT_EQ(s.params.paramGetValueAtTime(steps.handle(), c.time, &i), ofx::StatOK);
    EXPECT_EQ(d, c.smooth) << c.time;
    EXPECT_EQ(i, c.steps) << c.time;
  }
  unsigned keys = 0;
  // Time 5 falls between the two keys, so a third is added. The value is a variadic argument, so
  // its C type must match the parameter: 7 for an integer, but 3.0 for a double.
  EXPECT_EQ(s.params.paramSetValueAtTime(steps.handle(), 5.0, 7), ofx::StatOK);
  EXPECT_EQ(s.params.paramGetNumKeys(steps.handle(), &keys), ofx::StatOK);
  EXPECT_EQ(keys, 3u);
  // An unanimated edit of an animated parameter moves every key.
  EXPECT_EQ(s.params.paramSetValue(smooth.handle(), 3.0), ofx::StatOK);
  EXPECT_EQ(smooth.value(0), 3);
  EXPECT_EQ(smooth.value(10), 3);
  EXPECT_EQ(smooth.keys().size(), 2u);
}

TEST(HostLibrary, ParameterWritesAreKeptOnlyWhileAskedFor) {
  Host host;
  const auto &params =
      *static_cast<const OfxParameterSuiteV1 *>(host.fetchSuite(ofx::ParameterSuite, 1));
  ParamSet set(host);
  Param &p = *set.define(ofx::ParamTypeDouble, "p");
  EXPECT_EQ(params.paramSetValue(p.handle(), 0.5), ofx::StatOK);
  // The write made before keeping was switched on is lost for good: the list below holds one
  // entry, the later 0.25.
  EXPECT_TRUE(host.writes().empty());
  host.keepWrites(true);
  EXPECT_EQ(params.paramSetValue(p.handle(), 0.25), ofx::StatOK);
  ASSERT_EQ(host.writes().size(), 1u);
  EXPECT_EQ(host.writes()[0].value, 0.25);
  host.keepWrites(false);
  // Switching keeping off also discards what was already kept, so writes must be read before that.
  EXPECT_TRUE(host.writes().empty());
}

TEST(HostLibrary, EditGroupsAreRecordedAndBalanced) {
  Suites s;
  ParamSet set(s.host);
  Param &p = *set.define(ofx::ParamTypeDouble, "p");
  // An end without a matching begin fails, and the group count below starts from zero regardless.
  EXPECT_EQ(s.params.paramEditEnd(set.handle()), ofx::StatFailed);
  EXPECT_EQ(s.params.paramEditBegin(set.handle(), "First"), ofx::StatOK);
  EXPECT_EQ(s.params.paramSetValue(p.handle(), 0.5), ofx::StatOK);
  EXPECT_EQ(s.host.openEditGroups(), 1);
  EXPECT_EQ(s.params.paramEditEnd(set.handle()), ofx::StatOK);
  // Made after the group has closed, so it adds no undo label. It carries a time, unlike the first
  // write, whose time stays empty.
  EXPECT_EQ(s.params.paramSetValueAtTime(p.handle(), 4.0, 0.25), ofx::StatOK);
  EXPECT_EQ(s.host.undoLabels(), std::vector<std::string>{"First"});
  EXPECT_EQ(s.host.openEditGroups(), 0);
  const auto writes = s.host.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].openGroups, 1);
  EXPECT_FALSE(writes[0].time);
  EXPECT_EQ(writes[1].time, 4.0);
  EXPECT_EQ(writes[1].value, 0.25);
}

TEST(HostLibrary, ImageLayouts) {
  // A rowBytes of 0 asks for packed rows, and a negative one makes rows run towards lower
  // addresses. Rows are three pixels wide, so -40 for Short RGBA is 24 bytes of pixels and 16 of
  // padding, while -3 for Byte Alpha has none.
  struct Case {
    Depth depth;
    Components components;
    int rowBytes;
  } cases[] = {{Depth::Byte, Components::RGBA, 0},    {Depth::Short, Components::RGBA, -40},
               {Depth::Float, Components::RGBA, 100}, {Depth::Float, Components::RGBA, -64},
               {Depth::Byte, Components::Alpha, -3},  {Depth::Short, Components::RGB, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(depthName(c.depth)) + " " + componentsName(c.components) + " " +
                 std::to_string(c.rowBytes));
    ImageFormat f;
    f.depth = c.depth;
    f.components = c.components;
    // Three by three pixels with an origin away from zero, so addressing that forgets to subtract
    // x1 or y1 lands on the wrong pixel.
    f.bounds = {-1, 5, 2, 8};
    f.rowBytes = c.rowBytes;
    Image image(f);
    const int pixel = bytesPerComponent(c.depth) * componentCount(c.components);
    EXPECT_EQ(image.rowBytes(), c.rowBytes ? c.rowBytes : 3 * pixel);
    // Addressing as a plug-in does it: data + (y - y1) * rowBytes + (x - x1) * pixel.
    auto *data = static_cast<unsigned char *>(image.data());
    // Pixel (1, 7) is two columns and two rows from the origin (-1, 5). With rowBytes -40 and
    // 8-byte pixels that is -80 + 16 = -64 bytes from data.
    EXPECT_EQ(image.pixel(1, 7), data + 2 * image.rowBytes() + 2 * pixel);
    for (int y = 5; y < 8; ++y)
      for (int x = -1; x < 2; ++x)
        image.set(x, y, {1, 0.5f, 0, float(y - 5) / 2});
    // Alpha rises by row as 0, 0.5, 1, so row 7 must read back 1. An Alpha image stores no red,
    // which therefore reads as 0.
    const Rgba back = image.get(1, 7);
    EXPECT_EQ(back.r, c.components == Components::Alpha ? 0 : 1);
    EXPECT_EQ(back.a, 1);
  }
  ImageFormat bytes;
  bytes.depth = Depth::Byte;
  Image b(bytes);
  // Conversion to bytes rounds and clamps: 0.5 * 255 = 127.5 becomes 128, 1.2 becomes 255, and
  // both NaN and -1 become 0.
  b.set(0, 0, {0.5f, 1.2f, std::nanf(""), -1});
  EXPECT_EQ(b.pixel(0, 0)[0], 128);
  EXPECT_EQ(b.pixel(0, 0)[1], 255);
  EXPECT_EQ(b.pixel(0, 0)[2], 0);
  EXPECT_EQ(b.pixel(0, 0)[3], 0);
  ImageFormat none;
  none.nullData = true;
  EXPECT_EQ(Image(none).data(), nullptr);
}

TEST(HostLibrary, ClipsCountFetchesAndReleases) {
  Suites s;
  Effect &e = s.host.makeInstance(s.host.makeDescriptor(), ofx::ContextFilter);
  Clip &clip = e.defineClip("Source");
  clip.setImage(3, std::make_shared<Image>(ImageFormat{}));
  clip.setProvider(
      [](double t) { return t < 0 ? nullptr : std::make_shared<Image>(ImageFormat{}); });
  OfxPropertySetHandle a = nullptr, b = nullptr, c = nullptr;
  EXPECT_EQ(s.effects.clipGetImage(clip.handle(), 3, nullptr, &a), ofx::StatOK);
  const OfxRectD region{0.5, 1, 2, 3};
  EXPECT_EQ(s.effects.clipGetImage(clip.handle(), 8, &region, &b), ofx::StatOK);
  // The provider returns null for negative times, which the plug-in sees as a failed fetch. It is
  // left out of the fetch count and the fetch times below.
  EXPECT_EQ(s.effects.clipGetImage(clip.handle(), -1, nullptr, &c), ofx::StatFailed);
  EXPECT_EQ(s.effects.clipReleaseImage(a), ofx::StatOK);
  // A handle is dead after its release, and the refused second release does not raise the release
  // count.
  EXPECT_EQ(s.effects.clipReleaseImage(a), ofx::StatErrBadHandle);
  EXPECT_EQ(clip.fetches(), 2);
  EXPECT_EQ(clip.releases(), 1);
  EXPECT_EQ(clip.fetchTimes(), (std::vector<double>{3, 8}));
  const auto regions = clip.fetchRegions();
  ASSERT_EQ(regions.size(), 2u);
  // A fetch without a region is recorded as an empty optional, which keeps it distinct from one
  // that asked for a rectangle.
  EXPECT_FALSE(regions[0]);
  ASSERT_TRUE(regions[1]);
  EXPECT_EQ(regions[1]->x1, 0.5);
  EXPECT_EQ(regions[1]->y2, 3);
  EXPECT_EQ(s.effects.clipReleaseImage(b), ofx::StatOK);
}

// While frames are declared on a thread, fetches there at other times fail as
// a missing frame does (whole frames, nearest frame); other threads are served
// as before, and the declaration ends cleanly.
TEST(HostLibrary, ClipServesOnlyDeclaredFrames) {
  Suites s;
  Effect &e = s.host.makeInstance(s.host.makeDescriptor(), ofx::ContextFilter);
  Clip &clip = e.defineClip("Source");
  clip.setProvider([](double) { return std::make_shared<Image>(ImageFormat{}); });
  // Releases what it fetched, so that the loops below leave no image held, and returns the fetch
  // status alone.
  auto fetch = [&](double t) {
    OfxPropertySetHandle image = nullptr;
    const OfxStatus st = s.effects.clipGetImage(clip.handle(), t, nullptr, &image);
    if (st == ofx::StatOK) {
      EXPECT_EQ(s.effects.clipReleaseImage(image), ofx::StatOK);
    }
    return st;
  };
  // Range ends and requested times both round to the nearest frame, so these ranges declare frame
  // 4 and frames 7 to 10. Time 3.6 counts as 4 and 10.4 as 10, but 6.4 counts as 6 and 10.6 as 11,
  // and both are refused.
  clip.declareFrames({{4, 4}, {7.4, 9.6}});
  for (const double t : {4.0, 3.6, 7.0, 10.0, 10.4})
    EXPECT_EQ(fetch(t), ofx::StatOK) << t;
  for (const double t : {3.0, 5.0, 6.4, 10.6, std::nan("")})
    EXPECT_EQ(fetch(t), ofx::StatFailed) << t;
  // Time 5 was just refused on this thread. The join comes before the declaration ends, so the
  // other thread fetches while it is still in force.
  std::thread([&] { EXPECT_EQ(fetch(5), ofx::StatOK); }).join();
  clip.endDeclaredFrames();
  EXPECT_EQ(fetch(5), ofx::StatOK);
  // Served fetches are listed with the time asked for, not the rounded frame. The two 5s are the
  // other thread's fetch and the one after the declaration ended.
  EXPECT_EQ(clip.fetchTimes(), (std::vector<double>{4, 3.6, 7, 10, 10.4, 5, 5}));
}

TEST(HostLibrary, FaultsAndMissingPieces) {
  Suites s;
  PropertySet set(s.host);
  set.setInt("a", 1);
  set.setInt("b", 2);
  // Strikes the second propGetInt call that names "a". The read of "b" in between does not count
  // towards it, and the third read of "a" succeeds again, so the fault fires once.
  s.host.addFault({"propGetInt", ofx::StatErrMemory, "a", 2});
  int v = 0;
  EXPECT_EQ(s.props.propGetInt(set.handle(), "a", 0, &v), ofx::StatOK);
  EXPECT_EQ(s.props.propGetInt(set.handle(), "b", 0, &v), ofx::StatOK);
  EXPECT_EQ(s.props.propGetInt(set.handle(), "a", 0, &v), ofx::StatErrMemory);
  EXPECT_EQ(s.props.propGetInt(set.handle(), "a", 0, &v), ofx::StatOK);
  // The call count covers every propGetInt call, whatever its property and including the one that
  // was made to fail.
  EXPECT_EQ(s.host.calls("propGetInt"), 4);

  s.host.removeFunction(ofx::ParameterSuite, "paramEditEnd");
  // The reference in s.params points at the host's own table, so the removal shows without
  // fetching the suite again.
  EXPECT_EQ(s.params.paramEditEnd, nullptr);
  EXPECT_NE(s.params.paramEditBegin, nullptr);
  // Removing an unknown function name throws, so a misspelt name in a test cannot pass unnoticed.
  EXPECT_THROW(s.host.removeFunction(ofx::ParameterSuite, "paramFly"), HostError);
  s.host.removeSuite(ofx::ImageEffectSuite);
  EXPECT_EQ(s.host.fetchSuite(ofx::ImageEffectSuite, 1), nullptr);
  EXPECT_EQ(s.host.fetchSuite(ofx::PropertySuite, 2), nullptr);
  EXPECT_NE(s.host.fetchSuite(ofx::PropertySuite, 1), nullptr);

  // With these options the property is absent altogether, which a plug-in sees differently from a
  // property set to 0.
  Host silent(HostOptions{true, false});
  EXPECT_FALSE(silent.properties().has(ofx::PropTemporalClipAccess));
}

TEST(HostLibrary, AbortAfterPolls) {
  Suites s;
  Effect &e = s.host.makeDescriptor();
  EXPECT_EQ(s.effects.abort(e.handle()), 0);
  // The count starts here: the poll above is not included, two more answer 0 and the third answers
  // 1.
  s.host.abortAfter(3);
  EXPECT_EQ(s.effects.abort(e.handle()), 0);
  EXPECT_EQ(s.effects.abort(e.handle()), 0);
  EXPECT_EQ(s.effects.abort(e.handle()), 1);
  s.host.setAbort(false);
  EXPECT_EQ(s.effects.abort(e.handle()), 0);
  // Polls are counted whether or not an abort is pending: one before abortAfter, three during it
  // and one after the reset.
  EXPECT_EQ(s.host.abortPolls(), 5);
}

TEST(HostLibrary, ConcurrentFetchesAndReads) {
  Suites s;
  Effect &e = s.host.makeInstance(s.host.makeDescriptor(), ofx::ContextFilter);
  Clip &clip = e.defineClip("Source");
  clip.setProvider([](double) { return std::make_shared<Image>(ImageFormat{}); });
  // Keys of 0 at time 0 and 100 at time 100 make the value equal the time, so each thread can
  // check its reads without shared state.
  Param &p = *e.params().define(ofx::ParamTypeDouble, "p");
  p.setKey(0, 0);
  p.setKey(100, 100);
  constexpr int threads = 8, rounds = 200;
  std::vector<std::thread> pool;
  // The loop counter t is captured by value because it changes while earlier threads are still
  // running. The rest is captured by reference and outlives the threads, which are joined below.
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int k = 0; k < rounds; ++k) {
        OfxPropertySetHandle image = nullptr;
        double v = -1;
        EXPECT_EQ(s.effects.clipGetImage(clip.handle(), t, nullptr, &image), ofx::StatOK);
        EXPECT_EQ(s.params.paramGetValueAtTime(p.handle(), double(k % 100), &v), ofx::StatOK);
        EXPECT_DOUBLE_EQ(v, double(k % 100));
        EXPECT_EQ(s.effects.clipReleaseImage(image), ofx::StatOK);
      }
    });
  for (auto &th : pool)
    th.join();
  // Read after the joins, when the totals are final: 8 * 200 = 1600 of each. A lost counter update
  // would leave a total short.
  EXPECT_EQ(clip.fetches(), threads * rounds);
  EXPECT_EQ(clip.releases(), threads * rounds);
}

} // namespace
} // namespace ofxhost
