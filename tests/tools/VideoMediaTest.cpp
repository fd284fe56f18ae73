// zarvik-render on video made by ffmpeg at test time: frame ranges, colour,
// sound, sizes and pipes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>

#include "tests/tools/ToolFixture.h"

namespace zarvik::tool::test {

namespace {

// A few frames of ffmpeg's test pattern at moderate saturation (fully
// saturated edges fall outside the RGB cube after chroma upsampling).
const std::string pattern = "testsrc2=size=96x64:rate=24,hue=s=0.5";
// The scale filter converts the samples to BT.709 in limited range, and the four colour options
// label the stream that way. Both halves must agree: a label without the conversion would make a
// reader decode the pictures with the wrong matrix.
const std::vector<std::string> h264 = {"-vf",
                                       "scale=out_color_matrix=bt709:out_range=tv",
                                       "-c:v",
                                       "libx264",
                                       "-crf",
                                       "12",
                                       "-pix_fmt",
                                       "yuv420p",
                                       "-colorspace",
                                       "bt709",
                                       "-color_primaries",
                                       "bt709",
                                       "-color_trc",
                                       "bt709",
                                       "-color_range",
                                       "tv"};

class VideoMedia : public RenderTool {
protected:
  // The base call comes first because it creates dir. The skip macro expands to a return from
  // SetUp, and a skip raised here also keeps the test body from running, so the tests need no
  // check of their own.
  void SetUp() override {
    RenderTool::SetUp();
    ZARVIK_NEEDS_FFMPEG();
  }
  // frames of the pattern, with a tone when audio is given.
  void make(const std::string &name, int frames, const std::vector<std::string> &encode,
            bool tone = false) {
    // end_frame is exclusive, so 12 keeps frames 0 to 11. The source has no end of its own, so
    // without the trim ffmpeg would keep encoding.
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     pattern + ",trim=end_frame=" + std::to_string(frames)};
    // The tone is a second input as long as the pictures: 12 frames at 24 per second give 0.5 s,
    // 24 give 1 s. ffmpeg by default takes one video and one audio stream from its inputs, so no
    // mapping is needed.
    if (tone)
      args.insert(args.end(), {"-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000:duration=" +
                                   std::to_string(frames / 24.0)});
    // ffmpeg applies options to the next file named, so the encoder settings must follow the
    // inputs and come before the output name.
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(at(name));
    ffmpeg(args);
  }
  std::string frameDigests(const std::string &name, const std::vector<std::string> &filter) {
    std::vector<std::string> argv = {
        findProgram("ffmpeg"), "-v", "error", "-nostdin", "-i", at(name)};
    argv.insert(argv.end(), filter.begin(), filter.end());
    argv.insert(argv.end(), {"-pix_fmt", "rgb24", "-f", "framemd5", "-"});
    const Result r = runProgram(dir, argv);
    EXPECT_EQ(r.code, 0) << r.err;
    // Only the digests: timestamps differ for a range that starts later.
    std::string digests;
    std::regex md5("[0-9a-f]{32}");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), md5);
         it != std::sregex_iterator(); ++it)
      digests += it->str() + "\n";
    return digests;
  }
};

} // namespace

