// How zarvik-render ends when something goes wrong, on 1, 2 and 8 threads:
// each case makes its input with ffmpeg (and damages it where it says),
// runs one command, and checks the exit code, a fragment of the message,
// the JSON summary and the files left.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/ToolFixture.h"

namespace zarvik::tool::test {
namespace {

// The input files the cases read, each made once.
class FailureCases : public RenderTool {
protected:
  void SetUp() override {
    RenderTool::SetUp();
    // Having unshare installed is not enough, since a system may forbid user namespaces, so the
    // probe really creates one: -r maps the user to root, -m gives a private mount table. The
    // empty-path test comes first and keeps an empty program name from being run.
    canMount = !findProgram("unshare").empty() &&
               runProgram(dir, {findProgram("unshare"), "-rm", "true"}).code == 0;
  }

  // Picks the recipe by file name: some call ffmpeg, the others call damage(), which comes back
  // here for the whole file it starts from. A new input needs a branch of its own, because a name
  // without one ends in FAIL.
  void make(const std::string &name) {
    // Cases share inputs, and damage() asks for its source again, so a file that is already there
    // is kept as it is. The test empties out/ between runs but leaves the inputs beside it alone.
    if (fs::exists(dir / name)) return;
    // The small size keeps the byte counts of the damaged files easy to follow. A 64x36 yuv420p
    // frame is 64 * 36 * 1.5 = 3456 bytes, so taking 1000 bytes off the end of clip.y4m spoils the
    // last of its 48 frames, number 47, and leaves 0 to 46 whole.
    const std::string clip = "testsrc2=size=64x36:rate=25";
    const std::string tone = "sine=frequency=440:sample_rate=48000";
    if (name == "sound.mp4")
      ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i", tone, "-t",
              "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", at(name)});
    else if (name == "clip.y4m")
      ffmpeg({"-f", "lavfi", "-i", clip, "-frames:v", "48", "-pix_fmt", "yuv420p", at(name)});
    else if (name == "clip.mkv")
      ffmpeg({"-f", "lavfi", "-i", clip, "-frames:v", "48", "-c:v", "ffv1", at(name)});
    else if (name == "long.mp4")
      ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-frames:v", "200", "-c:v",
              "libx264", "-pix_fmt", "yuv420p", at(name)});
    else if (name == "offset.mkv")
      ffmpeg({"-f", "lavfi", "-i", clip, "-frames:v", "50", "-c:v", "ffv1", "-output_ts_offset",
              "10", at(name)});
    else if (name == "vfr.mkv") // 25 frames per second, then 50
      ffmpeg({"-f", "lavfi", "-i",
              clip + ",trim=end_frame=10,setpts='if(lt(N,5),N/25,0.2+(N-5)/50)/TB'", "-fps_mode",
              "passthrough", "-c:v", "ffv1", at(name)});
    else if (name == "long.nut")
      ffmpeg({"-f", "lavfi", "-i", clip, "-frames:v", "200", "-c:v", "ffv1", at(name)});
    else if (name == "flac.mkv")
      ffmpeg({"-f", "lavfi", "-i", clip, "-f", "lavfi", "-i", tone, "-t", "1", "-c:v", "ffv1",
              "-c:a", "flac", at(name)});
    else if (name == "pcm192k.mkv")
      ffmpeg({"-f", "lavfi", "-i", clip, "-f", "lavfi", "-i", "sine=sample_rate=192000", "-t", "1",
              "-c:v", "ffv1", "-c:a", "pcm_s16le", at(name)});
    else if (name == "slow.y4m") // a frame every 2^31 - 1 seconds
      damage("clip.y4m", name, [](std::string &d) {
        // The rate stands in the text header as numerator:denominator between spaces. Searching
        // with both spaces matches the whole field and not part of another one.
        const std::size_t rate = d.find(" F25:1 ");
        ASSERT_NE(rate, std::string::npos);
        // 7 is the length of " F25:1 " with both spaces, and the new text brings its own. The
        // header may grow because it ends at a newline and has no stored length. One frame per
        // 2147483647 seconds results.
        d.replace(rate, 7, " F1:2147483647 ");
      });
    else if (name == "raw.h264") // no container: a parser finds the frames
      ffmpeg({"-f", "lavfi", "-i", clip, "-frames:v", "48", "-c:v", "libx264", "-pix_fmt",
              "yuv420p", "-f", "h264", at(name)});
    else if (name == "prores4444.mov") // 10 bits coded; the decoder gives 12
      ffmpeg({"-f", "lavfi", "-i", clip, "-frames:v", "10", "-c:v", "prores_ks", "-profile:v",
              "4444", "-pix_fmt", "yuva444p10le", at(name)});
    else if (name == "short.y4m") // the last frame cut short
      damage("clip.y4m", name, [](std::string &d) { d.resize(d.size() - 1000); });
    else if (name == "cut.nut") // ends inside a frame
      damage("long.nut", name, [](std::string &d) { d.resize(d.size() / 2); });
    else if (name == "marker.y4m") // frame 24's marker broken
      damage("clip.y4m", name, [](std::string &d) {
        // Starting the search at byte 1 misses nothing, since the file opens with the stream
        // header and not with a frame marker.
        std::size_t at = 0;
        // 25 finds, for i from 0 to 24, end on the marker of frame 24 counted from 0. The 24
        // frames before it, 0 to 23, stay readable, which is the "24 of 48 frames written" the
        // cases expect.
        for (int i = 0; i <= 24; ++i)
          at = d.find("FRAME", at + 1);
        // Turns "FRAME" into "FRAMX" in place, so the file keeps its length and the later frames
        // keep their positions.
        d[at + 4] = 'X';
      });
    else if (name == "cut.mkv")
      damage("clip.mkv", name, [](std::string &d) { d.resize(d.size() / 2); });
    else if (name == "middle.mp4") // 20 kB of the picture overwritten
      damage("long.mp4", name, [](std::string &d) {
        // The pattern depends on the index alone, so each run damages the file in the same way.
        // Beginning at the half, the file has to be at least 40000 bytes long for the 20000 bytes
        // to fit.
        for (std::size_t i = d.size() / 2; i < d.size() / 2 + 20000; ++i)
          d[i] = char(i * 7);
      });
    else if (name == "nohandler.mp4") // the sound track's handler box has size 0
      damage("sound.mp4", name, [](std::string &d) {
        // An MP4 file has a handler box for each track, so the loop goes through them until it
        // meets the sound one. Counted from the "hdlr" tag, the handler type follows the tag, the
        // version and flags and a reserved field, 4 bytes each, hence at + 12.
        for (std::size_t at = d.find("hdlr"); at != std::string::npos; at = d.find("hdlr", at + 1))
          if (d.compare(at + 12, 4, "soun") == 0) {
            // The box's 32-bit size lies in the 4 bytes before its tag. Overwriting it with as
            // many zero bytes moves nothing else, so offsets stored elsewhere in the file still
            // hold.
            d.replace(at - 4, 4, std::string(4, '\0'));
            return;
          }
      });
    else
      FAIL() << "no recipe for " << name;
  }

  // Writes a changed copy under a new name and leaves the source whole, because other cases read
  // it undamaged. The change gets all the bytes of the file and may alter their number.
  void damage(const std::string &from, const std::string &to,
              const std::function<void(std::string &)> &change) {
    // Makes the source on demand, so a case can name a damaged file without the whole one having
    // been made before.
    make(from);
    std::string data = readFile(dir / from);
    change(data);
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before a command opens it.
    std::ofstream(dir / to, std::ios::binary) << data;
  }

  // False makes the test pass over the cases that need a file system of their own; the others run
  // all the same.
  bool canMount = false;
};

