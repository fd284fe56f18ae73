// Input images the program must refuse or read in full: sizes beyond the
// limits, and EXR files whose channels are not R, G, B.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "tests/tools/ClaimedPng.h"
#include "tests/tools/ToolFixture.h"

#ifdef ZARVIK_HAVE_OPENEXR
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#endif

namespace zarvik::tool::test {

// The first two sizes are refused with no option given. small.png has 16 x 16 = 256 pixels and is
// refused only because its case lowers the limit to 100.
TEST_F(RenderTool, OversizedImagesAreRefusedBeforeTheirPixelsAreRead) {
  claimedPng(dir / "big.png", 20000, 20000);
  claimedPng(dir / "huge.png", 100000, 100000);
  writePng(at("small.png"), Picture(16, 16), 8);
  struct Case {
    const char *input;
    std::vector<std::string> extra;
    const char *size;
  } cases[] = {
      {"big.png", {}, "20000x20000"},
      {"huge.png", {}, "100000x100000"},
      {"small.png", {"--max-pixels", "100"}, "16x16"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = {"-i", at(c.input), "-o", at("out/")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = run(args);
    EXPECT_EQ(r.code, 3); // input unreadable
    EXPECT_NE(r.err.find(at(c.input)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("it is ") + c.size + ", above the limit"), std::string::npos)
        << r.err;
  }
  // The library call itself refuses as well.
  EXPECT_THROW(readPng(at("big.png")), Failure);
}

TEST_F(RenderTool, ExrLuminanceIsReadAsGrey) {
  ZARVIK_NEEDS_EXR();
  ZARVIK_NEEDS_FFMPEG();
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x18", "-frames:v", "1", "-pix_fmt", "grayf32le",
          "-compression", "0", at("y.exr")});
  const Picture p = readExr(at("y.exr"));
  float brightest = 0;
  // Samples come four to a pixel, so the step of 4 visits each pixel once and compares its first
  // three values.
  for (std::size_t i = 0; i < p.samples.size(); i += 4) {
    EXPECT_EQ(p.samples[i], p.samples[i + 1]);
    EXPECT_EQ(p.samples[i], p.samples[i + 2]);
    brightest = std::max(brightest, p.samples[i]);
  }
  EXPECT_GT(brightest, 0.5f); // not black
  EXPECT_EQ(p.alpha, Alpha::Opaque);
}

#ifdef ZARVIK_HAVE_OPENEXR
namespace {

// A 4x2 float EXR with the named channels, each holding value.
void exrWith(const fs::path &path, const std::vector<const char *> &channels, float value) {
  Imf::Header header(4, 2);
  // One array of 4 x 2 = 8 floats serves all the channels, which therefore hold the same value.
  // The frame buffer keeps pointers into it, so it must live until writePixels is done.
  std::vector<float> pixels(8, value);
  Imf::FrameBuffer buffer;
  for (const char *name : channels) {
    header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    // The strides are in bytes: one float to the next pixel, four floats to the next row.
    buffer.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(pixels.data()),
                                   sizeof(float), 4 * sizeof(float)));
  }
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(buffer);
  file.writePixels(2);
}

} // namespace

TEST_F(RenderTool, ExrChannelSetsOtherThanColourOrLuminanceAreRefused) {
  exrWith(dir / "ya.exr", {"Y", "A"}, 0.5f);
  const Picture ya = readExr(at("ya.exr"));
  EXPECT_EQ(ya.alpha, Alpha::Premultiplied);
  // Y and A are both 0.5. A colour sample of 0.5 shows that luminance is taken as already
  // multiplied by alpha; dividing by alpha would give 1.0.
  EXPECT_EQ(ya.samples[0], 0.5f);
  EXPECT_EQ(ya.samples[2], 0.5f);
  EXPECT_EQ(ya.samples[3], 0.5f);

  // R alone does not make a colour image. The message lists R before Z although Z was inserted
  // first, because OpenEXR keeps its channels sorted by name.
  exrWith(dir / "depth.exr", {"Z", "R"}, 1.0f);
  const Result r = run({"-i", at("depth.exr"), "-o", at("out/")});
  EXPECT_EQ(r.code, 3); // input unreadable
  EXPECT_NE(r.err.find("it has the channels R, Z"), std::string::npos) << r.err;
}
#else
// The refusal comes with exit code 1, not the 3 of an unreadable input, and concerns the output
// name, as no input is given.
TEST_F(RenderTool, ExrIsRefusedPlainlyWithoutOpenExr) {
  const Result r = run({"--length", "1", "-o", at("a.%04d.exr")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("EXR is not available in this build"), std::string::npos) << r.err;
}
#endif

} // namespace zarvik::tool::test