TEST_F(VideoMedia, AFrameRangeRendersWhatTheFullRenderGivesForIt) {
  make("h264.mp4", 12, h264);
  make("prores.mov", 12, {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}, true);
  make("ffv1.mkv", 12, {"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
  // The files are numbered 1001 to 1012, so a range for them has to be given in file numbers and
  // not counted from zero.
  make("png8.%04d.png", 12, {"-start_number", "1001"});
  make("png16.%04d.png", 12, {"-start_number", "1001", "-pix_fmt", "rgb48be"});
  struct Case {
    const char *input;
    // The number that --frames uses for the input's first frame: 0 for a video, the first file's
    // number for an image sequence.
    int first;
  } cases[] = {{"h264.mp4", 0},
               {"prores.mov", 0},
               {"ffv1.mkv", 0},
               {"png8.%04d.png", 1001},
               {"png16.%04d.png", 1001}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    // Every case writes to the same two folders. Leftovers would break the count of four: frames
    // 5-8 of a video would still lie beside 1006-1009 of a sequence.
    fs::remove_all(dir / "full");
    fs::remove_all(dir / "part");
    const std::vector<std::string> look = {"-i", at(c.input), "--look", "Echo Tunnel", "-q"};
    std::vector<std::string> full = look, part = look;
    full.insert(full.end(), {"-o", at("full/")});
    // Both ends are included, so first = 0 gives "5-8" and first = 1001 gives "1006-1009", four
    // frames each. Starting five frames in makes a look that depends on earlier frames show a
    // difference if the range ignored them.
    const std::string range = std::to_string(c.first + 5) + "-" + std::to_string(c.first + 8);
    part.insert(part.end(), {"--frames", range, "-o", at("part/")});
    const Result a = run(full), b = run(part);
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    const std::vector<fs::path> parts = files("part");
    ASSERT_EQ(parts.size(), 4u);
    // Files are paired by name, so a partial render must keep the numbers of the full one. A
    // missing full frame reads as empty and fails the comparison too.
    for (const fs::path &p : parts)
      EXPECT_TRUE(readFile(p) == readFile(dir / "full" / p.filename())) << p.filename();
  }
  // The contact sheet of a video reads the stream once and renders every look.
  const Result sheet = run({"-i", at("prores.mov"), "--contact-sheet", at("sheet.png")});
  ASSERT_EQ(sheet.code, 0) << sheet.err;
  // Four pictures of 96 pixels and five gaps of 8, counting the outer edges: 384 + 40 = 424.
  EXPECT_EQ(readPngInfo(at("sheet.png")).width, 4 * 96 + 5 * 8);
}

TEST_F(VideoMedia, ColourIsReadAndWrittenWithTheStreamsOwnMatrix) {
  make("in.mp4", 12, h264);
  // This encoder stores the range but not the matrix, which is then BT.601.
  make("in.mov", 12,
       {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-c:v", "prores_ks", "-pix_fmt",
        "yuv422p10le", "-color_range", "tv"});
  struct Case {
    const char *input, *output, *plain;
    std::vector<const char *> tags;
    const char *note; // what reading it as BT.601 says; empty: nothing
  } cases[] = {
      {"in.mp4",
       "clean.mp4",
       "plain.mp4",
       {"color_space", "color_primaries", "color_transfer", "color_range"},
       ""},
      {"in.mov",
       "clean.mov",
       "plain.mov",
       {"color_space", "color_primaries", "color_transfer"},
       "tags its range but not its colour matrix; it is read as BT.601"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    // The same encoder settings as the program's H.264 default.
    ffmpeg(
        {"-i", at(c.input), "-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p", at(c.plain)});
    const Result r = run({"-i", at(c.input), "-o", at(c.output)});
    ASSERT_EQ(r.code, 0) << r.err;
    if (*c.note)
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, ""); // tagged input: no note
    // The expected value is probed from the input and not written out here, so a tag that the
    // input lacks must be reported the same way for the output.
    for (const char *tag : c.tags)
      EXPECT_EQ(probe(c.output, tag), probe(c.input, tag)) << tag;
    // Both encodes are measured against the same input, so ordinary H.264 loss cancels out. If the
    // plain one reaches 45 dB, the program's must exceed 44.5. A wrong matrix would shift colours
    // across the picture and cost far more.
    EXPECT_GT(psnr(c.input, c.output), psnr(c.input, c.plain) - 0.5);
  }
}

TEST_F(VideoMedia, UntaggedColourIsReadAsFfmpegReadsItAndSaidOnce) {
  make("plain.mp4", 6, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const Result r = run({"-i", at("plain.mp4"), "-o", at("out.mp4")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::size_t notes = 0;
  // Each search resumes one character past the last match, so the loop counts every occurrence and
  // a repeated note fails the test.
  for (std::size_t at = r.err.find("does not tag its colour"); at != std::string::npos;
       at = r.err.find("does not tag its colour", at + 1))
    ++notes;
  EXPECT_EQ(notes, 1u) << r.err;
  EXPECT_EQ(probe("out.mp4", "color_space"), probe("plain.mp4", "color_space"));
  // With no reference encode here, a fixed floor is used. psnr() gives 0 when ffmpeg reports no
  // average, which fails as well.
  EXPECT_GT(psnr("plain.mp4", "out.mp4"), 35.0);
}

TEST_F(VideoMedia, SoundIsKeptCutToTheRangeOrLeftOutWhenAsked) {
  make("in.mov", 24, {"-c:v", "prores_ks", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"}, true);
  struct Case {
    const char *output;
    std::vector<std::string> extra;
    const char *codec; // of the output's audio, "" for none
  } cases[] = {
      {"cut.mp4", {"--frames", "6-17"}, "aac"},       // mp4 cannot take PCM
      {"cut.mkv", {"--frames", "6-17"}, "pcm_s16le"}, // copied
      {"silent.mkv", {"--no-audio"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {"-i", at("in.mov"), "-o", at(c.output)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The selector "a" covers all audio streams and probe() returns an empty string when there are
    // none, which is what the silent case expects.
    EXPECT_EQ(probe(c.output, "codec_name", "a"), c.codec);
    if (*c.codec) {
      // Frames 6-17 are 12 frames, 12 / 24 = 0.5 s. The end of the last packet is measured, so
      // sound that kept its source times would end near 0.75 and fail. The tolerance leaves room
      // for whole AAC packets, about 0.02 s each.
      EXPECT_NEAR(audioSeconds(c.output), 0.5, 0.05);
    }
  }
  // A folder of pictures has no place for sound, so the run must succeed and say so on standard
  // error.
  const Result frames = run({"-i", at("in.mov"), "--frames", "0-1", "-o", at("frames/")});
  ASSERT_EQ(frames.code, 0) << frames.err;
  EXPECT_NE(frames.err.find("audio of"), std::string::npos) << frames.err;
  EXPECT_NE(frames.err.find("is not written"), std::string::npos) << frames.err;
}

TEST_F(VideoMedia, OutputHasExactlyTheRenderedSize) {
  struct Case {
    const char *output;
    std::vector<std::string> extra;
    int code;
  } cases[] = {
      {"odd.mkv", {}, 0},
      {"odd444.mp4", {"--pix-fmt", "yuv444p"}, 0},
      {"odd.mp4", {}, 2}, // 4:2:0 cannot hold it: refused before rendering
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {"--size", "33x19", "--length", "2", "-o", at(c.output)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = run(args);
    ASSERT_EQ(r.code, c.code) << r.err;
    // A refused run must leave neither a file nor standard output, and there is then nothing to
    // probe.
    if (c.code != 0) {
      EXPECT_NE(r.err.find("needs an even width"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(at(c.output)));
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(probe(c.output, "width"), "33");
    EXPECT_EQ(probe(c.output, "height"), "19");
  }
}

TEST_F(VideoMedia, ACodecTheContainerCannotHoldIsRefusedBeforeRendering) {
  struct Case {
    const char *output;
    const char *codec;
    // The message names the video format, not the encoder: prores_ks is reported as prores.
    const char *said;
  } cases[] = {
      {"lossless.mp4", "ffv1", "(mp4) cannot hold ffv1 video"},
      {"lossless.mov", "ffv1", "(mov) cannot hold ffv1 video"},
      {"master.mp4", "prores_ks", "(mp4) cannot hold prores video"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    const Result r = run({"--length", "2", "--codec", c.codec, "-o", at(c.output)});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(at(c.output)));
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(VideoMedia, EncoderOptionsArriveAsSeparateArgumentsWithoutAShell) {
  // A name that a shell would split and run.
  const std::string name = "a;touch pwned b.mp4";
  // runProgram passes each argument whole, with no shell, so any splitting of the name would be
  // the program's doing. The option string has a double space, which must separate arguments
  // without adding an empty one.
  const Result r =
      run({"--size", "32x18", "--length", "2", "--pix-fmt", "yuv444p", "--crf", "30",
           "--ffmpeg-args", "-metadata title=zarvik  -preset ultrafast", "-o", at(name)});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_EQ(probe(name, "pix_fmt"), "yuv444p");
  // probe() asks only for stream entries, and the title belongs to the container. The output is
  // not trimmed here, hence the newline in the expected text.
  const Result title =
      runProgram(dir, {findProgram("ffprobe"), "-v", "error", "-show_entries", "format_tags=title",
                       "-of", "default=noprint_wrappers=1:nokey=1", at(name)});
  EXPECT_EQ(title.out, "zarvik\n");
}

TEST_F(VideoMedia, StreamsPassThroughStandardInputAndOutput) {
  make("in.nut", 6, {"-c:v", "ffv1"});
  // The input file becomes the child's standard input, and r.out then holds the encoded video
  // itself, which is saved to a file so that ffprobe can read it.
  const Result r = run({"-i", "-", "--look", "Worn VHS", "-o", "-"}, {}, at("in.nut"));
  ASSERT_EQ(r.code, 0) << r.err;
  { std::ofstream(dir / "out.nut", std::ios::binary) << r.out; }
  EXPECT_EQ(countFrames("out.nut"), 6);
  EXPECT_EQ(probe("out.nut", "width"), "96");
  // The summary goes to standard error when the pictures take standard output.
  EXPECT_NE(r.err.find("wrote 6 frames"), std::string::npos) << r.err;
}

} // namespace zarvik::tool::test