// Where the command runs: as it is, with its output into a pipe whose reader
// stops after 1000 bytes, with out/ a full or a read-only file system, or
// with its input on standard input.
enum class Around { Plain, ClosedPipe, FullDisk, ReadOnly, StandardInput };

// One row of the table. The last two members have defaults, so most rows stop after left; a row
// that counts frames has to spell out summary as well, as in "x.mkv", true, 47.
struct Case {
  const char *name;
  const char *input; // made by the fixture; empty: the built-in clip
  // A leading @ stands for the test's own directory, so "@/out/x.mkv" becomes out/x.mkv inside it.
  // The input, --threads and --progress are added by the loop.
  std::vector<std::string> args;
  Around around;
  int code;
  const char *says;    // in the messages (or the summary line, on success)
  const char *left;    // in out/ afterwards: "", a file name, or "N png"
  bool summary = true; // false: refused while the command line is read, before --progress
  int frames = -1;     // frames decoded from out/x.mkv afterwards; -1: not counted
};

// The names in out/, or "N png" for a run of frames.
std::string leftIn(const fs::path &folder) {
  // Joins several names with spaces, so an unexpected extra file, such as a leftover temporary
  // one, shows up in the comparison. An empty folder gives an empty string.
  std::vector<std::string> names;
  // With an error code the iterator does not throw on a folder it cannot open; the loop then has
  // nothing to visit and the result is empty.
  std::error_code error;
  for (const auto &e : fs::directory_iterator(folder, error))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified, and the joined names are compared as one string.
  std::sort(names.begin(), names.end());
  // Needs at least two names, so a single frame.0000.png is returned by name and not as "1 png".
  // One file that is not a frame.*.png makes the whole list come out by name.
  if (names.size() > 1 && std::all_of(names.begin(), names.end(), [](const std::string &n) {
        return n.rfind("frame.", 0) == 0 && fs::path(n).extension() == ".png";
      }))
    return std::to_string(names.size()) + " png";
  std::string out;
  for (const std::string &n : names)
    out += (out.empty() ? "" : " ") + n;
  return out;
}

