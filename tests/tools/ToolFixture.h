// The scratch folder each tool test runs in, and small media made by ffmpeg
// at test time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/Run.h"
#include "tools/media/ImageFiles.h"
#include "tools/media/Process.h"
#include "tools/media/Video.h"

namespace zarvik::tool::test {

inline bool haveFfmpeg() {
  return !findProgram("ffmpeg").empty() && !findProgram("ffprobe").empty();
}

// FFmpeg's programs make and check the media, and the tool reads and writes
// video through FFmpeg's libraries, which a build may leave out.
#define ZARVIK_NEEDS_FFMPEG()                                                                      \
  if (!::zarvik::tool::test::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";              \
  if (!::zarvik::tool::videoAvailable()) GTEST_SKIP() << "video is not available in this build"
#define ZARVIK_NEEDS_EXR()                                                                         \
  if (!::zarvik::tool::exrAvailable()) GTEST_SKIP() << "EXR is not available in this build"

class RenderTool : public ::testing::Test {
protected:
  fs::path dir;

  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "zarvik-tool-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string at(const std::string &name) const { return (dir / name).string(); }
  Result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
             const fs::path &input = {}) {
    return runTool(dir, args, env, input);
  }
  // Files of a folder, sorted by name.
  std::vector<fs::path> files(const std::string &folder) const {
    std::vector<fs::path> out;
    if (fs::exists(dir / folder))
      for (const auto &e : fs::directory_iterator(dir / folder))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // ffmpeg with quiet logging and the given arguments; fails the test when
  // ffmpeg fails.
  Result ffmpeg(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {findProgram("ffmpeg"), "-v", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r = runProgram(dir, argv);
    EXPECT_EQ(r.code, 0) << r.err;
    return r;
  }
  // A clip of `frames` frames of ffmpeg's test pattern at w x h, encoded with
  // the given output arguments into name.
  void makeClip(const std::string &name, int w, int h, int frames,
                const std::vector<std::string> &encode) {
    std::vector<std::string> args = {
        "-f",        "lavfi",
        "-i",        "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=24",
        "-frames:v", std::to_string(frames)};
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(at(name));
    ffmpeg(args);
  }
  // One stream property as ffprobe reports it ("codec_name", "width", ...).
  std::string probe(const std::string &name, const std::string &entry,
                    const std::string &stream = "v:0") {
    const Result r = runProgram(dir, {findProgram("ffprobe"), "-v", "error", "-select_streams",
                                      stream, "-show_entries", "stream=" + entry, "-of",
                                      "default=noprint_wrappers=1:nokey=1", at(name)});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
      out.pop_back();
    return out;
  }
  // The end of the last audio packet, in seconds.
  double audioSeconds(const std::string &name) {
    const Result r = runProgram(dir, {findProgram("ffprobe"), "-v", "error", "-select_streams",
                                      "a:0", "-show_entries", "packet=pts_time,duration_time",
                                      "-of", "csv=p=0", at(name)});
    double end = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t comma = line.find(',');
      if (comma == std::string::npos) continue;
      end = std::max(end, std::atof(line.c_str()) + std::atof(line.c_str() + comma + 1));
    }
    return end;
  }
  // Frames counted by decoding.
  int countFrames(const std::string &name) {
    const Result r =
        runProgram(dir, {findProgram("ffprobe"), "-v", "error", "-select_streams", "v:0",
                         "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                         "default=noprint_wrappers=1:nokey=1", at(name)});
    return std::atoi(r.out.c_str());
  }
  // The mean PSNR of b against a over all frames, in dB.
  double psnr(const std::string &a, const std::string &b) {
    const Result r = runProgram(dir, {findProgram("ffmpeg"), "-nostdin", "-i", at(a), "-i", at(b),
                                      "-lavfi", "psnr", "-f", "null", "-"});
    const std::size_t at = r.err.find("average:");
    if (at == std::string::npos) return 0;
    const std::string value = r.err.substr(at + 8);
    return value.rfind("inf", 0) == 0 ? 1000 : std::atof(value.c_str());
  }
};

inline void expectSameFiles(const std::vector<fs::path> &a, const std::vector<fs::path> &b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].filename(), b[i].filename());
    EXPECT_TRUE(readFile(a[i]) == readFile(b[i])) << a[i] << " and " << b[i] << " differ";
  }
}

} // namespace zarvik::tool::test
