// zarvik-render, run as a program: what it writes and how it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/tools/ToolFixture.h"
#include "tools/media/ImageFiles.h"
#include "tools/media/Synthetic.h"

namespace zarvik::tool::test {
namespace {

// The look names as the program lists them from the plug-in's description.
std::vector<std::string> listedLooks(const fs::path &dir) {
  const Result r = runTool(dir, {"--list-looks", "--json"}, {}, {});
  // A non-fatal check, since the ASSERT macros of GoogleTest only work in functions that return
  // void. After a failed run the caller gets whatever could be parsed, perhaps nothing.
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> names;
  // Takes the text between each pair of double quotes, so ["Clean", "Worn VHS"] gives Clean and
  // Worn VHS. This holds as long as no look name contains an escaped quote.
  const std::regex name("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), name);
       it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

} // namespace

TEST_F(RenderTool, BuiltInClipWithALookIsRepeatableOnAnyNumberOfThreads) {
  const std::vector<std::string> common = {"--look", "Worn VHS", "--size",
                                           "64x36",  "--length", "6"};
  for (const char *threads : {"1", "3"}) {
    std::vector<std::string> args = common;
    // The trailing slash makes the output a folder, t1/ or t3/, filled with default frame names.
    // Separate folders keep both results for the comparison at the end.
    args.insert(args.end(), {"--threads", threads, "-o", at(std::string("t") + threads + "/")});
    const Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // The comparison pairs files by position, so both lists must come in frame order.
  const std::vector<fs::path> one = files("t1"), three = files("t3");
  ASSERT_EQ(one.size(), 6u);
  EXPECT_EQ(one.front().filename(), "frame.0000.png");
  for (const fs::path &f : one) {
    const ImageInfo info = readPngInfo(f.string());
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 36);
  }
  expectSameFiles(one, three);
}

TEST_F(RenderTool, LookAndKeysReachThePlugin) {
  // The plain and the keyed run share this clip, so that a difference between their frames can
  // only come from the look and its keys.
  const std::vector<std::string> clip = {"--size", "32x18", "--length", "3"};
  std::vector<std::string> plain = clip, keyed = clip;
  plain.insert(plain.end(), {"-o", at("plain/")});
  // Mix 0 is an exact bypass, so frame 0 must equal the plain clip.
  keyed.insert(keyed.end(), {"--look", "Worn VHS", "--set", "mix=0@0,1@2", "-o", at("keyed/")});
  ASSERT_EQ(run(plain).code, 0);
  const Result r = run(keyed);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<fs::path> a = files("plain"), b = files("keyed");
  ASSERT_EQ(b.size(), 3u);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both PNG files as text on a
  // mismatch.
  EXPECT_TRUE(readFile(a[0]) == readFile(b[0]));
  // The second key brings mix to 1 at frame 2, so the look must show there. Equal files would mean
  // that the look or its keys never reached the plug-in.
  EXPECT_FALSE(readFile(a[2]) == readFile(b[2]));
}

TEST_F(RenderTool, ScaleAndFrameRangeShapeTheOutput) {
  // Half of 64x36 is 32x18. The range 2-3 includes both ends, and the files keep the clip's own
  // frame numbers instead of starting again at 0000.
  const Result r = run({"--size", "64x36", "--length", "6", "--scale", "0.5", "--frames", "2-3",
                        "--look", "Pixel Rain", "-o", at("out/")});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<fs::path> out = files("out");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].filename(), "frame.0002.png");
  const ImageInfo info = readPngInfo(out[1].string());
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.height, 18);
}

