// Images that state a render scale or a field: the render's own is taken,
// another is refused with a message and nothing is rendered; an image that
// states neither is taken as it comes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/shell/PluginFixture.h"

using namespace zarvik::test;
using ofxhost::Depth;
using ofxhost::Rgba;

namespace {

// A temporal look on a moving clip of 8 frames, so that history images are
// fetched too, rendered at frame 4 with the given scale and field.
struct Outcome {
  OfxStatus status;
  std::optional<std::string> message;
  std::vector<unsigned char> output;
};

Outcome renderWith(const ofxhost::HostOptions &options, OfxPointD scale, const std::string &field) {
  Loaded p(options);
  const OfxRectI bounds{0, 0, 24, 12};
  p.set("noise", 0.5);
  p.set("feedback", 0.6);
  p.clip("Source").setFrameRange(0, 7);
  for (int t = 0; t < 8; ++t) {
    auto image = makeImage(Depth::Float, bounds);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 24; ++x)
        image->set(x, y, Rgba{float((x + 3 * t) % 24) / 24, float(y) / 12, 0.5f, 1});
    p.clip("Source").setImage(t, image);
  }
  auto output = makeImage(Depth::Float, bounds);
  output->fill(Rgba{0.25f, 0.25f, 0.25f, 0.25f});
  Outcome run{p.effect->render(4, output, std::nullopt, scale, field), std::nullopt,
              output->memory()};
  if (const auto shown = p.host.persistentMessage(p.effect->effect())) run.message = shown->text;
  p.expectBalanced();
  return run;
}

} // namespace

TEST(ImageSpace, OnlyImagesOfTheRendersScaleAndFieldAreRendered) {
  struct Case {
    const char *name;
    bool stated;       // images state a scale and a field
    OfxPointD scale;   // what they state instead of the render's; 0: the render's
    const char *field; // null: the render's
    OfxPointD renderScale;
    std::string renderField;
    const char *message; // null: rendered
  } cases[] = {
      {"the render's scale and field", true, {0, 0}, nullptr, {0.5, 0.5}, ofx::FieldNone, nullptr},
      {"neither stated", false, {0, 0}, nullptr, {0.5, 0.5}, ofx::FieldNone, nullptr},
      {"neither stated, a field rendered",
       false,
       {0, 0},
       nullptr,
       {1, 1},
       ofx::FieldLower,
       nullptr},
      {"the scale through single precision",
       true,
       OfxPointD{double(1 / 3.0f), double(1 / 3.0f)},
       nullptr,
       {1 / 3.0, 1 / 3.0},
       ofx::FieldNone,
       nullptr},
      {"full size at a proxy scale",
       true,
       OfxPointD{1, 1},
       nullptr,
       {0.5, 0.5},
       ofx::FieldNone,
       "Zarvik cannot render: the Source clip delivered an image at render scale 1 x 1, but this "
       "render is at 0.5 x 0.5."},
      {"a proxy at full size",
       true,
       OfxPointD{0.25, 0.5},
       nullptr,
       {1, 1},
       ofx::FieldNone,
       "Zarvik cannot render: the Source clip delivered an image at render scale 0.25 x 0.5, but "
       "this render is at 1 x 1."},
      {"a field where whole frames are rendered",
       true,
       {0, 0},
       ofx::FieldLower,
       {1, 1},
       ofx::FieldNone,
       "Zarvik cannot render: the Source clip delivered an image of the lower field, but this "
       "render is of whole frames."},
      {"the other field",
       true,
       {0, 0},
       ofx::FieldUpper,
       {1, 1},
       ofx::FieldLower,
       "Zarvik cannot render: the Source clip delivered an image of the upper field, but this "
       "render is of the lower field."},
      {"both fields where one is rendered",
       true,
       {0, 0},
       ofx::FieldBoth,
       {1, 1},
       ofx::FieldUpper,
       "Zarvik cannot render: the Source clip delivered an image of both fields, but this render "
       "is of the upper field."},
      {"the field rendered", true, {0, 0}, nullptr, {1, 1}, ofx::FieldLower, nullptr},
      {"no field while a field is rendered",
       true,
       {0, 0},
       ofx::FieldNone,
       {1, 1},
       ofx::FieldUpper,
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ofxhost::HostOptions options;
    options.imageSpace = c.stated;
    options.imageScale = c.scale;
    options.imageField = c.field;
    const Outcome run = renderWith(options, c.renderScale, c.renderField);
    // What a host that states nothing gets is the reference.
    ofxhost::HostOptions silent;
    silent.imageSpace = false;
    const Outcome reference = renderWith(silent, c.renderScale, c.renderField);
    ASSERT_EQ(reference.status, ofx::StatOK);
    if (!c.message) {
      EXPECT_EQ(run.status, ofx::StatOK);
      EXPECT_FALSE(run.message);
      EXPECT_EQ(run.output, reference.output);
      continue;
    }
    EXPECT_EQ(run.status, ofx::StatErrFormat);
    ASSERT_TRUE(run.message);
    EXPECT_EQ(*run.message, c.message);
    // Nothing was rendered: the output keeps what it held.
    const auto untouched = makeImage(Depth::Float, {0, 0, 24, 12});
    untouched->fill(Rgba{0.25f, 0.25f, 0.25f, 0.25f});
    EXPECT_EQ(run.output, untouched->memory());
    EXPECT_NE(run.output, reference.output);
  }
}
