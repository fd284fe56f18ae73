// Input whose headers hold values no honest file has: sizes up to 2^32, a
// display matrix with the largest entries, colour codes no standard names.
// Each is refused with the reason or read as far as it makes sense, never
// computed with as it stands.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "tests/tools/ClaimedPng.h"
#include "tests/tools/ToolFixture.h"

namespace zarvik::tool::test {

namespace {

// An EXR file as the program writes it, with its data window replaced by
// the corners given and nothing after the header's line offsets.
void claimedExr(const fs::path &path, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                std::int32_t y1) {
  writeExr(path.string(), Picture(8, 8));
  std::string data = readFile(path);
  const std::string name("dataWindow\0box2i\0", 17);
  const std::size_t at = data.find(name);
  ASSERT_NE(at, std::string::npos);
  const std::int32_t box[4] = {x0, y0, x1, y1}; // little-endian, as the file is
  std::memcpy(data.data() + at + name.size() + 4, box, sizeof box);
  std::ofstream(path, std::ios::binary) << data;
}

// A y4m stream of `frames` grey 4:2:0 frames.
void y4m(const fs::path &path, int width, int height, int frames) {
  std::string data = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                     " F24:1 Ip A1:1 C420jpeg\n";
  for (int f = 0; f < frames; ++f)
    data += "FRAME\n" + std::string(std::size_t(width * height * 3 / 2), '\x80');
  std::ofstream(path, std::ios::binary) << data;
}

} // namespace

TEST_F(RenderTool, HeaderSizesOfAnyValueAreRefusedWithTheirSize) {
  claimedPng(dir / "widest.png", 0xffffffffu, 0xffffffffu);
  const bool exr = exrAvailable();
  if (exr) {
    claimedExr(dir / "span.exr", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    claimedExr(dir / "tall.exr", 0, 0, 65535, 65535);
  }
  struct Case {
    const char *input;
    const char *size;
    bool needsExr;
  } cases[] = {
      {"widest.png", "4294967295x4294967295", false},
      {"span.exr", "4294967296x4294967296", true},
      {"tall.exr", "65536x65536", true},
  };
  for (const Case &c : cases) {
    if (c.needsExr && !exr) continue;
    SCOPED_TRACE(c.input);
    const Result r = run({"-i", at(c.input), "-o", at("out/")});
    EXPECT_EQ(r.code, 3) << r.err; // input unreadable
    EXPECT_NE(r.err.find(std::string("it is ") + c.size + ", above the limit"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST_F(RenderTool, ExrHeadersAreRefusedBeforeTheLibraryMakesRoomForThem) {
  ZARVIK_NEEDS_EXR();
  // A header whose last attribute claims almost two gigabytes, which the
  // library would allocate and fill before finding the file at its end.
  const auto header = [](std::int32_t version, const std::string &before) {
    std::string data = "\x76\x2f\x31\x01";
    const std::int32_t size = 0x6ffffff0;
    data.append(reinterpret_cast<const char *>(&version), 4);
    data += before + std::string("owner\0string\0", 13);
    data.append(reinterpret_cast<const char *>(&size), 4);
    return data;
  };
  // A channel list that says it is empty and goes on (the library reads a
  // channel list up to its end, whatever size it says): the long string
  // hides in it from a reader that goes by the sizes alone.
  const std::string channels = std::string("channels\0chlist\0", 16) + std::string(4, '\0') +
                               std::string("Y\0", 2) + std::string(16, '\1') + '\0';
  struct Case {
    const char *input;
    std::string data;
    const char *message;
  } cases[] = {
      {"string.exr", header(2, ""), "an attribute of its header runs past the end of the file"},
      {"channels.exr", header(2, channels), "an attribute of its header runs past its own end"},
      // Flags no version of the format has: not read ahead, and refused by
      // the library.
      {"flags.exr", header(2 | 0x100000, ""), "unrecognized flags"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    std::ofstream(dir / c.input, std::ios::binary) << c.data;
    const Result r = run({"-i", at(c.input), "-o", at("out/")});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(RenderTool, VideoFramesAboveTheLimitAreRefusedBeforeTheyAreDecoded) {
  ZARVIK_NEEDS_FFMPEG();
  y4m(dir / "clip.y4m", 16, 16, 2);
  struct Case {
    const char *label;
    std::string input;
    fs::path stdinFile;
  } cases[] = {
      {"file", at("clip.y4m"), {}},
      {"standard input", "-", dir / "clip.y4m"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const Result r = run({"-i", c.input, "--max-pixels", "100", "-o", at("out/")}, {}, c.stdinFile);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("it is 16x16, above the limit of 100 pixels"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  // At the limit the frames are read.
  const Result r = run({"-i", at("clip.y4m"), "--max-pixels", "256", "-o", at("out/")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(files("out").size(), 2u);
}

TEST_F(RenderTool, ColourCodesNoStandardNamesAreReadAsUntagged) {
  ZARVIK_NEEDS_FFMPEG();
  makeClip("tagged.mkv", 16, 16, 2,
           {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries",
            "bt709", "-color_trc", "bt709"});
  // Matroska stores each code as a one-byte element; 130 is no code at all,
  // and the library passes it on as it is.
  std::string data = readFile(dir / "tagged.mkv");
  for (const char *id : {"\x55\xb1", "\x55\xba", "\x55\xbb"}) { // matrix, transfer, primaries
    const std::size_t at = data.find(std::string(id) + "\x81\x01");
    ASSERT_NE(at, std::string::npos);
    data[at + 3] = char(130);
  }
  std::ofstream(dir / "odd.mkv", std::ios::binary) << data;
  const VideoInfo info = probeVideo(at("odd.mkv"));
  EXPECT_EQ(info.colour.matrix, "");
  EXPECT_EQ(info.colour.primaries, "");
  EXPECT_EQ(info.colour.transfer, "");
  const Result r = run({"-i", at("odd.mkv"), "-o", at("out.mkv")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("does not tag its colour"), std::string::npos) << r.err;
  EXPECT_EQ(probe("out.mkv", "color_primaries"), "unknown");
}

TEST_F(RenderTool, ADisplayMatrixWithTheLargestEntriesIsKeptExactly) {
  ZARVIK_NEEDS_FFMPEG();
  makeClip("turned.mp4", 32, 16, 2, {"-c:v", "mpeg4"});
  // A quarter turn at the largest scale the matrix can hold, written into
  // the track header (this ffmpeg cannot set a matrix itself).
  std::string data = readFile(dir / "turned.mp4");
  const std::size_t tkhd = data.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  const std::int32_t m[9] = {0, INT32_MAX, 0, -INT32_MAX, 0, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i)
    for (int b = 0; b < 4; ++b)
      data[tkhd + 44 + std::size_t(4 * i + b)] = char((std::uint32_t(m[i]) >> (24 - 8 * b)) & 255);
  std::ofstream(dir / "turned.mp4", std::ios::binary) << data;
  const VideoInfo source = probeVideo(at("turned.mp4"));
  ASSERT_EQ(source.displayMatrix.size(), 9u);
  EXPECT_EQ(source.rotation, 90);
  const Result r = run({"-i", at("turned.mp4"), "-o", at("turned.mov")});
  ASSERT_EQ(r.code, 0) << r.err;
  const VideoInfo written = probeVideo(at("turned.mov"));
  EXPECT_EQ(written.displayMatrix, source.displayMatrix);
  EXPECT_EQ(written.rotation, 90);
}

} // namespace zarvik::tool::test