// The text with the escapes of JSON strings undone (quotes and backslashes).
std::string jsonUnescaped(const std::string &text) {
  // Drops each backslash and keeps the character after it, so \"-preset\" reads "-preset" and a
  // double backslash becomes one. That is enough for searching: \n turns into a plain n, and a
  // backslash at the very end is kept.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    out += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
  return out;
}

// Runs each row at each thread count: empty out/, build the command line, wrap it as the row's
// Around asks, then compare exit code, message, summary and files. The checks are EXPECT ones, so
// a failing row does not hide the rows after it.
TEST_F(FailureCases, EachEndsWithItsCodeMessageSummaryAndFilesOnOneTwoAndEightWorkers) {
  ZARVIK_NEEDS_FFMPEG();
  const std::vector<std::string> small = {"--size", "64x36", "--length", "3"};
  // Puts the size and length before the row's own arguments. Three frames are enough for rows
  // about options, and explain the "0 of 3 frames written" of the read-only sequence.
  const auto builtIn = [&](std::vector<std::string> more) {
    more.insert(more.begin(), small.begin(), small.end());
    return more;
  };
  // The exit codes follow the kind of failure: 2 for options or formats that are refused, 3 for
  // input that cannot be read, 5 for a failed write, 8 for a folder that cannot be written. Rows
  // ending in 2, 5 or 8 expect nothing left in out/, while most rows ending in 3 keep the frames
  // rendered before the damage.
  const Case cases[] = {
      // A write that fails with sound in the input.
      {"closed pipe", "sound.mp4", {"-o", "-"}, Around::ClosedPipe, 5, "Broken pipe", ""},
      {"full disk",
       "sound.mp4",
       {"-o", "@/out/x.mkv"},
       Around::FullDisk,
       5,
       "No space left on device",
       ""},
      {"read-only folder",
       "sound.mp4",
       {"-o", "@/out/x.mkv"},
       Around::ReadOnly,
       8,
       "Read-only file system",
       ""},
      {"read-only folder, frames", "", builtIn({"-o", "@/out/"}), Around::ReadOnly, 8,
       "Read-only file system; 0 of 3 frames written", ""},
      // Encoder options.
      {"option without a value", "", builtIn({"-o", "@/out/x.mp4", "--ffmpeg-args", "-preset"}),
       Around::Plain, 2, "expects pairs such as \"-preset slow\", not \"-preset\"", ""},
      {"option without a dash", "", builtIn({"-o", "@/out/x.mp4", "--ffmpeg-args", "preset slow"}),
       Around::Plain, 2, "not \"preset\"", ""},
      {"last option without a value", "",
       builtIn({"-o", "@/out/x.mp4", "--ffmpeg-args", "-crf 18 -tune"}), Around::Plain, 2,
       "not \"-tune\"", ""},
      {"metadata without a value", "", builtIn({"-o", "@/out/x.mp4", "--ffmpeg-args", "-metadata"}),
       Around::Plain, 2, "not \"-metadata\"", ""},
      {"value the encoder refuses", "",
       builtIn({"-o", "@/out/x.mp4", "--ffmpeg-args", "-preset slwo"}), Around::Plain, 2,
       "check the values given with --ffmpeg-args", ""},
      {"option the encoder lacks", "", builtIn({"-o", "@/out/x.mp4", "--ffmpeg-args", "-bogus 1"}),
       Around::Plain, 2, "libx264 has no option -bogus", ""},
      {"muxer option given to the encoder", "",
       builtIn({"-o", "@/out/x.mp4", "--ffmpeg-args", "-timecode 1"}), Around::Plain, 2,
       "has no option -timecode", ""},
      // Outputs, codecs, pixel formats and sizes the output cannot take.
      {"image type", "", builtIn({"-o", "@/out/p.%04d.jpg"}), Around::Plain, 2,
       "unsupported image file type", ""},
      {"pattern alone", "", builtIn({"-o", "@/out/%d"}), Around::Plain, 2,
       "unsupported image file type", ""},
      {"trailing percent", "", builtIn({"-o", "@/out/p.png%"}), Around::Plain, 2,
       "unsupported image file type", ""},
      {"contact sheet as video", "", builtIn({"--contact-sheet", "@/out/v.mkv"}), Around::Plain, 2,
       "must be a .png", ""},
      {"mistyped codec", "", builtIn({"-o", "@/out/x.mkv", "--codec", "libx26"}), Around::Plain, 2,
       "did you mean libx264", ""},
      {"unknown codec", "", builtIn({"-o", "@/out/x.mkv", "--codec", "nosuchcodec"}), Around::Plain,
       2, "ffmpeg -encoders lists them", ""},
      {"mistyped pixel format", "", builtIn({"-o", "@/out/x.mkv", "--pix-fmt", "yuv42p"}),
       Around::Plain, 2, "(ffv1 takes yuv420p", ""},
      {"codec the container cannot hold", "", builtIn({"-o", "@/out/x.mkv", "--codec", "png"}),
       Around::Plain, 2, "cannot hold png video", ""},
      {"odd size into 4:2:0",
       "",
       {"--size", "63x35", "--length", "3", "-o", "@/out/x.mp4"},
       Around::Plain,
       2,
       "use --pix-fmt yuv444p,",
       ""},
      {"odd size into ProRes 4:2:2",
       "",
       {"--size", "63x35", "--length", "3", "--codec", "prores_ks", "-o", "@/out/x.mov"},
       Around::Plain,
       2,
       "use --pix-fmt yuv444p10le,",
       ""},
      {"rate MPEG-2 video cannot take", "", builtIn({"--fps", "15", "-o", "@/out/x.ts"}),
       Around::Plain, 2,
       "at 15 frames per second: mpeg2video takes 23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 "
       "frames per second (a .mkv or .mp4 output takes any rate)",
       ""},
      {"variable rate into MPEG-1 video",
       "vfr.mkv",
       {"-o", "@/out/x.mpg"},
       Around::Plain,
       2,
       "with mpeg1video: its frames do not follow one another at 25 frames per second",
       ""},
      {"scale below a pixel", "", builtIn({"--scale", "1e-9", "-o", "@/out/x.mkv"}), Around::Plain,
       2, "smaller than one pixel", ""},
      {"rate near 0", "", builtIn({"--fps", "1e-9", "-o", "@/out/x.mkv"}), Around::Plain, 2,
       "--fps expects a rate from 0.001", "", false},
      {"one pixel wide into FFV1",
       "",
       {"--size", "1x8", "--length", "3", "-o", "@/out/x.mkv"},
       Around::Plain,
       0,
       "\"exit\": 0",
       "x.mkv"},
      {"frames longer than the container's times",
       "slow.y4m",
       {"-o", "@/out/x.mp4"},
       Around::Plain,
       2,
       "cannot store frames that last 2147483647 s",
       ""},
      // Sound the output cannot take.
      {"sound codec the container refuses",
       "flac.mkv",
       {"-o", "@/out/x.mp4"},
       Around::Plain,
       2,
       "cannot take sound stream 1 (flac) of ",
       ""},
      {"sound the re-encoder refuses",
       "pcm192k.mkv",
       {"-o", "@/out/x.mp4"},
       Around::Plain,
       2,
       "as aac: Invalid argument (--no-audio leaves the sound out)",
       ""},
      // Damaged and unusual input.
      {"bad y4m frame marker",
       "marker.y4m",
       {"-o", "@/out/x.mkv"},
       Around::Plain,
       3,
       "; 24 of 48 frames written",
       "x.mkv"},
      {"bad y4m frame marker into a sequence",
       "marker.y4m",
       {"-o", "@/out/"},
       Around::Plain,
       3,
       "; 24 of 48 frames written",
       "24 png"},
      {"bad y4m frame marker on standard input",
       "marker.y4m",
       {"-o", "@/out/x.mkv"},
       Around::StandardInput,
       3,
       "; 24 frames written",
       "x.mkv"},
      {"cut Matroska",
       "cut.mkv",
       {"-o", "@/out/x.mkv"},
       Around::Plain,
       3,
       " of 48 frames written",
       "x.mkv"},
      {"truncated y4m",
       "short.y4m",
       {"-o", "@/out/x.mkv"},
       Around::Plain,
       3,
       "the next frame is cut short (frame 47 is the first that cannot be read; "
       "--ignore-errors renders what can be read); 47 of 48 frames written",
       "x.mkv"},
      {"truncated y4m, decoded through",
       "short.y4m",
       {"--ignore-errors", "-o", "@/out/x.mkv"},
       Around::Plain,
       0,
       "frame 47 is the first that cannot be read, so frames 0-46 are rendered",
       "x.mkv"},
      {"truncated y4m on standard input",
       "short.y4m",
       {"-o", "@/out/x.mkv"},
       Around::StandardInput,
       3,
       "cannot decode frame 47 of -: the input ends inside it (--ignore-errors renders every "
       "frame that can be decoded); 47 frames written",
       "x.mkv",
       true,
       47},
      {"truncated y4m on standard input, decoded through",
       "short.y4m",
       {"--ignore-errors", "-o", "@/out/x.mkv"},
       Around::StandardInput,
       0,
       "1 frame could not be decoded (frame 47)",
       "x.mkv"},
      {"cut nut",
       "cut.nut",
       {"-o", "@/out/x.mkv"},
       Around::Plain,
       3,
       "the next frame is cut short (frame ",
       "x.mkv"},
      {"cut nut on standard input",
       "cut.nut",
       {"-o", "@/out/x.mkv"},
       Around::StandardInput,
       3,
       "cannot decode frame 99 of -: the input ends inside it (--ignore-errors renders every "
       "frame that can be decoded); 99 frames written",
       "x.mkv",
       true,
       99},
      {"raw H.264",
       "raw.h264",
       {"-o", "@/out/x.mkv"},
       Around::Plain,
       0,
       "\"exit\": 0",
       "x.mkv",
       true,
       48},
      {"raw H.264 on standard input",
       "raw.h264",
       {"-o", "@/out/x.mkv"},
       Around::StandardInput,
       0,
       "\"exit\": 0",
       "x.mkv",
       true,
       48},
      {"ProRes 4444 into 8 bits",
       "prores4444.mov",
       {"-o", "@/out/x.mp4"},
       Around::Plain,
       0,
       "has 8 bits per sample (libx264 yuv420p); the source has 10 (",
       "x.mp4"},
      {"damaged middle",
       "middle.mp4",
       {"-o", "@/out/x.mkv"},
       Around::Plain,
       3,
       " of 200 frames written",
       "x.mkv"},
      {"damaged middle, decoded through",
       "middle.mp4",
       {"--ignore-errors", "-o", "@/out/x.mkv"},
       Around::Plain,
       0,
       "could not be decoded (the first is frame",
       "x.mkv"},
      {"Matroska that starts at 10 s",
       "offset.mkv",
       {"-o", "@/out/x.mkv"},
       Around::Plain,
       0,
       "\"exit\": 0",
       "x.mkv"},
      {"sound track without a handler",
       "nohandler.mp4",
       {"-o", "@/out/x.mkv"},
       Around::Plain,
       3,
       "its codec is not known",
       ""},
  };
  const std::string bash = findProgram("bash"), unshare = findProgram("unshare");
  for (const Case &c : cases) {
    // Done once per row, ahead of the thread loop, so the three runs read the same bytes. An empty
    // name stands for the built-in clip and needs no file.
    if (c.input[0]) make(c.input);
    const bool mounts = c.around == Around::FullDisk || c.around == Around::ReadOnly;
    if (mounts && !canMount) {
      std::cerr << "skipped \"" << c.name << "\": no mount namespace (unshare -rm)\n";
      // Passes over this row alone; skipping through the test framework would end the whole test
      // and lose the rows that need no mount.
      continue;
    }
    // The expectations are the same for the three counts, so a message, frame count or leftover
    // file that depends on the number of workers fails here.
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      // A file left by the run before would otherwise be counted as left by this one. The folder
      // is made again because the mount cases need it as their mount point.
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      std::vector<std::string> args;
      if (c.input[0]) args = {"-i", c.around == Around::StandardInput ? "-" : at(c.input)};
      // substr(1) drops the @ and keeps the slash after it. An empty argument is harmless here, as
      // a[0] of an empty string is the null character.
      for (const std::string &a : c.args)
        args.push_back(a[0] == '@' ? dir.string() + a.substr(1) : a);
      // JSON progress is asked for in each run, including the rows with summary false, where the
      // command line is refused before the option takes effect.
      args.insert(args.end(), {"--threads", std::to_string(threads), "--progress", "json"});
      std::vector<std::string> argv = {ZARVIK_RENDER_PROGRAM};
      argv.insert(argv.end(), args.begin(), args.end());
      Result r;
      std::string left;
      switch (c.around) {
      case Around::Plain:
        r = runProgram(dir, argv);
        break;
      case Around::StandardInput:
        r = runProgram(dir, argv, {}, dir / c.input);
        break;
      case Around::ClosedPipe:
        // The program becomes $0 and its arguments $@, so no quoting of them is needed. head
        // leaves after 1000 bytes and the program's next writes fail. Without pipefail the
        // pipeline would report head's 0 in place of the program's code; bash is named because not
        // every sh has that option.
        argv.insert(argv.begin(),
                    {bash, "-c", "set -o pipefail; \"$0\" \"$@\" | head -c 1000 >/dev/null"});
        r = runProgram(dir, argv);
        break;
      case Around::FullDisk:
      case Around::ReadOnly: {
        // out/ is a file system of its own, in a mount namespace that ends
        // with the command: what is left in it is listed on the way out.
        const std::string options = c.around == Around::FullDisk ? "size=48k" : "ro";
        // The paths are pasted into the shell script below, so they are quoted against spaces; a
        // single quote in the directory's name would break this. left.txt lies beside out/, where
        // it can be written even when out/ is full or read-only.
        const std::string out = "'" + at("out") + "'", list = "'" + at("left.txt") + "'";
        // The last "sh" is the script's $0, which leaves "$@" to be exactly the render command.
        // Its code is saved before ls, which would overwrite $?. A failed mount exits with 99, a
        // code that no row expects, so it cannot pass for a result of the program.
        argv.insert(argv.begin(), {unshare, "-rm", "sh", "-c",
                                   "mount -t tmpfs -o " + options + " none " + out +
                                       " || exit 99; \"$@\"; code=$?; ls -A " + out + " >" + list +
                                       "; exit $code",
                                   "sh"});
        r = runProgram(dir, argv);
        left = readFile(dir / "left.txt");
        // ls ends each name with a newline, which has to go before the comparison with left.
        while (!left.empty() && left.back() == '\n')
          left.pop_back();
        break;
      }
      }
      EXPECT_EQ(r.code, c.code) << r.err;
      // On a JSON standard error the messages are JSON strings.
      const std::string said = r.err + r.out + jsonUnescaped(r.err);
      // Both forms of standard error are searched: fragments such as "exit": 0 are in the raw
      // JSON, while a message that contains quotes matches once its escapes are undone.
      EXPECT_NE(said.find(c.says), std::string::npos) << r.err;
      if (c.summary) {
        const std::string summary = "\"event\": \"summary\", \"status\": \"";
        EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
        // The comma closes the number, so an expected 2 does not match an exit value of 20.
        EXPECT_NE(r.err.find("\"exit\": " + std::to_string(c.code) + ","), std::string::npos)
            << r.err;
        // Nothing but JSON lines from the program (x264 says a bad preset
        // on standard error itself, before the library's log is set up).
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
          EXPECT_TRUE(line.rfind("x264 [", 0) == 0 ||
                      (!line.empty() && line.front() == '{' && line.back() == '}'))
              << line;
      }
      // The mount is gone once the command has ended, and out/ seen from here is the empty folder
      // beneath it. The mount cases therefore compare the list taken inside the namespace.
      EXPECT_EQ(mounts ? left : leftIn(dir / "out"), c.left);
      if (c.frames >= 0) {
        // Decodes the output itself, so the count in the message is checked against the file: the
        // truncated y4m says 47 frames written, and 47 must come back.
        EXPECT_EQ(countFrames("out/x.mkv"), c.frames);
      }
    }
  }
}

} // namespace
} // namespace zarvik::tool::test
