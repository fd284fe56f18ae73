// Farm use of zarvik-render: chunk plans, clamped ranges, exit codes a
// scheduler can act on, resuming, stale partial files, JSON progress, the
// probe, assembly and the thread count under a narrow affinity mask.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/tools/ToolFixture.h"
#include "tools/cli/Options.h"
#include "tools/farm/Chunks.h"
#include "tools/farm/Partials.h"
#include "tools/media/ImageFiles.h"

namespace zarvik::tool::test {

namespace {

// Splits on newlines. A newline at the end of the text adds no empty last element, and empty text
// gives an empty vector, so callers check for that before taking back().
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The lines of a JSON progress stream with that event.
std::vector<std::string> events(const std::string &text, const std::string &event) {
  // A plain text match, not a JSON parse: it relies on one object per line and on exactly one
  // space after the colon. The closing quote is part of the pattern, so "frame" does not pick up
  // an event whose name merely starts that way.
  std::vector<std::string> out;
  for (const std::string &line : lines(text))
    if (line.find("\"event\": \"" + event + "\"") != std::string::npos) out.push_back(line);
  return out;
}

// Returns the first match as written in the JSON: a string keeps its quotes, so a status reads
// "\"failed\"", while a number or null runs up to the next comma or brace. A missing field gives
// "", which callers use to test for absence. The name goes into the pattern unescaped, so it must
// hold no regex characters.
std::string field(const std::string &json, const std::string &name) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + name + "\": (\"[^\"]*\"|[^,}]*)"))) return "";
  return m[1];
}

} // namespace

TEST(ChunkPlan, ChunksCoverTheRangeInOrderWithSizesOneApart) {
  struct Case {
    FrameRange whole;
    int chunks;
  } cases[] = {{{0, 479}, 4}, {{0, 9}, 3}, {{1001, 1100}, 7}, {{5, 5}, 1}, {{0, 239}, 240}};
  for (const Case &c : cases) {
    SCOPED_TRACE(rangeText(c.whole) + " in " + std::to_string(c.chunks));
    // Smallest starts at the whole count and largest at 0, so the first chunk replaces both. Next
    // carries the frame the following chunk must start at.
    int next = c.whole.first, smallest = c.whole.count(), largest = 0;
    for (int k = 1; k <= c.chunks; ++k) {
      const FrameRange r = chunkRange(c.whole, c.chunks, k);
      EXPECT_EQ(r.first, next);
      next = r.last + 1;
      smallest = std::min(smallest, r.count());
      largest = std::max(largest, r.count());
    }
    // With the check on r.first in the loop, this rules out gaps, overlaps and frames left over at
    // the end.
    EXPECT_EQ(next, c.whole.last + 1);
    // Ten frames in 3 chunks, for example, must come out as two chunks of 3 and one of 4, in
    // whatever order.
    EXPECT_LE(largest - smallest, 1);
  }
  // 480 frames in 4 chunks are 120 each; chunks count from 1, so the third starts at 2 * 120 =
  // 240.
  EXPECT_EQ(rangeText(chunkRange({0, 479}, 4, 3)), "240-359");
  EXPECT_THROW(chunkRange({0, 9}, 11, 1), UsageError); // an empty chunk
  // Chunk 3 of 2 does not exist.
  EXPECT_THROW(chunkRange({0, 9}, 2, 3), UsageError);
}

TEST(ChunkPlan, RangesAreClampedToTheClipWithANote) {
  const FrameRange clip{0, 479};
  struct Case {
    std::optional<int> first, last;
    const char *range;
    bool note;
  } cases[] = {
      {470, 500, "470-479", true}, {400, std::nullopt, "400-479", false},
      {-5, 10, "0-10", true},      {std::nullopt, std::nullopt, "0-479", false},
      {12, 12, "12", false},
  };
  for (const Case &c : cases) {
    const ClampedRange r = clampRange(c.first, c.last, clip);
    EXPECT_EQ(rangeText(r.range), c.range);
    // A note is due when a bound that was given had to move. A bound left open is filled from the
    // clip silently: 400 with no last frame becomes 400-479 and has no note.
    EXPECT_EQ(!r.note.empty(), c.note) << r.note;
  }
  EXPECT_NE(clampRange(470, 500, clip).note.find("470-500 clamped to 470-479"), std::string::npos);
  // A range wholly past the end has no frame to clamp to, so it is an error and not an empty
  // range.
  EXPECT_THROW(clampRange(480, 500, clip), UsageError);
  // The open end stays unset at parsing, since the clip's length is not known there; clampRange
  // fills it in.
  const Options open = parseOptions({"--frames", "400-"});
  EXPECT_EQ(open.first, 400);
  EXPECT_FALSE(open.last);
  // Three contradictions that can be seen from the options alone: a chunk without a count, a chunk
  // above the count, and two opposite answers to output that exists.
  EXPECT_THROW(parseOptions({"--chunk", "2"}), UsageError);
  EXPECT_THROW(parseOptions({"--chunks", "2", "--chunk", "3"}), UsageError);
  EXPECT_THROW(parseOptions({"--skip-existing", "--overwrite"}), UsageError);
}

