// A connected mask that selects nothing leaves a warning on the node until it
// holds a matte again; the pixels are those of any render with a zero matte.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/shell/PluginFixture.h"

using namespace zarvik::test;
using ofxhost::Components;
using ofxhost::Depth;

namespace {

const OfxRectI bounds{0, 0, 6, 4};

// What the mask clip hands over at a time: an RGBA image with colour but no
// alpha (a source without alpha read as alpha), or with alpha in one pixel.
std::shared_ptr<ofxhost::Image> maskImage(std::optional<std::pair<int, int>> lit) {
  auto mask = makeImage(Depth::Float, bounds, premult, 0, Components::RGBA);
  mask->fill({1, 1, 1, 0});
  if (lit) mask->set(lit->first, lit->second, {1, 1, 1, 1});
  return mask;
}

struct Fixture {
  Loaded p;
  std::shared_ptr<ofxhost::Image> source = makeImage(Depth::Float, bounds);

  explicit Fixture(int messageSuite = 2) : p(true, messageSuite) {
    fill(*source);
    p.set("noise", 0.7);
    p.set("selection", 4);
    p.clip("Mask").setConnected(true);
  }

  // Renders time with the mask given; returns the output.
  std::shared_ptr<ofxhost::Image> render(double time, std::shared_ptr<ofxhost::Image> mask,
                                         std::optional<OfxRectI> window = std::nullopt) {
    p.clip("Source").setImage(time, source);
    p.clip("Mask").setImage(time, std::move(mask));
    auto out = makeImage(Depth::Float, bounds);
    EXPECT_EQ(p.effect->render(time, out, window), ofx::StatOK);
    return out;
  }

  bool warned() const {
    const auto shown = p.host.persistentMessage(p.effect->effect());
    if (!shown) return false;
    EXPECT_EQ(shown->type, ofx::MessageWarning);
    EXPECT_NE(shown->text.find("alpha"), std::string::npos) << shown->text;
    return true;
  }

  int posted() const { return int(p.host.messages().size()); }
};

TEST(MaskWarning, ShownWhileTheMaskIsEmpty) {
  Fixture f;
  f.render(0, maskImage(std::nullopt));
  EXPECT_TRUE(f.warned());
  f.render(1, maskImage(std::nullopt));
  EXPECT_TRUE(f.warned());
  EXPECT_EQ(f.posted(), 1); // posted once, not per frame

  f.render(2, maskImage(std::pair{3, 2}));
  EXPECT_FALSE(f.warned());
  f.render(3, maskImage(std::nullopt));
  EXPECT_TRUE(f.warned());
  EXPECT_EQ(f.posted(), 2);

  // Another selection mode uses no mask: nothing to warn about.
  f.p.set("selection", 0);
  f.render(4, maskImage(std::nullopt));
  EXPECT_FALSE(f.warned());
  f.p.set("selection", 4);
  f.render(5, maskImage(std::nullopt));
  EXPECT_TRUE(f.warned());
  f.p.clip("Mask").setConnected(false);
  f.render(6, maskImage(std::nullopt));
  EXPECT_FALSE(f.warned());
  f.p.expectBalanced();
}

// Only the render window counts: a matte outside it selects nothing there.
TEST(MaskWarning, JudgedOverTheRenderWindow) {
  Fixture f;
  f.render(0, maskImage(std::pair{5, 3}), OfxRectI{0, 0, 3, 2});
  EXPECT_TRUE(f.warned());
  f.render(1, maskImage(std::pair{2, 1}), OfxRectI{0, 0, 3, 2});
  EXPECT_FALSE(f.warned());
}

// The warning changes no pixel: an empty mask renders as a disconnected one.
// (One host at a time: the plug-in follows the host that loaded it last.)
TEST(MaskWarning, RenderingIsUnchanged) {
  std::vector<unsigned char> withWarning, source;
  {
    Fixture warned;
    withWarning = warned.render(0, maskImage(std::nullopt))->memory();
    source = warned.source->memory();
    ASSERT_TRUE(warned.warned());
  }
  Fixture quiet;
  quiet.p.clip("Mask").setConnected(false);
  EXPECT_TRUE(quiet.render(0, maskImage(std::nullopt))->memory() == withWarning);
  EXPECT_TRUE(withWarning == source); // nothing selected
}

// A refused render's error replaces the warning; the next good render shows
// the warning again while the mask is still empty.
TEST(MaskWarning, ComesBackAfterARenderError) {
  Fixture f;
  f.render(0, maskImage(std::nullopt));
  ASSERT_TRUE(f.warned());
  f.p.effect->param("tear").forceValue(std::numeric_limits<double>::quiet_NaN());
  f.p.clip("Source").setImage(1, f.source);
  EXPECT_EQ(f.p.effect->render(1, makeImage(Depth::Float, bounds)), ofx::StatErrValue);
  const auto error = f.p.host.persistentMessage(f.p.effect->effect());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->type, ofx::MessageError);
  f.p.effect->param("tear").forceValue(std::nullopt);
  f.render(2, maskImage(std::nullopt));
  EXPECT_TRUE(f.warned());
  f.render(3, maskImage(std::pair{0, 0}));
  EXPECT_FALSE(f.warned());
}

// Persistent messages need version 2 of the message suite; with version 1 a
// warning per frame would flood the user, so nothing is posted.
TEST(MaskWarning, NothingWithoutPersistentMessages) {
  Fixture f(1);
  f.render(0, maskImage(std::nullopt));
  EXPECT_EQ(f.posted(), 0);
}

} // namespace