TEST_F(RenderTool, ImageSequencesSurviveARoundTrip) {
  // A hand-made 8-bit sequence with partial alpha, numbered from 5, and the
  // built-in clip at 16 bits.
  for (int f = 5; f < 8; ++f) {
    // File numbers 5 to 7 map to clip frames 0 to 2.
    Picture p = SyntheticClip{24, 16, 3}.frame(f - 5);
    // Alpha becomes a ramp across each row, 0 in the first column and 23/23 = 1 in the last, so
    // fully clear, partial and opaque pixels all make the trip.
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        p.at(x, y)[3] = float(x) / float(p.width - 1);
    // The ramp was written without touching the colour channels, so the picture has to be marked
    // as not multiplied by its alpha.
    p.alpha = Alpha::Straight;
    writePng(at("alpha." + std::to_string(f) + ".png"), p, 8);
  }
  // This run makes the input of the second case below, so it has to come before the loop.
  ASSERT_EQ(run({"--size", "40x24", "--length", "3", "--depth", "16", "-o", at("clip/")}).code, 0);
  struct Case {
    const char *input, *depth;
    std::vector<const char *> names;
  } cases[] = {
      {"alpha.%d.png", "8", {"5", "6", "7"}},
      {"clip/frame.%04d.png", "16", {"0000", "0001", "0002"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    // Output of the previous case would otherwise still be there, and the program refuses to write
    // over existing files unless told to.
    fs::remove_all(dir / "copy");
    const Result r = run({"-i", at(c.input), "--depth", c.depth, "-o", at("copy/f.%04d.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<fs::path> originals;
    for (const char *n : c.names) {
      // Replaces the placeholder, from the percent sign to the next d, with the frame's number. In
      // "alpha.%d.png" the sign is at 6 and the d at 7, so 2 characters go and "alpha.5.png"
      // results; "%04d" loses 4. The search for d starts at the sign so that a d earlier in the
      // path is not taken.
      std::string name = c.input;
      name.replace(name.find('%'), name.find('d', name.find('%')) - name.find('%') + 1, n);
      originals.push_back(dir / name);
    }
    const std::vector<fs::path> copies = files("copy");
    ASSERT_EQ(copies.size(), originals.size());
    // Originals and copies are matched by position, not by number, as the two patterns may number
    // differently. Equality is byte for byte, so the PNG encoding must be repeatable as well as
    // the pixels.
    for (std::size_t i = 0; i < copies.size(); ++i)
      EXPECT_TRUE(readFile(copies[i]) == readFile(originals[i])) << copies[i];
  }
  EXPECT_EQ(files("copy").front().filename(), "f.0000.png");
}

TEST_F(RenderTool, ExrKeepsFloatValuesAboveOne) {
  ZARVIK_NEEDS_EXR();
  ASSERT_EQ(run({"--size", "32x18", "--length", "2", "-o", at("a.%04d.exr")}).code, 0);
  ASSERT_EQ(run({"-i", at("a.%04d.exr"), "-o", at("b.%04d.exr")}).code, 0);
  for (const char *frame : {"0000", "0001"}) {
    const Picture a = readExr(at(std::string("a.") + frame + ".exr"));
    const Picture b = readExr(at(std::string("b.") + frame + ".exr"));
    // Without a sample well above 1 the comparison below would prove little: a path that clips to
    // 1 could give equal pictures too.
    EXPECT_GT(*std::max_element(a.samples.begin(), a.samples.end()), 1.5f);
    EXPECT_TRUE(a.samples == b.samples) << frame;
  }
}

TEST_F(RenderTool, VideoRoundTripThroughFfmpegIsLossless) {
  ZARVIK_NEEDS_FFMPEG();
  // One clip is written twice, straight to PNG and into a video. The PNG files are the reference
  // for what comes back out of the video.
  const std::vector<std::string> clip = {"--size", "32x18", "--length", "3", "--depth", "16"};
  std::vector<std::string> direct = clip, encode = clip;
  direct.insert(direct.end(), {"-o", at("direct/")});
  encode.insert(encode.end(), {"-o", at("clip.mkv")});
  ASSERT_EQ(run(direct).code, 0);
  const Result encoded = run(encode);
  ASSERT_EQ(encoded.code, 0) << encoded.err;
  // The depth is given again because the files are compared whole, and 8-bit PNGs could not match
  // the 16-bit reference.
  const Result decoded = run({"-i", at("clip.mkv"), "--depth", "16", "-o", at("decoded/")});
  ASSERT_EQ(decoded.code, 0) << decoded.err;
  expectSameFiles(files("direct"), files("decoded"));
}

TEST_F(RenderTool, ContactSheetTilesEveryLook) {
  const Result r = run({"--size", "32x18", "--length", "4", "--contact-sheet", at("sheet.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  const ImageInfo info = readPngInfo(at("sheet.png"));
  // Four tiles a row, as many rows as the looks need, 8 pixels apart.
  const std::vector<std::string> looks = listedLooks(dir);
  ASSERT_FALSE(looks.empty());
  // Rounds up to whole rows: 4 looks give 7 / 4 = 1 row, 5 looks give 8 / 4 = 2.
  const int rows = int(looks.size() + 3) / 4;
  // The gap also runs around the outside, so there is one more gap than tiles each way: 4 * 32 + 5
  // * 8 = 168 wide, and for two rows 2 * 18 + 3 * 8 = 60 high.
  EXPECT_EQ(info.width, 4 * 32 + 5 * 8);
  EXPECT_EQ(info.height, rows * 18 + (rows + 1) * 8);
  // Looks are numbered from 0 with the number padded to two places. The last one is searched
  // without padding, so the check works for one digit or more.
  EXPECT_NE(r.out.find(" 0  " + looks.front() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::to_string(looks.size() - 1) + "  " + looks.back() + "\n"),
            std::string::npos)
      << r.out;
}

TEST_F(RenderTool, ContactSheetShowsEveryLooksEffectLabelledAndAtMost2048Wide) {
  const std::vector<std::string> args = {"--size", "640x360", "--contact-sheet", at("sheet.png"),
                                         "-y"};
  // This run is expected to succeed with a warning instead of labels. Its sheet is the baseline
  // for both the look comparison and the labelled run further down.
  const Result plain = run(args, {"PATH="});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.err.find("not labelled"), std::string::npos) << plain.err;
  const Picture unlabelled = readPng(at("sheet.png"));
  // At full size four tiles would need 4 * 640 + 5 * 8 = 2600 pixels, so the tiles must have been
  // shrunk to fit.
  EXPECT_EQ(unlabelled.width, 2048);
  // The lower half of each tile, where no label goes, differs from Clean's.
  const int gap = 8, w = (2048 - 5 * gap) / 4, h = 360 * w / 640;
  // Collects the colour of one tile's lower half. Tiles are 502 wide and 360 * 502 / 640 = 282
  // high, rounded down. Look 5 is in column 1 of row 1, so it starts at x = 8 + 510 = 518 and y =
  // 8 + 290 = 298.
  const auto lowerHalf = [&](int look) {
    std::vector<float> out;
    const int x0 = gap + (look % 4) * (w + gap);
    const int top = gap + (look / 4) * (h + gap); // from the top of the sheet
    // The loop counts rows from the top while the picture stores its bottom row first, hence the
    // flipped row index. Only the first three channels are copied; alpha plays no part.
    for (int y = top + h / 2; y < top + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        out.insert(out.end(), unlabelled.at(x, unlabelled.height - 1 - y),
                   unlabelled.at(x, unlabelled.height - 1 - y) + 3);
    return out;
  };
  // Look 0 must be Clean for this baseline to mean "no effect"; the JSON list test holds the
  // plug-in to that order.
  const std::vector<float> clean = lowerHalf(0);
  const int looks = int(listedLooks(dir).size());
  for (int look = 1; look < looks; ++look)
    EXPECT_NE(lowerHalf(look), clean) << "look " << look << " shows no effect";
  // Everything above works without ffmpeg, so only the labelled half is left out when it is not
  // there.
  if (!haveFfmpeg()) return;
  const Result labelled = run(args);
  ASSERT_EQ(labelled.code, 0) << labelled.err;
  EXPECT_EQ(labelled.err, "");
  // Both runs have the same arguments, so the labels are what should make the samples differ.
  EXPECT_FALSE(readPng(at("sheet.png")).samples == unlabelled.samples);
}

TEST_F(RenderTool, ListsFollowTheDescription) {
  const Result r = run({"--list-params", "--list-looks"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Positions in the text stand for order. A missing mix would give npos, the largest value, and
  // fail the comparison with the sorting heading.
  const std::size_t master = r.out.find("Master (master)\n"), mix = r.out.find("\n  mix ");
  const std::size_t sorting = r.out.find("Pixel Sort (sorting)\n");
  ASSERT_NE(master, std::string::npos);
  EXPECT_LT(master, mix);
  EXPECT_LT(mix, sorting);
  EXPECT_NE(r.out.find("0 to 1000000"), std::string::npos); // the seed's range
  EXPECT_NE(r.out.find(" 1  Worn VHS\n"), std::string::npos);
}

TEST_F(RenderTool, HistoryHeldIsBoundedByWhatThePluginAsks) {
  // The clip is much longer than the delay, so a program that never dropped old frames would end
  // up holding 300 and be caught.
  const Result r = run({"--size", "16x9", "--length", "300", "--set", "mosh=1", "--set",
                        "delay=120", "--threads", "2", "--stats", "-o", at("out/")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("held at most: (\\d+)"))) << r.out;
  const int held = std::stoi(m[1]);
  // The frame 120 back is asked for, so about 121 frames stay: not 300.
  EXPECT_GE(held, 100);
  EXPECT_LE(held, 121 + 2 + 2);
  EXPECT_EQ(files("out").size(), 300u);
}

TEST_F(RenderTool, BadInputGivesOneLineAndAnExitCode) {
  const auto twoSizes = [](const fs::path &d) {
    writePng((d / "mixed.0.png").string(), Picture(8, 8), 8);
    writePng((d / "mixed.1.png").string(), Picture(8, 6), 8);
  };
  // The stream is a temporary, so it is flushed and closed at the end of its statement and the
  // bytes are on disk before the program starts.
  const auto existing = [](const fs::path &d) {
    fs::create_directories(d / "out");
    std::ofstream(d / "out" / "frame.0000.png") << "keep";
  };
  const auto sequence = [](const fs::path &d) {
    fs::create_directories(d / "out");
    writePng((d / "out" / "in.0.png").string(), Picture(8, 8), 8);
  };
  // In the rows below, code 2 goes with refused arguments, 3 with input that is missing or does
  // not fit together, 4 with output that already exists and 7 with a failing plug-in. A row with
  // an empty prepare needs no files of its own.
  struct Case {
    const char *name;
    std::vector<std::string> args; // "@" stands for the scratch folder
    std::vector<std::string> env;
    std::function<void(const fs::path &)> prepare;
    const char *message;
    int code;
    const char *untouched = nullptr; // a file that must keep its bytes
    bool video = false;              // a build without video refuses it first
  } cases[] = {
      {"missing sequence", {"-i", "@/none.%04d.png"}, {}, {}, "no files match", 3},
      {"missing video", {"-i", "@/none.mkv"}, {}, {}, "cannot read input", 3, nullptr, true},
      {"bad pattern", {"-i", "@/shot.%s.png"}, {}, {}, "bad pattern", 2},
      {"sizes differ", {"-i", "@/mixed.%d.png"}, {}, twoSizes, "differ in size", 3},
      {"unknown parameter", {"--set", "sortt=1"}, {}, {}, "closest: sort", 2},
      {"unknown look", {"--look", "Worn VHZ"}, {}, {}, "closest: Worn VHS", 2},
      {"value out of range", {"--set", "mix=2"}, {}, {}, "out of range for mix (0 to 1)", 2},
      {"not a whole number", {"--set", "seed=1.5"}, {}, {}, "whole number", 2},
      {"unknown input colour", {"--input-colour", "srgb"}, {}, {}, "--input-colour expects", 2},
      {"render fails",
       {"--bundle", ZARVIK_FAILING_PLUGIN},
       {"ZARVIK_TEST_FAIL="},
       {},
       "failed the render action at frame 0 with status 1",
       7},
      {"load fails",
       {"--bundle", ZARVIK_FAILING_PLUGIN},
       {"ZARVIK_TEST_FAIL=OfxActionLoad"},
       {},
       "failed the load action",
       7},
      {"create instance fails",
       {"--bundle", ZARVIK_FAILING_PLUGIN},
       {"ZARVIK_TEST_FAIL=OfxActionCreateInstance"},
       {},
       "CreateInstance failed with status 1",
       7},
      {"existing output", {}, {}, existing, "exists (use --overwrite", 4, "out/frame.0000.png"},
      {"button given a value", {"--set", "mutate=1"}, {}, {}, "use --mutate N", 2},
      {"one image for several frames", {"-o", "@/one.png"}, {}, {}, "needs a frame number", 2},
      {"unknown output type", {"-o", "@/clip.xyz"}, {}, {}, "from its extension", 2, nullptr, true},
      {"seconds outside the clip", {"--from", "10"}, {}, {}, "select no frames", 2},
      {"output over input",
       {"-i", "@/out/in.%d.png", "-o", "@/out/in.%d.png", "--overwrite"},
       {},
       sequence,
       "would replace an input",
       2,
       "out/in.0.png"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.video && !videoAvailable()) continue;
    // Each case starts from an empty scratch folder, so files prepared for one cannot change the
    // outcome of the next.
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.prepare) c.prepare(dir);
    // Defaults come first and the case's own arguments after them, so a case with its own -o
    // relies on the later one winning.
    std::vector<std::string> args = {"--size", "8x8", "--length", "2", "-o", at("out/")};
    for (std::string a : c.args) {
      if (a[0] == '@') a = dir.string() + a.substr(1);
      args.push_back(a);
    }
    // Taken after the preparation and before the run, so the comparison below shows any file that
    // a refused run added or removed.
    const std::vector<fs::path> before = files("out");
    const std::string kept = c.untouched ? readFile(dir / c.untouched) : "";
    const Result r = run(args, c.env);
    EXPECT_EQ(r.code, c.code) << r.err;
    // Exactly one line break means one message and nothing after it. The rfind with position 0 on
    // the next line is a test for the prefix.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("zarvik-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(files("out"), before);
    if (c.untouched) {
      EXPECT_TRUE(readFile(dir / c.untouched) == kept);
    }
  }
}

TEST_F(RenderTool, ListColumnsStaySeparatedAndJsonIsOffered) {
  const Result text = run({"--list-params"});
  ASSERT_EQ(text.code, 0) << text.err;
  // Name, type, default and label, at least two spaces apart however long.
  const std::regex row("^  (\\S+) {2,}(\\S+) {2,}(default .*\\S {2,})?\"");
  std::istringstream lines(text.out);
  std::string line;
  int rows = 0;
  // Only lines indented by exactly two spaces are parameter rows; headings and deeper lines are
  // passed over. Reading index 2 is valid even for a line of just two spaces, where it gives the
  // terminating null.
  while (std::getline(lines, line))
    if (line.rfind("  ", 0) == 0 && line[2] != ' ') {
      EXPECT_TRUE(std::regex_search(line, row)) << line;
      ++rows;
    }
  // Guards against an empty pass: if no line counted as a row, the loop would have checked
  // nothing.
  EXPECT_GT(rows, 50);
  const Result json = run({"--list-looks", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out.rfind("[\"Clean\", \"Worn VHS\"", 0), 0u) << json.out;
  const Result params = run({"--list-params", "--json"});
  ASSERT_EQ(params.code, 0) << params.err;
  EXPECT_NE(params.out.find("{\"name\": \"mix\", \"type\": \"Double\""), std::string::npos);
}

TEST_F(RenderTool, NumberingRangesAndTheSummaryFollowTheUsualHabits) {
  const std::vector<std::string> clip = {"--size", "16x9", "--length", "48"};
  // With a start number, a file's number is that start plus the frame's distance from the first
  // frame of the whole range. For the second chunk of 3-6, frame 5 becomes 1001 + (5 - 3) = 1003.
  // A case with an empty file list has only its exit code and summary checked in the loop.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<const char *> files; // in the folder "out"
  } cases[] = {
      {"hash pattern", {"--frames", "3-4", "-o", "@/out/f.####.png"}, {"f.0003.png", "f.0004.png"}},
      {"start number",
       {"--frames", "3-4", "--start-number", "1001", "-o", "@/out/f.%04d.png"},
       {"f.1001.png", "f.1002.png"}},
      // A chunk keeps the numbering of the whole range.
      {"start number, second chunk",
       {"--frames", "3-6", "--chunks", "2", "--chunk", "2", "--start-number", "1001", "-o",
        "@/out/f.%04d.png"},
       {"f.1003.png", "f.1004.png"}},
      // 24 frames a second: frames 12 to 23 start in [0.5 s, 1 s).
      {"seconds", {"--from", "0.5", "--to", "1", "-o", "@/out/"}, {}},
      {"folder created", {"--frames", "0-0", "-o", "@/out/new"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's files, which would otherwise show up in the listing.
    fs::remove_all(dir / "out");
    std::vector<std::string> args = clip;
    for (std::string a : c.args)
      args.push_back(a[0] == '@' ? dir.string() + a.substr(1) : a);
    const Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The last line: frames written, time and rate.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("wrote \\d+ frames? .* in [0-9.]+ s, "
                                                    "[0-9.]+ fps\n$")))
        << r.out;
    if (!c.files.empty()) {
      std::vector<std::string> got;
      for (const fs::path &f : files("out"))
        got.push_back(f.filename().string());
      // The expected names are turned into strings first, since comparing char pointers would
      // compare addresses.
      EXPECT_EQ(got, std::vector<std::string>(c.files.begin(), c.files.end()));
    }
  }
  // Depends on "folder created" being the last case, as each round removes the folder "out". The
  // path has neither a slash at the end nor an extension, and still becomes a folder.
  EXPECT_EQ(files("out/new").size(), 1u);
  // The summary names the frames by the numbers they were written with.
  const Result numbered =
      run({"--size", "16x9", "--length", "4", "--start-number", "1001", "-o", at("n/f.%04d.png")});
  ASSERT_EQ(numbered.code, 0) << numbered.err;
  EXPECT_NE(numbered.out.find("wrote 4 frames (1001-1004,"), std::string::npos) << numbered.out;
  ASSERT_EQ(run({"--size", "16x9", "--from", "0.5", "--to", "1", "-o", at("s/")}).code, 0);
  // Half a second at 24 frames a second is 12 frames. Without a start number they keep their clip
  // numbers, so the first is 12.
  ASSERT_EQ(files("s").size(), 12u);
  EXPECT_EQ(files("s").front().filename(), "frame.0012.png");
  // -y replaces, --quiet says nothing.
  const Result quiet = run({"--size", "16x9", "--length", "2", "-y", "-q", "-o", at("s/")});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  // Joining the two streams checks in one go that both are empty.
  EXPECT_EQ(quiet.out + quiet.err, "");
  const Result version = run({"--version"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out.rfind("zarvik-render ", 0), 0u);
}

// A host pointed at the build folder (OFX_PLUGIN_PATH=build) scans it,
// folders within included, for plug-in bundles: it must find the product
// alone, never a test plug-in. A binary outside a bundle (the stripped
// release copies) is not loaded by any host.
TEST(BuildFolder, HoldsNoPluginBundleButTheProduct) {
  std::vector<std::string> bundles;
  // With an error code the walk does not throw. A missing or unreadable folder ends the loop
  // early, and the comparison at the end then fails if the product was not found.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(ZARVIK_BUILD_FOLDER, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Paths relative to the build folder keep the expected list independent of where the build
    // lives.
    const std::string path = fs::relative(it->path(), ZARVIK_BUILD_FOLDER).string();
    const std::string name = it->path().filename().string();
    // The suffix is 11 characters long, and the name must be longer, so a bare ".ofx.bundle" does
    // not count.
    const bool bundle = name.size() > 11 && name.compare(name.size() - 11, 11, ".ofx.bundle") == 0;
    // The slash after the suffix means that something lies inside the bundle; the bundle folder
    // itself does not match here.
    const bool inBundle = path.find(".ofx.bundle/") != std::string::npos;
    if (bundle || (inBundle && it->path().extension() == ".ofx")) bundles.push_back(path);
  }
  // Directory order is unspecified, so the list is sorted before it is compared. A bundle's folder
  // comes before its contents because its path is a prefix of theirs.
  std::sort(bundles.begin(), bundles.end());
  const std::vector<std::string> product = {
      "Zarvik.ofx.bundle", "Zarvik.ofx.bundle/Contents/" ZARVIK_BUNDLE_ARCH "/Zarvik.ofx"};
  EXPECT_EQ(bundles, product);
}

} // namespace zarvik::tool::test