TEST_F(RenderTool, ExitCodesTellWhatKindOfFailureItWas) {
  // A regular file where the "write error" case needs a folder, so that @/file/out/ cannot be
  // created, even by root.
  std::ofstream(dir / "file") << "not a folder";
  struct Case {
    const char *name;
    std::vector<std::string> args; // "@" stands for the scratch folder
    std::vector<std::string> env;
    int code;
  } cases[] = {
      {"usage", {"--chunks", "3"}, {}, 2},
      {"input unreadable", {"-i", "@/none.%04d.png"}, {}, 3},
      {"write error", {"-o", "@/file/out/"}, {}, 5},
      {"out of memory",
       {"--bundle", ZARVIK_FAILING_PLUGIN},
       {"ZARVIK_TEST_FAIL=", "ZARVIK_TEST_STATUS=8"},
       6},
      {"plug-in refused", {"--bundle", ZARVIK_FAILING_PLUGIN}, {"ZARVIK_TEST_FAIL="}, 7},
      {"plug-in missing", {"--bundle", "@/none.ofx.bundle"}, {}, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The case's arguments follow these, so an option given again, such as -o in the "write error"
    // case, has to win over the one here.
    std::vector<std::string> args = {"--size", "8x8", "--length", "2", "-o", at("out/")};
    for (std::string a : c.args)
      args.push_back(a[0] == '@' ? dir.string() + a.substr(1) : a);
    // The variables in c.env steer the failing test plug-in; the same bundle gives 6 or 7
    // depending on whether ZARVIK_TEST_STATUS is set.
    const Result r = run(args, c.env);
    EXPECT_EQ(r.code, c.code) << r.err;
  }
  // Output exists: 4; its JSON summary says so too.
  ASSERT_EQ(run({"--size", "8x8", "--length", "2", "-o", at("out/")}).code, 0);
  // The same command again, with neither --skip-existing nor --overwrite, so the frames of the run
  // above stand in its way. That run's code 0 also shows that the failed cases which named out/
  // left nothing there that counts as output.
  const Result again =
      run({"--size", "8x8", "--length", "2", "-o", at("out/"), "--progress", "json"});
  EXPECT_EQ(again.code, 4);
  const std::vector<std::string> summary = events(again.err, "summary");
  ASSERT_EQ(summary.size(), 1u) << again.err;
  EXPECT_EQ(field(summary[0], "exit"), "4");
  EXPECT_EQ(field(summary[0], "status"), "\"failed\"");
}

// A folder the program may not write to: as another user when the tests
// run as root, who may write anywhere.
TEST_F(RenderTool, AnOutputThatCannotBeWrittenIsAPermanentFailure) {
  // The start of each command line below: the program alone, or setpriv and its options in front
  // of it when the tests run as root.
  std::vector<std::string> as = {ZARVIK_RENDER_PROGRAM};
  if (geteuid() == 0) {
    const std::string setpriv = findProgram("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "runs as root, and setpriv is not installed";
    as.insert(as.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    // The other user must be able to enter and read the scratch folder, or every case would fail
    // for that reason instead of the one it tests.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> version = as;
    version.push_back("--version");
    // A trial run: the program or its libraries may lie where the other user cannot reach them.
    // That says nothing about exit codes, so the test is skipped, not failed.
    if (runProgram(dir, version).code != 0)
      GTEST_SKIP() << "the program cannot be run as user 65534";
  }
  fs::create_directories(dir / "locked");
  // The owner has no write permission either, which is what locks the folder when the tests do not
  // run as root. It stays readable so that is_empty can look inside afterwards.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  // Made with run() and not with the prefix, because the other user could not create parts/ in the
  // scratch folder. It is the input of the "joined chunks" case.
  ASSERT_EQ(run({"--size", "16x8", "--length", "4", "-o", at("parts/part.1.mkv")}).code, 0);
  const std::vector<std::string> clip = {"--size", "16x8", "--length", "4", "--progress", "json"};
  struct Case {
    const char *name;
    std::vector<std::string> args; // "@" stands for the scratch folder
    const char *says;
    bool video = false;
  } cases[] = {
      {"video", {"-o", "@/locked/x.mkv"}, "cannot write @/locked/x.mkv: Permission denied", true},
      {"frames into the folder", {"-o", "@/locked/"}, "Permission denied; 0 of 4 frames written"},
      {"sequence", {"-o", "@/locked/f.%04d.png"}, "Permission denied; 0 of 4 frames written"},
      {"new folder inside", {"-o", "@/locked/sub/"}, "cannot create the folder"},
      {"EXR", {"-o", "@/locked/f.%04d.exr"}, "Permission denied"},
      {"joined chunks",
       {"--assemble", "@/parts/part.%d.mkv", "--chunks", "1", "-o", "@/locked/joined.mkv"},
       "Permission denied",
       true},
      {"progress file",
       {"-o", "@/out/", "--progress-file", "@/locked/p.json"},
       "Permission denied"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.video && !videoAvailable()) continue;
    std::vector<std::string> argv = as;
    argv.insert(argv.end(), clip.begin(), clip.end());
    for (std::string a : c.args) {
      // Replaces the first "@" wherever it stands in the argument; the expected message gets the
      // same treatment below, since it quotes the full path.
      if (a.find('@') != std::string::npos) a.replace(a.find('@'), 1, dir.string());
      argv.push_back(a);
    }
    const Result r = runProgram(dir, argv);
    // Code 8 sets a refused permission apart from the 5 that the exit code test expects when a
    // path runs through a regular file.
    EXPECT_EQ(r.code, 8) << r.err;
    std::string says = c.says;
    if (says.find('@') != std::string::npos) says.replace(says.find('@'), 1, dir.string());
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    // Nothing may stay behind, neither the output nor a partial file.
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
  }
}

TEST_F(RenderTool, SkipExistingRendersOnlyWhatIsMissingAndRemovesStalePartials) {
  const std::vector<std::string> clip = {"--size", "32x18",  "--length",
                                         "10",     "--look", "Echo Tunnel"};
  const auto render = [&](const std::string &out, std::vector<std::string> more) {
    std::vector<std::string> args = clip;
    args.insert(args.end(), {"-o", at(out)});
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  };
  // The reference: the same clip rendered in one go, which the resumed folder must match byte for
  // byte at the end.
  ASSERT_EQ(render("whole/", {}).code, 0);
  ASSERT_EQ(render("out/", {}).code, 0);
  fs::remove(dir / "out/frame.0003.png");
  fs::remove(dir / "out/frame.0007.png");
  // Twenty bytes hold the 8-byte PNG signature, the length and type of the first chunk (4 each)
  // and the 4 bytes of the width; the height is missing. The file exists, so a check for existence
  // alone would keep it.
  fs::resize_file(dir / "out/frame.0005.png", 20); // not whole: its header is cut
  // A partial frame from a process of this machine that is gone, and one from
  // another machine that may still be writing.
  char host[256] = {};
  // One byte less than the buffer, which is zeroed, so the name stays terminated even if it is
  // cut.
  gethostname(host, sizeof host - 1);
  // The process number is far above what Linux hands out, so no running process can have it.
  const std::string gone = at("out/.frame.0008.partial-" + std::string(host) + "-999999999.png");
  std::ofstream(gone) << "half";
  // Process 1 does exist on this machine, but the number means nothing for another host, so the
  // file has to be left alone.
  const std::string foreign = at("out/.frame.0008.partial-elsewhere-1.png");
  std::ofstream(foreign) << "half";

  const Result r = render("out/", {"--skip-existing", "--progress", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> frames = events(r.err, "frame");
  // Frames 3 and 7 were removed and 5 was cut short. The other seven are whole, which is the
  // "skipped" count below.
  ASSERT_EQ(frames.size(), 3u) << r.err;
  EXPECT_EQ(field(frames[0], "frame"), "3");
  EXPECT_EQ(field(frames[1], "frame"), "5");
  EXPECT_EQ(field(frames[2], "frame"), "7");
  const std::vector<std::string> summary = events(r.err, "summary");
  ASSERT_EQ(summary.size(), 1u);
  for (const char *name :
       {"frames", "skipped", "first", "last", "seconds", "warmup_seconds", "fps"})
    EXPECT_FALSE(field(summary[0], name).empty()) << name << " in " << summary[0];
  EXPECT_EQ(field(summary[0], "frames"), "3");
  EXPECT_EQ(field(summary[0], "skipped"), "7");
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(foreign));
  for (int f = 0; f < 10; ++f) {
    const std::string name = "frame.000" + std::to_string(f) + ".png";
    // Echo Tunnel reads earlier frames, so a resumed frame comes out the same only if its history
    // is rebuilt, although the frames before it were skipped as output.
    EXPECT_EQ(readFile(dir / "out" / name), readFile(dir / "whole" / name)) << name;
  }
  const Result nothing = render("out/", {"--skip-existing"});
  EXPECT_EQ(nothing.code, 0);
  EXPECT_NE(nothing.out.find("nothing to render"), std::string::npos) << nothing.out;
}

TEST_F(RenderTool, JsonProgressHasPaceHostChunkWarningsAndASummaryOnEveryExit) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::vector<std::string> clip = {"--size", "32x18",  "--length",
                                         "10",     "--look", "Echo Tunnel"};
  struct Case {
    const char *name;
    std::vector<std::string> args; // "@" stands for the scratch folder
    int code;
    const char *warning; // a warning the JSON stream carries, or ""
    // -1 leaves the count unchecked: how far a render gets before the signal depends on the
    // machine.
    int frames;          // frame lines
    bool file = false;   // --progress-file instead of standard error
    int signal = 0;      // sent after 1 s to a long render
    bool stream = false; // the built-in clip's 10 frames as a stream on standard input
  } cases[] = {
      {"chunk of a clamped range",
       {"--frames", "2-20", "--chunks", "2", "--chunk", "2", "-o", "@/out/"},
       0,
       "frames 2-20 clamped to 2-9",
       4},
      {"into a file", {"--frames", "2-20", "-o", "@/out/"}, 0, "clamped to 2-9", 8, true},
      {"output exists", {"-o", "@/there/"}, 4, "", 0},
      {"stream", {"-i", "-", "-o", "@/out/"}, 0, "", 10, false, 0, true},
      {"SIGTERM",
       {"--length", "5000", "--size", "160x90", "-o", "@/out/"},
       143,
       "",
       -1,
       false,
       SIGTERM},
      {"SIGINT into a file",
       {"--length", "5000", "--size", "160x90", "-o", "@/out/"},
       130,
       "",
       -1,
       true,
       SIGINT},
  };
  // The output that the "output exists" case runs into.
  ASSERT_EQ(run({"--size", "8x8", "--length", "2", "-o", at("there/")}).code, 0);
  if (videoAvailable()) {
    ASSERT_EQ(run({"--size", "32x18", "--length", "10", "-o", at("stream.mkv")}).code, 0);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers of the case before would end this one with code 4, or mix two progress streams.
    fs::remove_all(dir / "out");
    fs::remove(dir / "progress.json");
    std::vector<std::string> argv = {ZARVIK_RENDER_PROGRAM};
    // The clip's options come first so that a case can override them, as the signal cases do with
    // --length 5000 to be still rendering when the signal comes.
    argv.insert(argv.end(), clip.begin(), clip.end());
    for (const std::string &a : c.args)
      argv.push_back(a[0] == '@' ? dir.string() + a.substr(1) : a);
    if (c.file)
      argv.insert(argv.end(), {"--progress-file", at("progress.json")});
    else
      argv.insert(argv.end(), {"--progress", "json"});
    if (c.stream && !videoAvailable()) continue;
    // An empty path means no file on standard input. The signal is sent after 1000 ms, and a
    // signal of 0 sends none.
    const Result r = runProgram(dir, argv, {}, c.stream ? dir / "stream.mkv" : fs::path(), c.signal,
                                c.signal ? 1000 : 0);
    // The signal cases follow the shell's rule of 128 plus the signal number: SIGTERM is 15,
    // giving 143, and SIGINT is 2, giving 130.
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string stream = c.file ? readFile(dir / "progress.json") : r.err;
    const std::vector<std::string> all = lines(stream);
    // Guards all.back() below, which must not be called on an empty vector.
    ASSERT_FALSE(all.empty());
    for (const std::string &line : all) // JSON lines only
      EXPECT_TRUE(!line.empty() && line.front() == '{' && line.back() == '}') << line;
    const std::vector<std::string> summary = events(stream, "summary");
    ASSERT_EQ(summary.size(), 1u) << stream;
    EXPECT_EQ(all.back(), summary[0]); // the summary ends the stream
    EXPECT_EQ(field(summary[0], "exit"), std::to_string(c.code));
    if (c.code != 0) {
      EXPECT_FALSE(field(summary[0], "error").empty()) << summary[0];
    }
    const std::vector<std::string> frames = events(stream, "frame");
    if (c.frames >= 0) {
      // Frames 2-20 clamp to 2-9, eight frames; the second of two chunks takes the last four, 6-9.
      EXPECT_EQ(int(frames.size()), c.frames) << stream;
    }
    for (const std::string &f : frames) {
      EXPECT_GT(std::atof(field(f, "fps").c_str()), 0) << f;
      // For a stream the field is null, which atof reads as 0, so this check passes there too; the
      // next one tells null from a number.
      EXPECT_GE(std::atof(field(f, "seconds_left").c_str()), 0) << f;
      // A stream's end, and so the time left, is not known.
      EXPECT_EQ(field(f, "seconds_left") == "null", c.stream) << f;
    }
    if (c.frames > 0 && !c.stream) {
      // Limited to cases with a known count above 0: a render that was stopped ends with time
      // left, and a stream has null here.
      EXPECT_EQ(field(frames.back(), "seconds_left"), "0");
    }
    const std::vector<std::string> start = events(stream, "start");
    // Output that exists is refused before rendering begins, so that run has a summary but no
    // start event.
    ASSERT_EQ(start.size(), c.code == 4 ? 0u : 1u) << stream;
    if (!start.empty()) {
      EXPECT_EQ(field(start[0], "host"), "\"" + std::string(host) + "\"");
      // Taken from the summary, so the start event is checked against it: a chunked run must name
      // chunk 2, and a run without chunks must leave the field out.
      const bool chunked = field(summary[0], "chunks") == "2";
      EXPECT_EQ(field(start[0], "chunk"), chunked ? "2" : "");
      EXPECT_EQ(field(start[0], "first"), field(summary[0], "first"));
      // The start event cannot know where a stream ends, while the summary, written afterwards,
      // can.
      EXPECT_EQ(field(start[0], "last"), c.stream ? "null" : field(summary[0], "last"));
    }
    if (c.warning[0]) {
      const std::vector<std::string> warnings = events(stream, "warning");
      ASSERT_EQ(warnings.size(), 1u) << stream;
      EXPECT_NE(field(warnings[0], "message").find(c.warning), std::string::npos) << warnings[0];
      // With a file, standard error keeps the plain text.
      bool plain = false;
      for (const std::string &line : lines(r.err))
        plain = plain || (line.rfind("zarvik-render: ", 0) == 0 &&
                          line.find(c.warning) != std::string::npos);
      // Holds both ways: with --progress-file the warning must appear as plain text, and with JSON
      // on standard error it must not, or the stream would no longer be JSON lines only.
      EXPECT_EQ(plain, c.file) << r.err;
    }
    if (c.file) {
      EXPECT_NE(r.err.find("zarvik-render: "), std::string::npos) << r.err;
    }
  }
}

TEST_F(RenderTool, PartialFilesNameTheirWriter) {
  // The name is made here and read back by findPartials, so the two must agree on how the target,
  // host and process number are spelled in it.
  const std::string name = partialName(at("shot.mkv"));
  EXPECT_EQ(fs::path(name).parent_path(), dir);
  // An empty file is enough, since findPartials is to recognise it by its name.
  std::ofstream(name) << "";
  const std::vector<PartialFile> found = findPartials(dir.string());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, "shot.mkv");
  EXPECT_EQ(found[0].pid, int(::getpid()));
  // Stale files are removed on the strength of this answer, so a writer that still runs must not
  // count as gone.
  EXPECT_FALSE(writerGone(found[0])); // this process
}

TEST_F(RenderTool, ChunkVideosAreBitExactSkippedWhenWholeAndAssembledChecked) {
  ZARVIK_NEEDS_FFMPEG();
  // Thirty frames in 3 chunks: 0-9, 10-19 and 20-29. The assembly gets the same options, from
  // which it knows what each part must hold.
  const std::vector<std::string> clip = {"--size", "64x36",       "--length", "30",
                                         "--look", "Echo Tunnel", "--chunks", "3"};
  const auto chunk = [&](int k, std::vector<std::string> more = {}) {
    std::vector<std::string> args = clip;
    args.insert(args.end(), {"--chunk", std::to_string(k), "-o",
                             at("parts/part." + std::to_string(k) + ".mkv")});
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  };
  const auto assemble = [&](const std::string &out) {
    std::vector<std::string> args = clip;
    args.insert(args.end(), {"--assemble", at("parts/part.%d.mkv"), "-o", at(out)});
    return run(args);
  };
  ASSERT_EQ(chunk(1).code, 0);
  ASSERT_EQ(chunk(3).code, 0);
  // Chunk 2 is left out on purpose: the assembly must name the missing chunk with its frames and
  // leave no output.
  const Result missing = assemble("joined.mkv");
  EXPECT_EQ(missing.code, 3);
  EXPECT_NE(missing.err.find("chunk 2 (frames 10-19"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir / "joined.mkv"));

  ASSERT_EQ(chunk(2).code, 0);
  const std::string first = readFile(dir / "parts/part.2.mkv");
  fs::remove(dir / "parts/part.2.mkv");
  ASSERT_EQ(chunk(2).code, 0);
  // Compared inside EXPECT_TRUE so that a failure does not print two whole videos.
  EXPECT_TRUE(readFile(dir / "parts/part.2.mkv") == first); // the same bytes again
  const Result kept = chunk(2, {"--skip-existing"});
  EXPECT_EQ(kept.code, 0) << kept.err;
  EXPECT_NE(kept.out.find("nothing to render"), std::string::npos) << kept.out;
  // Half a file still exists under the right name. --skip-existing must see that it is not whole
  // and render it again, to the same bytes as before.
  fs::resize_file(dir / "parts/part.2.mkv", first.size() / 2);
  const Result redone = chunk(2, {"--skip-existing"});
  EXPECT_EQ(redone.code, 0) << redone.err;
  EXPECT_NE(redone.out.find("wrote 10 frames"), std::string::npos) << redone.out;
  EXPECT_TRUE(readFile(dir / "parts/part.2.mkv") == first);

  const Result joined = assemble("joined.mkv");
  ASSERT_EQ(joined.code, 0) << joined.err;
  std::vector<std::string> whole = {"--size", "64x36",       "--length", "30",
                                    "--look", "Echo Tunnel", "-o",       at("whole.mkv")};
  ASSERT_EQ(run(whole).code, 0);
  const auto md5 = [&](const std::string &name) {
    // Gives one checksum per decoded frame, with its timestamps, so the videos are compared by
    // their pictures and timing and not by container bytes, which may differ. Only the video
    // stream is mapped, so sound plays no part.
    return ffmpeg({"-i", at(name), "-map", "0:v", "-f", "framemd5", "-"}).out;
  };
  EXPECT_EQ(md5("joined.mkv"), md5("whole.mkv"));
}

TEST_F(RenderTool, PartsNamedByTheirRangesAreJoinedOnlyWhenTheyTileTheRange) {
  ZARVIK_NEEDS_FFMPEG();
  const std::vector<std::string> clip = {"--size", "64x36",  "--length",
                                         "30",     "--look", "Echo Tunnel"};
  const auto render = [&](const std::vector<std::string> &more) {
    std::vector<std::string> args = clip;
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  };
  // Each range as a render manager's task renders it.
  for (const char *range : {"0-9", "10-19", "20-29", "5-14", "20-28", "29"})
    ASSERT_EQ(render({"--frames", range, "--no-audio", "-o",
                      at("rendered/part." + std::string(range) + ".mkv")})
                  .code,
              0);
  ASSERT_EQ(render({"-o", at("whole.mkv")}).code, 0);
  const auto md5 = [&](const std::string &name) {
    return ffmpeg({"-i", at(name), "-map", "0:v", "-f", "framemd5", "-"}).out;
  };
  struct Case {
    const char *name;
    // The two differ where a part's name is to lie about its content: "19-29" holds the frames
    // rendered as 20-29, and "30-39" is a copy of 0-9.
    std::vector<std::pair<std::string, std::string>> parts; // name in parts/, rendered range
    int code;
    const char *says;
  } cases[] = {
      {"tiled", {{"0-9", "0-9"}, {"10-19", "10-19"}, {"20-29", "20-29"}}, 0, "joined 3 parts"},
      {"tiled, numbers padded",
       {{"0000-0009", "0-9"}, {"0010-0019", "10-19"}, {"0020-0029", "20-29"}},
       0,
       "joined 3 parts"},
      {"one frame alone",
       {{"0-9", "0-9"}, {"10-19", "10-19"}, {"20-28", "20-28"}, {"29", "29"}},
       0,
       "joined 4 parts"},
      {"gap",
       {{"0-9", "0-9"}, {"20-29", "20-29"}},
       3,
       "gap: frames 10-19 are in no part (after part.0-9.mkv)"},
      {"gap at the end",
       {{"0-9", "0-9"}, {"10-19", "10-19"}},
       3,
       "gap: frames 20-29 are in no part"},
      {"gap at the start",
       {{"10-19", "10-19"}, {"20-29", "20-29"}},
       3,
       "gap: frames 0-9 are in no part"},
      {"overlap",
       {{"0-9", "0-9"}, {"5-14", "5-14"}, {"10-19", "10-19"}, {"20-29", "20-29"}},
       3,
       "overlap: frames 5-9 are in both part.0-9.mkv and part.5-14.mkv"},
      {"part with the wrong frames",
       {{"0-9", "0-9"}, {"10-18", "10-19"}, {"19-29", "20-29"}},
       3,
       "(frames 10-18, @/parts/part.10-18.mkv) has 10 frames, not 9"},
      {"part beyond the range",
       {{"0-9", "0-9"}, {"10-19", "10-19"}, {"20-29", "20-29"}, {"30-39", "0-9"}},
       3,
       "part.30-39.mkv reaches outside frames 0-29"},
      {"no parts", {}, 3, "no part matches"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "parts");
    fs::create_directories(dir / "parts");
    // A file that does not fit the pattern, to be ignored; in the "no parts" case it is the only
    // one in the folder.
    std::ofstream(dir / "parts/notes.txt") << "not a part";
    for (const auto &[name, range] : c.parts)
      fs::copy_file(dir / ("rendered/part." + range + ".mkv"),
                    dir / ("parts/part." + name + ".mkv"));
    // A joined video from the case before would stand in the way of this one, and would break the
    // check that a refused join writes nothing.
    fs::remove(dir / "joined.mkv");
    // %s stands for the range in each name, where the chunk test uses %d for a number. The numbers
    // may be padded: 0010-0019 means 10-19.
    const Result r = render({"--assemble", at("parts/part.%s.mkv"), "-o", at("joined.mkv")});
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string says = c.says;
    if (says.find('@') != std::string::npos) says.replace(says.find('@'), 1, dir.string());
    // Both streams are searched, since the cases cover success reports as well as errors.
    EXPECT_NE((r.out + r.err).find(says), std::string::npos) << r.out << r.err;
    if (c.code == 0)
      EXPECT_EQ(md5("joined.mkv"), md5("whole.mkv"));
    else
      EXPECT_FALSE(fs::exists(dir / "joined.mkv"));
  }
  // The parts give their own ranges: no --chunks.
  EXPECT_EQ(
      render({"--assemble", at("parts/part.%s.mkv"), "--chunks", "3", "-o", at("j.mkv")}).code, 2);
}

TEST_F(RenderTool, ProbeGivesTheClipAndTheHistoryWindowOfTheSettings) {
  ZARVIK_NEEDS_FFMPEG();
  // 48 frames at 24 a second, hence the duration of 2 below.
  makeClip("clip.mp4", 64, 36, 48, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const Result plain = run({"-i", at("clip.mp4"), "--probe", "--json"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(field(plain.out, "frames"), "48");
  EXPECT_EQ(field(plain.out, "rate"), "\"24/1\"");
  EXPECT_EQ(field(plain.out, "duration"), "2");
  EXPECT_EQ(field(plain.out, "before"), "0"); // the default settings read no history
  // Each chunk's history window, and the keyframe its decoding starts at.
  makeClip("gop48.mp4", 64, 36, 300,
           {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "48", "-keyint_min", "48",
            "-sc_threshold", "0"});
  makeClip("gop250.mp4", 64, 36, 300, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "250"});
  struct Case {
    const char *input; // empty: the built-in clip
    int key;           // keyframe interval; 0: every frame stands alone
  } cases[] = {{"gop48.mp4", 48}, {"gop250.mp4", 250}, {"", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = {"--probe", "--json", "--look", "Echo Tunnel", "--chunks", "5"};
    if (c.input[0])
      args.insert(args.end(), {"-i", at(c.input)});
    else
      args.insert(args.end(), {"--size", "64x36", "--length", "300"});
    const Result echo = run(args);
    ASSERT_EQ(echo.code, 0) << echo.err;
    // The window is taken from the program's own answer, so the expectations below follow the look
    // if it comes to read more or fewer frames.
    const int before = std::atoi(field(echo.out, "before").c_str());
    EXPECT_GT(before, 0);
    for (int k = 1; k <= 5; ++k) {
      SCOPED_TRACE(k);
      // 300 frames in 5 chunks are 60 each, starting at 0, 60, 120, 180 and 240.
      const int first = (k - 1) * 60;
      // The window cannot reach before the clip, so the first chunk has its history at frame 0.
      const int history = std::max(0, first - before);
      // Integer division rounds down to the keyframe at or before the history. A history from
      // frame 104 decodes from 104 / 48 * 48 = 96 with a keyframe every 48 frames, and from 0 with
      // one every 250. A key of 0 must skip the division.
      const int decodes = c.key ? history / c.key * c.key : history;
      std::smatch m;
      // The pattern fixes the order and spacing of the fields as well as their values, so a change
      // to the JSON layout fails here. ASSERT, because the groups of m are read next.
      ASSERT_TRUE(std::regex_search(echo.out, m,
                                    std::regex("\\{\"chunk\": " + std::to_string(k) +
                                               ", \"first\": " + std::to_string(first) +
                                               ", \"last\": " + std::to_string(first + 59) +
                                               ", \"reads_from\": (\\d+), \"history_from\": "
                                               "(\\d+), \"decodes_from\": (\\d+)\\}")))
          << echo.out;
      EXPECT_EQ(std::stoi(m[1]), history); // the old name, kept
      EXPECT_EQ(std::stoi(m[2]), history);
      EXPECT_EQ(std::stoi(m[3]), decodes);
    }
  }
  // Chunks at 60 and 240 of a clip with one keyframe every 250 frames decode
  // from its start.
  const Result text = run({"-i", at("gop250.mp4"), "--probe", "--look", "Echo Tunnel", "--frames",
                           "60-299", "--chunks", "2"});
  // Frames 60-299 are 240, so two chunks of 120. The last digits of the history are left open:
  // "4\d" for a chunk at 60 allows a window of 11 to 20 frames.
  EXPECT_TRUE(std::regex_search(
      text.out, std::regex("chunk 1   60-179 \\(history from frame 4\\d, decodes from frame 0\\)\n"
                           "chunk 2   180-299 \\(history from frame 1\\d\\d, decodes from frame "
                           "0\\)\n")))
      << text.out;
}

// The most threads the program had at once, under the given affinity.
int peakThreads(const fs::path &dir, const std::vector<int> &cpus,
                const std::vector<std::string> &args, const std::vector<std::string> &env) {
  cpu_set_t saved, narrow;
  // Kept so that the test's own mask can be put back once the child has started.
  sched_getaffinity(0, sizeof saved, &saved);
  CPU_ZERO(&narrow);
  for (int c : cpus)
    CPU_SET(c, &narrow);
  sched_setaffinity(0, sizeof narrow, &narrow); // the child inherits the mask
  int peak = 0;
  std::thread watcher;
  std::vector<std::string> argv = {ZARVIK_RENDER_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  const Result r = runProgram(dir, argv, env, {}, 0, 0, [&](pid_t pid) {
    // The child already has the narrow mask, so this thread takes its old one back. It must come
    // before the watcher is made, since a new thread inherits the mask of its maker.
    sched_setaffinity(0, sizeof saved, &saved);
    // Peak is shared by reference without a lock; that holds because this function reads it only
    // after join().
    watcher = std::thread([&peak, pid] {
      const std::string status = "/proc/" + std::to_string(pid) + "/status";
      for (;;) {
        std::ifstream in(status);
        std::string line;
        bool seen = false;
        while (std::getline(in, line))
          if (line.rfind("Threads:", 0) == 0) {
            // Skips the 8 characters of "Threads:"; atoi passes over the tab that follows.
            peak = std::max(peak, std::atoi(line.c_str() + 8));
            seen = true;
          }
        // Once the child has ended and been waited for, its status file cannot be read, no
        // "Threads:" line is seen and the watcher stops. Without this the join below would not
        // return.
        if (!seen || kill(pid, 0) != 0) return;
        // Samples every 2 ms, so a peak shorter than that may be missed: the result is a lower
        // bound of the true count.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  });
  // Needs the callback to have run, as joining a thread that was not started throws.
  watcher.join();
  EXPECT_EQ(r.code, 0) << r.err;
  return peak;
}

TEST_F(RenderTool, ThreadsFollowTheProcessorsTheProcessMayUse) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two processors";
  const std::vector<std::string> args = {"--size", "320x180",     "--length", "60",
                                         "--look", "Echo Tunnel", "-o",       at("out/")};
  // Two frames in flight and one pool worker besides the rendering threads;
  // the main thread, a frame thread that is still ending as the next starts,
  // and a sanitizer's own thread.
  const int two = peakThreads(dir, {0, 1}, args, {});
  // Shows that the second processor is used, or at least that the watcher saw the program at work.
  EXPECT_GE(two, 2);
  // One rendering thread for each processor allowed, plus the four others listed above: at most 6
  // here, and at most 5 with a single processor below.
  EXPECT_LE(two, 2 + 4);
  // The second run writes to the same folder and would otherwise end with code 4, which
  // peakThreads reports as a failure.
  fs::remove_all(dir / "out");
  EXPECT_LE(peakThreads(dir, {0}, args, {}), 1 + 4);
}

} // namespace zarvik::tool::test
