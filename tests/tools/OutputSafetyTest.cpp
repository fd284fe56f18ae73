// What a failed or stopped render leaves behind: never a file that passes
// for a finished output.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "tests/tools/ToolFixture.h"
#include "tools/media/Synthetic.h"

namespace zarvik::tool::test {

namespace {

// Every name in the folder, hidden ones included.
std::vector<std::string> names(const fs::path &folder) {
  std::vector<std::string> out;
  // A folder that does not exist gives an empty list; the iterator would throw on it.
  if (fs::exists(folder))
    for (const auto &e : fs::directory_iterator(folder))
      out.push_back(e.path().filename().string());
  // Directory order is unspecified, and callers compare the list by position.
  std::sort(out.begin(), out.end());
  return out;
}

// Six frames, the fourth cut short after its header.
void brokenSequence(const fs::path &dir) {
  fs::create_directories(dir / "in");
  for (int f = 0; f < 6; ++f)
    writePng((dir / "in" / ("f." + std::to_string(f) + ".png")).string(),
             SyntheticClip{32, 18, 6}.frame(f), 8);
  // The first half of the file still holds the header, so the fault shows up when frame 3 is
  // decoded. Frames 0, 1 and 2 are the whole run before it, which is the "3 of 6" the cases
  // expect.
  const fs::path broken = dir / "in" / "f.3.png";
  fs::resize_file(broken, fs::file_size(broken) / 2);
}

} // namespace

// A failed render leaves no unfinished video; what was read of a damaged
// input stays, a video with the frames before the damage as a sequence does.
TEST_F(RenderTool, AFailedRenderLeavesNoVideoAndCountsTheFramesOfASequence) {
  const bool ffmpeg = haveFfmpeg() && videoAvailable();
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool video;
    const char *message;
    int code;
    bool kept = true; // the first three frames stay
  } cases[] = {
      {"render fails, video",
       {"--bundle", ZARVIK_FAILING_PLUGIN, "--length", "3", "-o", "@/out/clip.mkv"},
       {"ZARVIK_TEST_FAIL="},
       true,
       "failed the render action",
       7,
       false},
      {"input frame fails, video",
       {"-i", "@/in/f.%d.png", "-o", "@/out/clip.mkv"},
       {},
       true,
       "cannot read PNG",
       3},
      {"input frame fails, video on several threads",
       {"-i", "@/in/f.%d.png", "--threads", "6", "-o", "@/out/clip.mkv"},
       {},
       true,
       "; 3 of 6 frames written",
       3},
      {"input frame fails, sequence",
       {"-i", "@/in/f.%d.png", "--threads", "1", "-o", "@/out/"},
       {},
       false,
       "; 3 of 6 frames written",
       3},
      // Frames after the broken one may finish first; they go again, so the
      // run from the first frame has no holes.
      {"input frame fails, sequence on several threads",
       {"-i", "@/in/f.%d.png", "--threads", "6", "-o", "@/out/"},
       {},
       false,
       "; 3 of 6 frames written",
       3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.video && !ffmpeg) continue;
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    brokenSequence(dir);
    std::vector<std::string> args;
    for (std::string a : c.args)
      args.push_back(a[0] == '@' ? dir.string() + a.substr(1) : a);
    const Result r = run(args, c.env);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const std::vector<std::string> left = names(dir / "out");
    if (!c.kept)
      EXPECT_TRUE(left.empty()) << left.front();
    else if (c.video)
      EXPECT_EQ(probeVideo(at("out/clip.mkv")).frames, 3);
    else
      EXPECT_EQ(left,
                (std::vector<std::string>{"frame.0000.png", "frame.0001.png", "frame.0002.png"}));
  }
}

TEST_F(RenderTool, ASignalStopsTheRenderAndRemovesTheUnfinishedVideo) {
  ZARVIK_NEEDS_FFMPEG();
  struct Case {
    int signal;
    const char *output;
  } cases[] = {{SIGTERM, "out/clip.mkv"}, {SIGINT, "out/"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    // The clip is long so that the render is still going when the signal arrives after 1500 ms.
    const Result r = runProgram(dir,
                                {ZARVIK_RENDER_PROGRAM, "--size", "320x180", "--length", "5000",
                                 "--look", "Worn VHS", "-o", at(c.output)},
                                {}, {}, c.signal, 1500);
    // SIGTERM is 15, so 143 is expected. runProgram reports that number both for a child killed by
    // the signal and for one that exits with 143, so the message checked next is what shows that
    // the tool handled the stop itself.
    EXPECT_EQ(r.code, 128 + c.signal) << r.err;
    EXPECT_NE(r.err.find("stopped by"), std::string::npos) << r.err;
    for (const std::string &name : names(dir / "out"))
      EXPECT_NE(name[0], '.') << name; // no unfinished file, only whole frames
    // One side has to be a std::string, because == on two char pointers compares addresses.
    if (c.output == std::string("out/clip.mkv")) {
      EXPECT_TRUE(names(dir / "out").empty());
    } else {
      // How many frames were done depends on the machine's speed, so any count passes.
      EXPECT_TRUE(std::regex_search(r.err, std::regex("\\d+ of 5000 frames written"))) << r.err;
      const std::vector<std::string> left = names(dir / "out");
      // The names are sorted and padded to four digits, enough for 5000 frames, so entry i must be
      // frame i. With frame 2 absent, frame.0003.png would stand at i = 2 and fail.
      for (std::size_t i = 0; i < left.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "frame.%04zu.png", i);
        EXPECT_EQ(left[i], expected); // a run from the first frame
      }
    }
  }
}

TEST_F(RenderTool, AFullDiskIsNamedWithTheFile) {
  // A link to the device that is always full; writing removes the link only.
  const fs::path sheet = dir / "sheet.png";
  // The device can be opened but refuses data, so the error comes from writing, not from opening.
  fs::create_symlink("/dev/full", sheet);
  try {
    writePng(sheet.string(), Picture(4, 4), 8);
    ADD_FAILURE() << "writing to a full device succeeded";
  } catch (const Failure &e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    // The message must give the path the caller passed, which is the link and not the device
    // behind it.
    EXPECT_NE(std::string(e.what()).find(sheet.string()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::exists("/dev/full"));
}

} // namespace zarvik::tool::test
