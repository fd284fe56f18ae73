// zarvik-render on real media made by ffmpeg at test time, one case per
// kind of source: each output is checked with ffprobe and ffmpeg for its
// frame times, durations, streams, tags, rotation and levels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <regex>

#include "tests/tools/ToolFixture.h"
#include "tools/media/Video.h"

namespace zarvik::tool::test {

namespace {

// Declared ahead of its definition because eachOutput, inside the class, calls it.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b);

// Fixture with the measuring helpers of the cases. They take file names relative to the test's
// directory, resolve them with at(), and read the files with ffprobe or ffmpeg rather than with
// the tool under test, so a mistake in the tool's own reader cannot hide one in its writer.
class MediaCases : public RenderTool {
protected:
  // The base class is set up first, since the rest relies on it. GTEST_SKIP leaves SetUp at once,
  // and googletest then does not run the test body.
  void SetUp() override {
    RenderTool::SetUp();
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    if (!videoAvailable()) GTEST_SKIP() << "video is not available in this build";
  }
  // Returns standard output alone. The exit code is not passed on, so a caller notices a failed
  // probe by missing text or by a list of the wrong size.
  std::string ffprobe(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {findProgram("ffprobe"), "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(dir, argv).out;
  }
  // One value per line of ffprobe's csv output.
  std::vector<std::string> lines(const std::string &text) {
    // Empty lines are dropped, so the size of the result is the number of values and can be
    // compared with a frame count.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
  // Times of the decoded frames of the first video stream, in seconds. atof stops at the first
  // character that is no part of a number, so a trailing comma does no harm, but a time given as
  // N/A reads as 0.
  std::vector<double> frameTimes(const std::string &name) {
    std::vector<double> out;
    for (const std::string &l : lines(ffprobe({"-select_streams", "v:0", "-show_entries",
                                               "frame=pts_time", "-of", "csv=p=0", at(name)})))
      out.push_back(std::atof(l.c_str()));
    return out;
  }
  // "video h264", "audio aac eng", ... in stream order.
  std::vector<std::string> streams(const std::string &name) {
    std::vector<std::string> out;
    // ffprobe prints the fields in its own order, whatever the order asked for: the codec's name,
    // its type, then the language. The line "aac,audio,eng" becomes "aac audio eng", and the
    // expected strings in the cases are written that way round.
    for (std::string l :
         lines(ffprobe({"-show_entries", "stream=codec_type,codec_name:stream_tags=language", "-of",
                        "csv=p=0", at(name)}))) {
      std::replace(l.begin(), l.end(), ',', ' ');
      // An empty last field would leave a space at the end, and the comparison with "h264 video"
      // would fail.
      while (!l.empty() && l.back() == ' ')
        l.pop_back();
      out.push_back(l);
    }
    return out;
  }
  // First audio packet's start and last one's end, in seconds.
  std::pair<double, double> audioSpan(const std::string &name) {
    const auto packets =
        lines(ffprobe({"-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time",
                       "-of", "csv=p=0", at(name)}));
    // No packets give -1 for both ends, a value that no expected start or end comes near.
    if (packets.empty()) return {-1, -1};
    // The start values lie outside the times of these short files, so the first packet replaces
    // both.
    double first = 1e9, last = 0;
    for (const std::string &p : packets) {
      const double t = std::atof(p.c_str());
      first = std::min(first, t);
      // The duration follows the comma: "1.000,0.021" starts at 1.000 and ends at 1.021.
      last = std::max(last, t + std::atof(p.c_str() + p.find(',') + 1));
    }
    return {first, last};
  }
  // From the first video packet's start to the end of the last one, in seconds.
  double videoSpan(const std::string &name) {
    // Packets are stored in decoding order, which differs from display order when there are
    // B-frames. The earliest start and the latest end are therefore searched over all packets
    // instead of being taken from the first and last line. Without packets the result is -1e9.
    double first = 1e9, last = 0;
    for (const std::string &p :
         lines(ffprobe({"-select_streams", "v:0", "-show_entries", "packet=pts_time,duration_time",
                        "-of", "csv=p=0", at(name)}))) {
      const double t = std::atof(p.c_str());
      first = std::min(first, t);
      last = std::max(last, t + std::atof(p.c_str() + p.find(',') + 1));
    }
    return last - first;
  }
  // The samples of one frame as 8-bit RGB, decoded by ffmpeg (with a filter).
  std::string rgb(const std::string &name, const std::string &filter = "") {
    // Writes raw bytes to standard output, three to a pixel and without padding between rows, so a
    // 160x96 frame gives 46080 of them. -nostdin keeps ffmpeg from reading the test's own input.
    std::vector<std::string> argv = {
        findProgram("ffmpeg"), "-v", "error", "-nostdin", "-i", at(name), "-frames:v", "1"};
    if (!filter.empty()) argv.insert(argv.end(), {"-vf", filter});
    argv.insert(argv.end(), {"-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    return runProgram(dir, argv).out;
  }
  // A display matrix turning the picture a quarter turn, written into the
  // first track header of an .mp4 (this ffmpeg cannot set one itself).
  void rotateMp4(const std::string &name) {
    std::string data = readFile(dir / name);
    // Patches the first track header found, which is the picture's in turned.mp4, a file with no
    // other stream.
    const std::size_t tkhd = data.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    // The matrix is stored row by row. The first two columns are 16.16 fixed point, where 0x10000
    // is 1.0, and the last is 2.30, where 0x40000000 is 1.0. It sends a point (x, y) to (-y, x):
    // with y pointing down, right becomes down, a clockwise quarter turn.
    const std::int32_t m[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
    // In a version 0 header the matrix begins 44 bytes after the start of the type name: 4 for the
    // name, 4 for version and flags, 20 for times, track number and duration, and 16 for reserved
    // fields, layer, group and volume. Numbers are big-endian, so -0x10000 is written as FF FF 00
    // 00. The bytes are replaced in place, and offsets stored elsewhere in the file stay right.
    for (int i = 0; i < 9; ++i)
      for (int b = 0; b < 4; ++b)
        data[tkhd + 44 + std::size_t(4 * i + b)] =
            char((std::uint32_t(m[i]) >> (24 - 8 * b)) & 255);
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before the tool opens it.
    std::ofstream(dir / name, std::ios::binary) << data;
  }
  // A subtitle cue or a chapter: its start and end in seconds, and its text.
  struct Span {
    double start, end;
    std::string text;
  };
  // The cues of the first subtitle stream, as ffmpeg converts them to SubRip.
  std::vector<Span> cues(const std::string &name) {
    // Converting to SubRip lets one parser read subrip and mov_text streams alike.
    const std::string srt = runProgram(dir, {findProgram("ffmpeg"), "-v", "error", "-nostdin", "-i",
                                             at(name), "-map", "0:s:0", "-f", "srt", "-"})
                                .out;
    std::vector<Span> out;
    // Groups 1 to 4 are the start, 5 to 8 the end, and 9 the first line of text. Further lines of
    // a cue are not captured.
    const std::regex cue(
        "(\\d+):(\\d+):(\\d+),(\\d+) --> (\\d+):(\\d+):(\\d+),(\\d+)\r?\n([^\r\n]*)");
    // Reads four groups from number i on: "00:00:01,500" gives 0 + 0 + 1 + 500 / 1000 = 1.5.
    const auto seconds = [](const std::smatch &m, int i) {
      return std::stoi(m[i]) * 3600.0 + std::stoi(m[i + 1]) * 60.0 + std::stoi(m[i + 2]) +
             std::stoi(m[i + 3]) / 1000.0;
    };
    for (auto it = std::sregex_iterator(srt.begin(), srt.end(), cue); it != std::sregex_iterator();
         ++it)
      out.push_back({seconds(*it, 1), seconds(*it, 5), (*it)[9]});
    return out;
  }
  std::vector<Span> chapters(const std::string &name) {
    std::vector<Span> out;
    for (const std::string &l :
         lines(ffprobe({"-show_entries", "chapter=start_time,end_time:chapter_tags=title", "-of",
                        "csv=p=0", at(name)}))) {
      // A line reads "0.000000,1.000000,One", with commas at 8 and 17. The title is all that
      // follows the second comma, so commas within it survive. A chapter without a title has no
      // second comma and gets an empty text.
      const std::size_t a = l.find(','), b = l.find(',', a + 1);
      out.push_back({std::atof(l.c_str()), std::atof(l.c_str() + a + 1),
                     b == std::string::npos ? "" : l.substr(b + 1)});
    }
    return out;
  }
  // The start timecode, wherever the container keeps it.
  std::string timecode(const std::string &name) {
    // Asks for the tag of the file and of its streams in one call and takes the first value
    // printed, so it does not matter if several places carry it. No tag at all gives an empty
    // string.
    const auto all = lines(ffprobe({"-show_entries", "format_tags=timecode:stream_tags=timecode",
                                    "-of", "csv=p=0", at(name)}));
    return all.empty() ? "" : all.front();
  }
  // A missing tag also comes back as an empty string, so a lost title shows as a plain mismatch.
  std::string formatTag(const std::string &name, const std::string &key) {
    const auto all =
        lines(ffprobe({"-show_entries", "format_tags=" + key, "-of", "csv=p=0", at(name)}));
    return all.empty() ? "" : all.front();
  }
  // Keeps the leading part of the file: 0.6 leaves the first 60 percent of its bytes, rounded
  // down.
  void truncate(const std::string &name, double part) {
    fs::resize_file(dir / name, std::uintmax_t(double(fs::file_size(dir / name)) * part));
  }
  // The input rendered whole and as frames 2-5 into .mkv, .mov and .mp4
  // (with more arguments), each output checked; "whole.mov", "range.mkv", ...
  void eachOutput(const std::string &input, const std::vector<std::string> &more,
                  const std::function<void(const std::string &, const Result &)> &check,
                  const std::vector<std::string> &exts = {"mkv", "mov", "mp4"}) {
    // The output names are the same on every call, so -y is needed to replace the files of an
    // earlier call, and check must look at its file before the next round or call overwrites it.
    for (const char *range : {"whole", "range"})
      for (const std::string &ext : exts) {
        const std::string out = std::string(range) + "." + ext;
        SCOPED_TRACE(input + " -> " + out);
        std::vector<std::string> args = {"-y", "-i", at(input), "-o", at(out)};
        // The range takes in both ends, so frames 2-5 are four frames.
        if (std::string(range) == "range") args.insert(args.end(), {"--frames", "2-5"});
        const Result r = run(join(args, more));
        // Stops the remaining outputs at the first failed run, so check never sees a file left by
        // a run that failed.
        ASSERT_EQ(r.code, 0) << r.err;
        check(out, r);
      }
  }
  // Each frame's "interlaced,top field first", e.g. "1,0".
  std::vector<std::string> frameFields(const std::string &name) {
    std::vector<std::string> out =
        lines(ffprobe({"-select_streams", "v:0", "-show_entries",
                       "frame=interlaced_frame,top_field_first", "-of", "csv=p=0", at(name)}));
    // Three characters hold the two flags and their comma; anything ffprobe appends to the line is
    // cut off.
    for (std::string &l : out)
      l = l.substr(0, 3);
    return out;
  }
  // The first frame's luma samples of row y, decoded in the stream's own
  // pixel format.
  std::vector<int> lumaRow(const std::string &name, int width, int y) {
    // Asking ffmpeg for the format the stream already has avoids a conversion, so the codes come
    // back as they were stored.
    const std::string format = probe(name, "pix_fmt");
    const int bytes = format.find("p10") != std::string::npos ? 2 : 1;
    const std::string data =
        runProgram(dir, {findProgram("ffmpeg"), "-v", "error", "-nostdin", "-i", at(name),
                         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", format, "-"})
            .out;
    std::vector<int> row;
    for (int x = 0; x < width; ++x) {
      // In the planar formats used here the luma plane comes first, row after row without padding.
      // At 10 bits and a width of 96, sample 16 of row 8 lies at (8 x 96 + 16) x 2 = byte 1568.
      const std::size_t at = std::size_t(y * width + x) * std::size_t(bytes);
      // Output that is too short ends the row early; the caller sees it by comparing the row's
      // size with the width.
      if (at + std::size_t(bytes) > data.size()) break;
      // Samples of two bytes are little-endian, so the second byte is the high one.
      row.push_back(bytes == 1
                        ? int((unsigned char)data[at])
                        : int((unsigned char)data[at]) | int((unsigned char)data[at + 1]) << 8);
    }
    return row;
  }
  // The spaces around the name make it match as a whole word in the encoder list: "prores" does
  // not match "prores_ks".
  bool haveEncoder(const std::string &name) {
    return runProgram(dir, {findProgram("ffmpeg"), "-v", "error", "-hide_banner", "-encoders"})
               .out.find(" " + name + " ") != std::string::npos;
  }
};

// How often text holds what.
int occurrences(const std::string &text, const std::string &what) {
  int n = 0;
  // The search goes on one character after the last match, so overlapping matches count too: "aa"
  // is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Has no length of its own and would go on for ever; a case appends one, such as ":duration=2".
const std::string tone = "sine=frequency=440:sample_rate=48000";
// ffmpeg applies output options to the next file named, so these must stand before the output
// name. The cases do it with join(bt709, {at(...)}).
const std::vector<std::string> bt709 = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                        "-color_trc",  "bt709", "-color_range",     "tv"};

// The first list is taken by value: the copy is extended and the caller's list stays as it was.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

} // namespace

// Runs a table of cases. For each, ffmpeg writes the input, a few inputs are then altered, the
// tool runs once, and the check looks at the result, often after more runs of its own. All cases
// share one directory, so a new case needs file names that no other case relies on.
TEST_F(MediaCases, EachKindOfSourceKeepsItsTimeSoundTagsAndLevels) {
  // At 24 frames per second, 48 frames last the 2 seconds that the cases give their tone.
  const std::string pattern = "testsrc2=size=96x64:rate=24,hue=s=0.5";
  // One row of the table. The code is compared before the check is called, so a check can take the
  // outcome of the first run for granted.
  struct Case {
    const char *name;
    std::vector<std::string> make; // ffmpeg arguments that write the input
    // The bare file name. It is the key into prepare and is turned into a path with at() when the
    // tool is run.
    std::string input;
    std::vector<std::string> args; // the tool's, besides -i
    int code;
    std::function<void(const Result &)> check;
    bool piped = false; // the input comes on standard input ("-i -")
  };
  // The checks capture by reference, which holds because they are called in this same test while
  // its locals still exist.
  const std::vector<Case> cases = {
      {"variable frame rate: every frame keeps its time, the sound its length",
       join({"-f", "lavfi", "-i",
             "testsrc2=size=96x64:rate=30,trim=end_frame=60,setpts='if(lt(N,30),N/30,1+(N-30)/15)/"
             "TB'",
             "-f", "lavfi", "-i", tone + ":duration=3", "-fps_mode", "passthrough", "-c:v",
             "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
            {at("vfr.mkv")}),
       "vfr.mkv",
       {"-o", at("vfr.mov")},
       0,
       [&](const Result &) {
         // The case's own run wrote the .mov; this one adds the .mp4. In the source, frames 0-29
         // are 1/30 s apart and frames 30-59 are 1/15 s apart, so frame 59 comes at 1 + 29 / 15 =
         // 2.933 s and the picture ends at 3 s, like the tone.
         ASSERT_EQ(run({"-q", "-i", at("vfr.mkv"), "-o", at("vfr.mp4")}).code, 0);
         const auto in = frameTimes("vfr.mkv");
         for (const char *out : {"vfr.mov", "vfr.mp4"}) {
           SCOPED_TRACE(out);
           const auto t = frameTimes(out);
           // Both sizes are asserted before the loop, which indexes the two lists together.
           ASSERT_EQ(t.size(), 60u);
           ASSERT_EQ(in.size(), t.size());
           // The source's times are whole milliseconds in .mkv, so 1/30 s is kept as 0.033. The
           // tolerance of 1.5 ms covers such rounding but not a frame moved to a constant rate.
           for (std::size_t i = 0; i < in.size(); ++i)
             EXPECT_NEAR(t[i], in[i], 0.0015) << "frame " << i;
           EXPECT_NEAR(audioSpan(out).second, audioSpan("vfr.mkv").second, 0.03);
           // The last sample lasts as long as the source's last frame.
           EXPECT_NEAR(std::atof(probe(out, "duration").c_str()), videoSpan("vfr.mkv"), 0.0015);
         }
       }},
      {"29.97 frames per second",
       {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30000/1001,trim=end_frame=30", "-c:v",
        "libx264", "-pix_fmt", "yuv420p", at("ntsc.mp4")},
       "ntsc.mp4",
       {"-o", at("ntsc.mkv")},
       0,
       [&](const Result &) {
         // The rate must come back as the exact fraction; 29.97 written as a decimal would not
         // match.
         EXPECT_EQ(probe("ntsc.mkv", "r_frame_rate"), "30000/1001");
         const auto t = frameTimes("ntsc.mkv");
         ASSERT_EQ(t.size(), 30u);
         // Thirty frames have 29 steps between them: 29 x 1001 / 30000 = 0.9676 s.
         EXPECT_NEAR(t[29] - t[0], 29 * 1001 / 30000.0, 0.0015);
       }},
      {"a range into .mkv, .mp4 and .mov: sound cut to the picture",
       join({"-f", "lavfi", "-i", pattern + ",trim=end_frame=48", "-f", "lavfi", "-i",
             tone + ":duration=2", "-c:v", "libx264", "-g", "6", "-pix_fmt", "yuv420p", "-c:a",
             "aac"},
            {at("range.mkv")}),
       "range.mkv",
       {"--frames", "30-41", "-o", at("range.mp4")},
       0,
       [&](const Result &) {
         // The first output comes from the case's own run, and the loop makes the other three.
         for (const char *out : {"range.mp4", "range.mov", "range-out.mkv", "seconds.mkv"}) {
           SCOPED_TRACE(out);
           if (std::string(out) != "range.mp4") {
             const bool seconds = std::string(out) == "seconds.mkv";
             // Both forms name the same frames. At 24 per second frame 30 starts at 1.25 s and
             // frame 41 ends at 42 / 24 = 1.75 s, so either way there are 12 frames and 0.5 s of
             // sound.
             const std::vector<std::string> range =
                 seconds ? std::vector<std::string>{"--from", "1.25", "--to", "1.75"}
                         : std::vector<std::string>{"--frames", "30-41"};
             const Result r =
                 run(join(join({"-q", "-i", at("range.mkv")}, range), {"-o", at(out)}));
             ASSERT_EQ(r.code, 0) << r.err;
           }
           const auto t = frameTimes(out);
           ASSERT_EQ(t.size(), 12u);
           // The start is compared with the output's own first frame, not with 0, so a container
           // that begins a little later still passes as long as sound and picture agree.
           const auto [start, end] = audioSpan(out);
           EXPECT_NEAR(start, t[0], 1024 / 48000.0); // one audio frame
           EXPECT_NEAR(end - start, 0.5, 1 / 24.0);  // one video frame
         }
       }},
      {"rotation: kept on .mp4, applied with a note on a sequence",
       {"-f", "lavfi", "-i", pattern + ",trim=end_frame=4", "-c:v", "libx264", "-pix_fmt",
        "yuv420p", at("turned.mp4")},
       "turned.mp4",
       {"-o", at("turned.mov")},
       0,
       [&](const Result &) {
         // The rotation put in by rotateMp4 must still be there after the copy. ffprobe gives a
         // clockwise quarter turn as -90.
         EXPECT_EQ(ffprobe({"-show_entries", "stream_side_data=rotation", "-of", "csv=p=0",
                            at("turned.mov")}),
                   "-90\n\n");
         // Image files get the turned pixels instead of a tag: the 96x64 picture becomes 64x96,
         // hence the width of 64 below.
         const Result r = run({"-i", at("turned.mp4"), "-o", at("turned/")});
         ASSERT_EQ(r.code, 0) << r.err;
         EXPECT_NE(r.err.find("turned 90 degrees clockwise"), std::string::npos) << r.err;
         EXPECT_EQ(readPngInfo(at("turned/frame.0000.png")).width, 64);
       }},
      {"truncated .mkv: an error saying how many frames were written",
       join({"-f", "lavfi", "-i", pattern + ",trim=end_frame=48", "-f", "lavfi", "-i",
             tone + ":duration=2", "-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p", "-c:a",
             "aac"},
            {at("cut.mkv")}),
       "cut.mkv",
       {"-o", at("cut-out.mkv")},
       3,
       [&](const Result &r) {
         // The match keeps iterators into r.err, which stays alive as the argument of this check.
         // Group 1 is the number of frames written and group 2 the number expected.
         std::smatch m;
         ASSERT_TRUE(std::regex_search(r.err, m, std::regex("(\\d+) of (\\d+) frames written")))
             << r.err;
         // With 40 percent of the bytes gone, far fewer than the 48 frames can be read, while the
         // expected total must still be about 48; one less is accepted.
         EXPECT_LT(std::stoi(m[1]), 40);
         EXPECT_GE(std::stoi(m[2]), 47);
         // The count in the message is held against the frames really found in the output, so what
         // was written before the error must be a readable file.
         EXPECT_EQ(countFrames("cut-out.mkv"), std::stoi(m[1]));
         // The same input with --ignore-errors ends with code 0 and a note. -y is needed as the
         // failed run left its output behind.
         const Result anyway =
             run({"-i", at("cut.mkv"), "--ignore-errors", "-y", "-o", at("cut-out.mkv")});
         EXPECT_EQ(anyway.code, 0) << anyway.err;
         // Frames are numbered from 0, so the count of frames written is also the number of the
         // first missing one: after 20 frames, 0 to 19, it is frame 20.
         EXPECT_NE(
             anyway.err.find("frame " + std::string(m[1]) + " is the first that cannot be read"),
             std::string::npos)
             << anyway.err;
       }},
      {"truncated .mp4",
       join({"-f", "lavfi", "-i", pattern + ",trim=end_frame=48", "-f", "lavfi", "-i",
             tone + ":duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
             "-movflags", "+faststart"},
            {at("cut.mp4")}),
       "cut.mp4",
       {"-o", at("cut-out/")},
       3,
       [&](const Result &r) {
         // The input was made with +faststart, which puts the index at the front, where the cut
         // does not reach it. The total is therefore exactly 48.
         EXPECT_NE(r.err.find(" of 48 frames written"), std::string::npos) << r.err;
       }},
      {"two sound streams keep their languages; PCM becomes AAC only in .mp4",
       {"-f",
        "lavfi",
        "-i",
        pattern + ",trim=end_frame=24",
        "-f",
        "lavfi",
        "-i",
        tone + ":duration=1",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=660:sample_rate=44100:duration=1",
        "-map",
        "0",
        "-map",
        "1",
        "-map",
        "2",
        "-c:v",
        "libx264",
        "-pix_fmt",
        "yuv420p",
        "-c:a:0",
        "aac",
        "-c:a:1",
        "pcm_s16le",
        "-metadata:s:a:0",
        "language=eng",
        "-metadata:s:a:1",
        "language=fra",
        at("two.mkv")},
       "two.mkv",
       {"-o", at("two.mp4")},
       0,
       [&](const Result &r) {
         // The language "und" of the video is how .mp4 states that none is set; the .mkv below
         // shows no language for it at all.
         EXPECT_EQ(streams("two.mp4"),
                   (std::vector<std::string>{"h264 video und", "aac audio eng", "aac audio fra"}));
         EXPECT_NE(r.err.find("re-encoded as aac"), std::string::npos) << r.err;
         // Matroska can hold PCM, so here the second sound stream keeps its codec while both keep
         // their languages.
         ASSERT_EQ(run({"-q", "-i", at("two.mkv"), "-o", at("two-out.mkv")}).code, 0);
         EXPECT_EQ(streams("two-out.mkv"), (std::vector<std::string>{"ffv1 video", "aac audio eng",
                                                                     "pcm_s16le audio fra"}));
       }},
      {"interlaced H.264 (top field first) and MPEG-2 (bottom first) keep their field order",
       {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25,trim=end_frame=8", "-vf", "setfield=tff",
        "-c:v", "libx264", "-flags", "+ilme+ildct", "-pix_fmt", "yuv420p", at("top.mkv")},
       "top.mkv",
       {"-o", at("top-out.mkv")},
       0,
       [&](const Result &) {
         // The case's own input is the top-first one. The bottom-first source is made here, in a
         // different codec and container.
         ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25,trim=end_frame=8", "-vf",
                 "setfield=bff", "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "0",
                 at("bottom.ts")});
         // Two sources, each with the default codec and with ProRes, each whole and as a range.
         // The flag of the pair says whether the top field comes first.
         for (const auto &source : {std::pair{"top.mkv", true}, {"bottom.ts", false}})
           for (const std::vector<std::string> &more :
                {std::vector<std::string>{}, {"--codec", "prores_ks"}})
             eachOutput(
                 source.first, more,
                 [&](const std::string &out, const Result &) {
                   const bool prores = !more.empty();
                   const auto fields = frameFields(out);
                   // A name that starts with "whole" has all 8 frames; the range 2-5 has 4.
                   ASSERT_EQ(fields.size(), out.rfind("whole", 0) == 0 ? 8u : 4u);
                   // The first digit says that the frame is interlaced, the second that its top
                   // field comes first.
                   for (const std::string &f : fields)
                     EXPECT_EQ(f, source.second ? "1,1" : "1,0");
                   // The containers' tag, where they keep one (H.264 in .mp4
                   // says it in the stream).
                   if (lowerExtension(out) != "mp4" && (prores || lowerExtension(out) == "mkv")) {
                     // This is reached for .mkv with the default codec and for .mov with ProRes.
                     EXPECT_EQ(probe(out, "field_order"), source.second ? "tb" : "bt");
                   }
                 },
                 more.empty() ? std::vector<std::string>{"mkv", "mov", "mp4"}
                              : std::vector<std::string>{"mov"}); // no ProRes in .mp4
         // Scaling blends neighbouring lines, which belong to different fields, so the result can
         // no longer be marked as interlaced. The tool has to say so and still succeed.
         const Result half = run({"-i", at("top.mkv"), "--scale", "0.5", "-o", at("half.mkv")});
         ASSERT_EQ(half.code, 0) << half.err;
         EXPECT_NE(half.err.find("is written progressive: its frames are scaled"),
                   std::string::npos)
             << half.err;
         EXPECT_EQ(probe("half.mkv", "field_order"), "progressive");
         // A sequence loses the field order for another reason, and the note must give that reason
         // along with the order of the source.
         const Result images = run({"-i", at("bottom.ts"), "-o", at("fields/")});
         ASSERT_EQ(images.code, 0) << images.err;
         EXPECT_NE(images.err.find("(bottom field first), but"), std::string::npos) << images.err;
         EXPECT_NE(images.err.find("is written progressive: image files have no fields"),
                   std::string::npos)
             << images.err;
       }},
      {"HDR10: the mastering display and light levels go into .mkv, .mov and .mp4; PQ into 8 bits "
       "has its own note",
       haveEncoder("libx265")
           ? join({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=24,trim=end_frame=8", "-c:v",
                   "libx265", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                   "smpte2084", "-colorspace", "bt2020nc", "-x265-params",
                   "log-level=none:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP("
                   "15635,16450)L(10000000,1):max-cll=1000,400"},
                  {at("hdr.mkv")})
           : std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=96x64,trim=end_frame=1",
                                      at("hdr.mkv")},
       "hdr.mkv",
       {"-o", at("hdr-first.mkv")},
       0,
       [&](const Result &) {
         // Without the encoder the case's input is a plain one-frame video. The tool must still
         // convert it with code 0, and the check ends here.
         if (!haveEncoder("libx265")) return; // nothing makes such a source
         // Mastering peak 1000 cd/m2 and content peak 1000 cd/m2, in the
         // stream's side data.
         const auto keeps = [&](const std::string &out) {
           const std::string data =
               ffprobe({"-select_streams", "v:0", "-show_streams", "-of", "flat", at(out)});
           std::smatch m;
           // The peak is written as a fraction whose denominator is up to the writer, so the test
           // compares numerator with 1000 times denominator. The source's L(10000000,1) counts in
           // steps of 0.0001 cd/m2, which makes 1000 cd/m2.
           ASSERT_TRUE(std::regex_search(data, m, std::regex("max_luminance=\"(\\d+)/(\\d+)\"")))
               << data;
           EXPECT_EQ(std::stoll(m[1]), 1000 * std::stoll(m[2]));
           EXPECT_NE(data.find("max_content=1000"), std::string::npos) << data;
           EXPECT_NE(data.find("max_average=400"), std::string::npos) << data;
         };
         // From the frames of the first file, from the container of the second.
         for (const char *input : {"hdr.mkv", "hdr-first.mkv"})
           eachOutput(input, {}, [&](const std::string &out, const Result &r) {
             keeps(out);
             EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
             // Two truth values are compared: the note must appear for .mp4 and must be absent for
             // the other two.
             EXPECT_EQ(r.err.find("HDR video (PQ) of 10 bits") != std::string::npos,
                       lowerExtension(out) == "mp4")
                 << r.err;
           });
         // The same from a stream on standard input, whose first frame tells.
         ASSERT_EQ(run({"-q", "-i", "-", "-o", at("live-hdr.mov")}, {}, at("hdr.mkv")).code, 0);
         keeps("live-hdr.mov");
         // The frame that was read first to learn the metadata must not be lost from the output:
         // all 8 are there.
         EXPECT_EQ(countFrames("live-hdr.mov"), 8);
         // An output without these levels still succeeds, but the loss has to be named.
         const Result avi = run({"-i", at("hdr.mkv"), "--codec", "ffv1", "-o", at("hdr.avi")});
         ASSERT_EQ(avi.code, 0) << avi.err;
         EXPECT_NE(avi.err.find("light levels (HDR10 metadata) are left out"), std::string::npos)
             << avi.err;
       }},
      {"limited-range codes beyond white and black: 10-bit ProRes Y 4, 1000 and 1019 come back; "
       "an output that clips them says so once",
       join({"-f", "lavfi", "-i",
             "nullsrc=size=96x16:rate=24,format=yuv422p10le,geq=lum='if(lt(X,32),4,if(lt(X,64),"
             "1000,1019))':cb=512:cr=512,trim=end_frame=8",
             "-c:v", "prores_ks", "-profile:v", "hq"},
            join(bt709, {at("beyond.mov")})),
       "beyond.mov",
       {"-o", at("beyond.%d.png")},
       0,
       [&](const Result &png) {
         // Eight images are written and each has such codes, yet the note must come once and not
         // once a frame.
         EXPECT_EQ(occurrences(png.err, "holds codes above white or below black"), 1) << png.err;
         eachOutput("beyond.mov", {}, [&](const std::string &out, const Result &r) {
           const std::string ext = lowerExtension(out);
           EXPECT_EQ(occurrences(r.err, "holds codes above white or below black, which"),
                     ext == "mkv" ? 1 : 0)
               << r.err;
           // The .mkv output is the one that clips here, so there are no codes beyond the range to
           // compare.
           if (ext == "mkv") return;
           // ProRes keeps the 10-bit codes; H.264 at 8 bits the nearest it
           // allows (1 to 254).
           const std::vector<int> want =
               ext == "mov" ? std::vector<int>{4, 1000, 1019} : std::vector<int>{1, 250, 254};
           const std::vector<int> row = lumaRow(out, 96, 8);
           ASSERT_EQ(row.size(), 96u);
           // The three bands are 32 pixels wide. The samples at 16, 48 and 80 are their middles,
           // away from the edges where compression mixes the levels.
           for (int band = 0; band < 3; ++band)
             EXPECT_EQ(row[std::size_t(band * 32 + 16)], want[std::size_t(band)])
                 << "band " << band;
         });
       }},
      {"ProRes: the profile follows the pixel format (4:4:4 as ap4h, 4:2:2 as apch) with either "
       "encoder; the depth note tells what the source holds from what its decoder gives",
       {"-f", "lavfi", "-i", pattern + ",trim=end_frame=8", "-c:v", "ffv1", "-pix_fmt",
        "yuv444p10le", at("full.mkv")},
       "full.mkv",
       {"-o", at("full.mov")},
       0,
       [&](const Result &) {
         ffmpeg({"-f", "lavfi", "-i", pattern + ",trim=end_frame=8", "-c:v", "ffv1", "-pix_fmt",
                 "yuv422p10le", at("half.mkv")});
         // Eight runs, from two inputs, two encoders and two ranges, write the same profile.mov,
         // which is why they pass -y.
         for (const auto &[input, tag] : {std::pair{"full.mkv", "ap4h"}, {"half.mkv", "apch"}})
           for (const char *codec : {"prores_ks", "prores"})
             for (const char *range : {"0-7", "2-5"}) {
               SCOPED_TRACE(std::string(input) + " " + codec + " " + range);
               ASSERT_EQ(run({"-q", "-y", "-i", at(input), "--codec", codec, "--frames", range,
                              "-o", at("profile.mov")})
                             .code,
                         0);
               EXPECT_EQ(probe("profile.mov", "codec_tag_string"), tag);
             }
         // ProRes 4444 coded with 10 bits, which its decoder gives as 12.
         ffmpeg({"-f", "lavfi", "-i", pattern + ",trim=end_frame=4", "-c:v", "prores_ks",
                 "-profile:v", "4444", "-pix_fmt", "yuv444p10le", at("4444.mov")});
         // The output keeps 10 bits although the decoder hands over 12. The note must tell these
         // two depths apart, so that the 12 is not taken for the depth of the source.
         const Result same = run({"-i", at("4444.mov"), "-o", at("4444-out.mov")});
         ASSERT_EQ(same.code, 0) << same.err;
         EXPECT_EQ(probe("4444-out.mov", "codec_tag_string"), "ap4h");
         EXPECT_NE(same.err.find("has 10 bits per sample (prores_ks yuv444p10le); the source holds "
                                 "at least 10, but its decoder gives 12"),
                   std::string::npos)
             << same.err;
       }},
      {"10-bit 4:2:2 keeps its depth and its BT.709 tags, also as ProRes",
       join({"-f", "lavfi", "-i", pattern + ",trim=end_frame=4", "-vf",
             "scale=out_color_matrix=bt709:out_range=tv", "-c:v", "ffv1", "-pix_fmt",
             "yuv422p10le"},
            join(bt709, {at("deep.mkv")})),
       "deep.mkv",
       {"-o", at("deep-out.mov")},
       0,
       [&](const Result &) {
         // probe gives one value to a line, in ffprobe's order, so a single comparison covers
         // codec, pixel format and the three colour tags.
         EXPECT_EQ(
             probe("deep-out.mov", "codec_name,pix_fmt,color_space,color_primaries,color_transfer"),
             "prores\nyuv422p10le\nbt709\nbt709\nbt709");
         ASSERT_EQ(run({"-q", "-i", at("deep.mkv"), "-o", at("deep/")}).code, 0);
         // PNG has no depth of 10 bits; the next one that keeps all the levels is 16.
         EXPECT_EQ(readPngInfo(at("deep/frame.0000.png")).bits, 16);
       }},
      {"ProRes 4444 with alpha stays ProRes 4444 in .mov, FFV1 with alpha in .mkv",
       {"-f", "lavfi", "-i", pattern + ",format=yuva444p10le,trim=end_frame=4", "-c:v", "prores_ks",
        "-profile:v", "4444", "-pix_fmt", "yuva444p10le", at("alpha.mov")},
       "alpha.mov",
       {"-o", at("alpha-out.mov")},
       0,
       [&](const Result &) {
         EXPECT_EQ(probe("alpha-out.mov", "codec_name,profile"), "prores\n4444");
         // The .mkv stores the picture as planar RGB with an alpha plane at 16 bits, so the 10-bit
         // source loses no depth.
         ASSERT_EQ(run({"-q", "-i", at("alpha.mov"), "-o", at("alpha.mkv")}).code, 0);
         EXPECT_EQ(probe("alpha.mkv", "pix_fmt"), "gbrap16le");
         // Dropping the alpha for .mp4 is no error: the code is 0 and a note tells of it.
         const Result h264 = run({"-i", at("alpha.mov"), "-o", at("alpha.mp4")});
         ASSERT_EQ(h264.code, 0) << h264.err;
         EXPECT_NE(h264.err.find("has no alpha"), std::string::npos) << h264.err;
       }},
      {"a 16-bit sequence gives 16-bit PNG",
       {"-f", "lavfi", "-i", pattern + ",trim=end_frame=3", "-pix_fmt", "rgb48be",
        at("deep.%04d.png")},
       "deep.%04d.png",
       {"-o", at("deep16/")},
       0,
       [&](const Result &) { EXPECT_EQ(readPngInfo(at("deep16/frame.0001.png")).bits, 16); }},
      {"limited-range grey becomes exact RGB levels",
       join({"-f", "lavfi", "-i",
             "nullsrc=size=80x16:rate=24,format=yuv420p,geq=lum='if(lt(X,16),16,if(lt(X,32),64,"
             "if(lt(X,48),126,if(lt(X,64),180,235))))':cb=128:cr=128,trim=end_frame=1",
             "-c:v", "ffv1"},
            join(bt709, {at("grey.mkv")})),
       "grey.mkv",
       {"-o", at("grey.%d.png")},
       0,
       [&](const Result &) {
         const Picture p = readPng(at("grey.0.png"));
         // Limited range maps 16-235 to 0-255 by (Y - 16) x 255 / 219. So 64 gives 55.9, hence 56;
         // 126 gives 128.1, hence 128; 180 gives 190.96, hence 191.
         const int want[5] = {0, 56, 128, 191, 255};
         // Bands are 16 pixels wide and are read at their middle. Samples are fractions of 1, so
         // they are scaled by 255 and rounded before the exact comparison.
         for (int band = 0; band < 5; ++band)
           EXPECT_EQ(std::lround(p.at(band * 16 + 8, 8)[1] * 255), want[band]) << "band " << band;
       }},
      {"Clean to PNG within a code of ffmpeg's accurate conversion",
       join({"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=24,hue=s=0.5,trim=end_frame=1", "-vf",
             "scale=out_color_matrix=bt709:out_range=tv", "-c:v", "libx264", "-crf", "12",
             "-pix_fmt", "yuv420p"},
            join(bt709, {at("clean.mp4")})),
       "clean.mp4",
       {"-o", at("clean.mkv")},
       0,
       [&](const Result &) {
         const std::string ours = rgb("clean.mkv");
         // The filter states matrix and range outright and asks for accurate rounding and full
         // chroma interpolation, so the reference does not hang on ffmpeg's faster defaults.
         const std::string theirs =
             rgb("clean.mp4",
                 "scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+full_chroma_int");
         ASSERT_EQ(ours.size(), theirs.size());
         std::size_t off = 0;
         for (std::size_t i = 0; i < ours.size(); ++i) {
           const int d = std::abs(int((unsigned char)ours[i]) - int((unsigned char)theirs[i]));
           // No sample may be more than 2 codes off, and those more than 1 off are counted. Of the
           // 160 x 96 x 3 = 46080 samples, at most 46 may be.
           EXPECT_LE(d, 2) << "sample " << i;
           off += d > 1;
         }
         // The scaler's fixed-point matrix against our exact one: a handful
         // of samples land two codes apart.
         EXPECT_LT(double(off) / double(ours.size()), 0.001);
       }},
      {"a variable-rate stream on standard input keeps its times and its sound, cut to a range "
       "like a file's",
       join({"-f", "lavfi", "-i",
             "testsrc2=size=96x64:rate=30,trim=end_frame=60,setpts='if(lt(N,30),N/30,1+(N-30)/15)/"
             "TB'",
             "-f", "lavfi", "-i", tone + ":duration=3", "-fps_mode", "passthrough", "-c:v", "ffv1",
             "-c:a", "pcm_s16le", "-f", "nut"},
            {at("live.nut")}),
       "live.nut",
       {"-o", at("live.mp4")},
       0,
       [&](const Result &r) {
         // Neither language is known, which .mp4 states as "und". The PCM of the stream has to
         // become AAC, as it does for a file.
         EXPECT_EQ(streams("live.mp4"),
                   (std::vector<std::string>{"h264 video und", "aac audio und"}));
         EXPECT_NE(r.err.find("re-encoded as aac"), std::string::npos) << r.err;
         // The expected times are read from the stream's file, with the same spacing as in the
         // first case: 30 frames at 1/30 s, then 30 at 1/15 s.
         const auto in = frameTimes("live.nut"), t = frameTimes("live.mp4");
         ASSERT_EQ(t.size(), 60u);
         for (std::size_t i = 0; i < in.size(); ++i)
           EXPECT_NEAR(t[i], in[i], 0.0015) << "frame " << i;
         EXPECT_NEAR(std::atof(probe("live.mp4", "duration").c_str()), videoSpan("live.nut"),
                     0.0015);
         // The sound ends with the picture.
         EXPECT_NEAR(audioSpan("live.mp4").second, in.front() + videoSpan("live.nut"),
                     1024 / 48000.0);
         // A range of the stream into Matroska on standard output.
         const Result cut =
             run({"-q", "-i", "-", "--frames", "20-39", "-o", "-"}, {}, at("live.nut"));
         ASSERT_EQ(cut.code, 0) << cut.err;
         { std::ofstream(dir / "live-cut.mkv", std::ios::binary) << cut.out; }
         EXPECT_EQ(streams("live-cut.mkv"),
                   (std::vector<std::string>{"ffv1 video", "pcm_s16le audio"}));
         const auto f = frameTimes("live-cut.mkv");
         ASSERT_EQ(f.size(), 20u);
         const auto [start, end] = audioSpan("live-cut.mkv");
         EXPECT_NEAR(start, f[0], 1024 / 48000.0);                   // one audio frame
         // Frame 40 is the first one outside the range, so its time is the end of frame 39. The
         // range crosses the change of rate: ten frames of 1/30 s and ten of 1/15 s make 1 s.
         EXPECT_NEAR(end - start, in[40] - in[20], 1 / 15.0 + 1e-3); // one video frame
         // The same sound as the same range of the file.
         ASSERT_EQ(
             run({"-q", "-i", at("live.nut"), "--frames", "20-39", "-o", at("file-cut.mkv")}).code,
             0);
         // A file can be searched for its range while a stream must be read through, so both ends
         // of the sound are compared between the two ways.
         const auto [fileStart, fileEnd] = audioSpan("file-cut.mkv");
         EXPECT_NEAR(start, fileStart, 1e-3);
         EXPECT_NEAR(end, fileEnd, 1e-3);
       },
       true},
      {"H.264 at a size of partial macroblocks: the same frames on every run",
       {"-f", "lavfi", "-i", "testsrc2=size=100x60:rate=24,trim=end_frame=24", "-c:v", "ffv1",
        "-pix_fmt", "yuv420p", at("again.mkv")},
       "again.mkv",
       {"--look", "Worn VHS", "-o", at("again-1.mp4")},
       0,
       [&](const Result &) {
         // 100x60 is no multiple of 16 either way, so the encoder has to fill up the last blocks.
         // If that filling varied between runs, so would the decoded frames.
         ASSERT_EQ(
             run({"-q", "-i", at("again.mkv"), "--look", "Worn VHS", "-o", at("again-2.mp4")}).code,
             0);
         // framemd5 prints a hash for each decoded frame, so the pictures are compared and not the
         // bytes of the two files.
         const auto decoded = [&](const std::string &name) {
           return ffmpeg({"-i", at(name), "-f", "framemd5", "-"}).out;
         };
         EXPECT_EQ(decoded("again-1.mp4"), decoded("again-2.mp4"));
       }},
      {"subtitles, chapters, tags and timecode, whole and from frame 30, into .mkv, .mov and "
       ".mp4, and joined from chunks; an image sequence names what it leaves out",
       {"-f",
        "lavfi",
        "-i",
        "testsrc2=size=96x64:rate=25,trim=end_frame=75",
        "-i",
        at("cues.srt"),
        "-i",
        at("tags.txt"),
        "-map",
        "0:v",
        "-map",
        "1",
        "-map_metadata",
        "2",
        "-map_chapters",
        "2",
        "-c:v",
        "libx264",
        "-g",
        "10",
        "-pix_fmt",
        "yuv420p",
        "-c:s",
        "srt",
        "-metadata:s:s:0",
        "language=eng",
        "-timecode",
        "01:00:00:00",
        at("carry.mkv")},
       "carry.mkv",
       {"--frames", "0-1", "-o", at("carry-frames/")},
       0,
       [&](const Result &r) {
         // The run of the case writes two images. They can hold none of these extras, so the note
         // names them together.
         EXPECT_NE(r.err.find("the subtitles, chapters and timecode of"), std::string::npos)
             << r.err;
         const double frame = 1 / 25.0;
         for (const std::string ext : {"mkv", "mov", "mp4"}) {
           SCOPED_TRACE(ext);
           const std::string whole = "carry-whole." + ext, range = "carry-range." + ext;
           const Result w = run({"-i", at("carry.mkv"), "-o", at(whole)});
           ASSERT_EQ(w.code, 0) << w.err;
           // The note about conversion must come for .mov and .mp4 and stay away for .mkv, which
           // holds SubRip as it is.
           EXPECT_EQ(w.err.find("converted to mov_text") != std::string::npos, ext != "mkv")
               << w.err;
           // Stream 0 is the video, so the subtitles come at 1. at() throws if the stream was
           // dropped, instead of reading past the end.
           EXPECT_EQ(streams(whole).at(1),
                     (ext == "mkv" ? "subrip" : "mov_text") + std::string(" subtitle eng"));
           const auto all = cues(whole);
           ASSERT_EQ(all.size(), 2u);
           EXPECT_EQ(all[0].text, "Hello");
           EXPECT_NEAR(all[0].start, 0.5, 0.002);
           EXPECT_NEAR(all[1].end, 2.8, 0.002);
           EXPECT_EQ(chapters(whole).size(), 2u);
           EXPECT_EQ(timecode(whole), "01:00:00:00");
           EXPECT_EQ(formatTag(whole, "title"), "Film");
           EXPECT_EQ(formatTag(whole, "comment"), "Note");
           // Frame 30 is 1.2 s into the source: the cue and chapter showing
           // from then on, cut to the range and moved with its first frame.
           ASSERT_EQ(run({"-q", "-i", at("carry.mkv"), "--frames", "30-59", "-o", at(range)}).code,
                     0);
           // Times in the range are measured from its first frame, so the test does not depend on
           // the container starting at exactly 0.
           const double first = frameTimes(range).at(0);
           const auto cut = cues(range);
           // The first cue ends at 1.2 s, just where the range begins, so it is gone.
           ASSERT_EQ(cut.size(), 1u);
           EXPECT_EQ(cut[0].text, "World");
           // The second cue runs from 1.5 to 2.8 s. Less the 1.2 s skipped, it starts at 0.3 s;
           // its end is cut to that of frame 59, 60 / 25 = 2.4 s, which is 1.2 s into the range.
           EXPECT_NEAR(cut[0].start - first, 0.3, frame);
           EXPECT_NEAR(cut[0].end - first, 1.2, frame);
           const auto part = chapters(range);
           // Chapter One ends at 1 s, before the range. Chapter Two began at 1 s, so it now starts
           // with the first frame and is cut at 1.2 s.
           ASSERT_EQ(part.size(), 1u);
           EXPECT_EQ(part[0].text, "Two");
           EXPECT_NEAR(part[0].start - first, 0, frame);
           EXPECT_NEAR(part[0].end - first, 1.2, frame);
           // Thirty frames at 25 per second are one second and five frames, added to 01:00:00:00.
           EXPECT_EQ(timecode(range), "01:00:01:05");
           EXPECT_EQ(formatTag(range, "title"), "Film");
         }
         // The chunks are numbered from 1 and written as parts 1 and 2, the names that the %d
         // pattern of the joining run is filled with.
         for (const char *k : {"1", "2"})
           ASSERT_EQ(run({"-q", "-i", at("carry.mkv"), "--frames", "30-59", "--chunks", "2",
                          "--chunk", k, "-o", at("parts/part." + std::string(k) + ".mkv")})
                         .code,
                     0);
         // The joining run gets the source and the range again besides the parts.
         const Result joined =
             run({"-q", "-i", at("carry.mkv"), "--frames", "30-59", "--assemble",
                  at("parts/part.%d.mkv"), "--chunks", "2", "-o", at("carry-joined.mov")});
         ASSERT_EQ(joined.code, 0) << joined.err;
         // Compares the joined file with the one rendered in a single run, so the expected times
         // need not be stated twice. The size is asserted first because both lists are indexed
         // together.
         const auto same = [&](const std::vector<Span> &a, const std::vector<Span> &b) {
           ASSERT_EQ(a.size(), b.size());
           for (std::size_t i = 0; i < a.size(); ++i) {
             EXPECT_EQ(a[i].text, b[i].text);
             EXPECT_NEAR(a[i].start, b[i].start, 0.002);
             EXPECT_NEAR(a[i].end, b[i].end, 0.002);
           }
         };
         same(cues("carry-joined.mov"), cues("carry-range.mov"));
         same(chapters("carry-joined.mov"), chapters("carry-range.mov"));
         EXPECT_EQ(timecode("carry-joined.mov"), "01:00:01:05");
         // A stream keeps the tags and the timecode, and names what it leaves out.
         const Result live = run({"-i", "-", "--frames", "30-59", "-o", "-"}, {}, at("carry.mkv"));
         ASSERT_EQ(live.code, 0) << live.err;
         EXPECT_NE(live.err.find("subtitle stream 1 (subrip, eng) of standard input is left out"),
                   std::string::npos)
             << live.err;
         EXPECT_NE(live.err.find("the chapters of standard input are left out"), std::string::npos)
             << live.err;
         { std::ofstream(dir / "carry-live.mkv", std::ios::binary) << live.out; }
         EXPECT_EQ(timecode("carry-live.mkv"), "01:00:01:05");
         EXPECT_EQ(formatTag("carry-live.mkv", "title"), "Film");
       }},
      {".mov with a drop-frame timecode track and mov_text: SubRip into .mkv, copied into .mp4",
       {"-f",
        "lavfi",
        "-i",
        "testsrc2=size=96x64:rate=30000/1001,trim=end_frame=90",
        "-i",
        at("cues.srt"),
        "-i",
        at("tags.txt"),
        "-map",
        "0",
        "-map",
        "1",
        "-map_chapters",
        "2",
        "-c:v",
        "libx264",
        "-pix_fmt",
        "yuv420p",
        "-c:s",
        "mov_text",
        "-timecode",
        "00:59:59;28",
        at("ntsc-tc.mov")},
       "ntsc-tc.mov",
       {"--frames", "10-40", "-o", at("ntsc-tc.mkv")},
       0,
       [&](const Result &r) {
         // Its timecode and chapter tracks are carried as what they hold.
         EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
         // One frame at 30000/1001 per second lasts 33.4 ms and is also the tolerance for the cue
         // below.
         const double frame = 1001 / 30000.0;
         for (const char *out : {"ntsc-tc.mkv", "ntsc-tc.mp4"}) {
           SCOPED_TRACE(out);
           if (std::string(out) == "ntsc-tc.mp4") {
             // The .mkv was written by the case's run, and the .mp4 is made here. Its subtitles
             // are mov_text already, so no conversion may be reported.
             const Result r =
                 run({"-i", at("ntsc-tc.mov"), "--frames", "10-40", "-o", at("ntsc-tc.mp4")});
             ASSERT_EQ(r.code, 0) << r.err;
             EXPECT_EQ(r.err.find("converted"), std::string::npos) << r.err;
           }
           // Ten frames on from 00:59:59;28, past a minute whose frames 0
           // and 1 are not dropped (the tenth).
           EXPECT_EQ(timecode(out), "01:00:00;08");
           // Frames 10-40 cover 0.334 to 1.368 s, across the chapter change at 1 s, so parts of
           // both chapters remain.
           EXPECT_EQ(chapters(out).size(), 2u);
           EXPECT_EQ(probe(out, "codec_name", "s:0"),
                     std::string(out) == "ntsc-tc.mkv" ? "subrip" : "mov_text");
           const auto c = cues(out); // frames 10-40 end before the second cue
           ASSERT_EQ(c.size(), 1u);
           // The first cue starts at 0.5 s in the source. Ten frames, 0.334 s, are skipped, which
           // leaves 0.166 s.
           EXPECT_NEAR(c[0].start - frameTimes(out).at(0), 0.5 - 10 * frame, frame);
         }
       }},
      {"an MPEG-2 group-of-pictures time code becomes the timecode track of a range",
       {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25,trim=end_frame=40", "-c:v", "mpeg2video",
        "-gop_timecode", "10:00:00:00", "-g", "10", at("gop-tc.mkv")},
       "gop-tc.mkv",
       {"--frames", "12-30", "-o", at("gop-tc.mov")},
       0,
       [&](const Result &) {
         // Frame 12 lies inside a group, as groups start at least every ten frames, so its time
         // code has to be counted on from the stored one: 12 frames after 10:00:00:00.
         EXPECT_EQ(timecode("gop-tc.mov"), "10:00:00:12");
         // The probe names where the time code was found, which sets it apart from one held in a
         // tag.
         const Result p = run({"-i", at("gop-tc.mkv"), "--probe"});
         EXPECT_NE(p.out.find("timecode  10:00:00:00 (25/1, group-of-pictures time code)"),
                   std::string::npos)
             << p.out;
       }},
      {"--probe lists every stream, the chapters and the timecode; an attachment goes into .mkv "
       "only",
       {"-f",
        "lavfi",
        "-i",
        "testsrc2=size=96x64:rate=25,trim=end_frame=75",
        "-i",
        at("cues.srt"),
        "-i",
        at("tags.txt"),
        "-map",
        "0:v",
        "-map",
        "1",
        "-map_metadata",
        "2",
        "-map_chapters",
        "2",
        "-c:v",
        "ffv1",
        "-c:s",
        "ass",
        "-attach",
        at("font.ttf"),
        "-metadata:s:t",
        "mimetype=application/x-truetype-font",
        "-timecode",
        "01:00:00:00",
        at("listed.mkv")},
       "listed.mkv",
       {"--probe"},
       0,
       [&](const Result &r) {
         // The texts searched for include their line breaks, so whole lines must match. The two
         // chapters are searched for as one text, which also fixes their order.
         for (const char *line :
              {"\nsubtitle  ass, stream 1\n", "\nattachment ttf, font.ttf, stream 2\n",
               "\nchapter   0.000-1.000 s One\nchapter   1.000-3.000 s Two\n",
               "\ntimecode  01:00:00:00 (25/1, TIMECODE tag)\n"})
           EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
         // The same facts as JSON, where index is the stream's number in the file and an unset
         // language is an empty string.
         const Result json = run({"-i", at("listed.mkv"), "--probe", "--json"});
         for (
             const char *field :
             {R"({"type": "subtitle", "codec": "ass", "index": 1, "language": "", "text": true})",
              R"({"type": "attachment", "codec": "ttf", "index": 2, "language": "", "file": "font.ttf"})",
              R"("chapters": [{"start": 0, "end": 1, "title": "One"}, {"start": 1, "end": 3, "title": "Two"}])",
              R"("timecode": {"start": "01:00:00:00", "rate": "25/1", "from": "TIMECODE tag"})"})
           EXPECT_NE(json.out.find(field), std::string::npos) << field << json.out;
         // An attachment has no place in .mp4; the run succeeds and names the stream, its file and
         // the input.
         const Result mp4 = run({"-i", at("listed.mkv"), "-o", at("listed.mp4")});
         ASSERT_EQ(mp4.code, 0) << mp4.err;
         EXPECT_NE(mp4.err.find("attachment stream 2 (ttf, font.ttf) of " + at("listed.mkv") +
                                " is left out"),
                   std::string::npos)
             << mp4.err;
         // In .mkv all three streams come through in their order, with the subtitles still in
         // their own format.
         ASSERT_EQ(run({"-q", "-i", at("listed.mkv"), "-o", at("listed-out.mkv")}).code, 0);
         EXPECT_EQ(streams("listed-out.mkv"),
                   (std::vector<std::string>{"ffv1 video", "ass subtitle", "ttf attachment"}));
       }},
      {".ts and .mpg: MPEG-2 and MPEG-1 video at the source's rate, every frame kept",
       {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30000/1001,trim=end_frame=10", "-c:v",
        "libx264", "-pix_fmt", "yuv420p", at("mpeg.mp4")},
       "mpeg.mp4",
       {"-o", at("mpeg.ts")},
       0,
       [&](const Result &) {
         // The default for .mpg is MPEG-1 video; the next run asks for MPEG-2 in the same
         // container.
         ASSERT_EQ(run({"-q", "-i", at("mpeg.mp4"), "-o", at("mpeg.mpg")}).code, 0);
         ASSERT_EQ(
             run({"-q", "-i", at("mpeg.mp4"), "--codec", "mpeg2video", "-o", at("mpeg2.mpg")}).code,
             0);
         for (const auto &[out, codec] : {std::pair{"mpeg.ts", "mpeg2video"},
                                          {"mpeg.mpg", "mpeg1video"},
                                          {"mpeg2.mpg", "mpeg2video"}}) {
           SCOPED_TRACE(out);
           // (.ts names its streams twice, in the program and alone)
           const std::string want = std::string(codec) + "\n30000/1001";
           // Compares only the beginning, as the values may be printed a second time after it.
           EXPECT_EQ(probe(out, "codec_name,r_frame_rate").substr(0, want.size()), want);
           const auto t = frameTimes(out);
           // The last frame still counts here; the span below stops at frame 8, eight steps of
           // 1001 / 30000 s after the first.
           ASSERT_EQ(t.size(), 10u);
           // (the last frame of a program stream has no time of its own)
           EXPECT_NEAR(t[8] - t[0], 8 * 1001 / 30000.0, 0.0015);
         }
         // A stream at 24 frames per second on standard input stays at 24.
         ffmpeg({"-f", "lavfi", "-i", pattern + ",trim=end_frame=10", "-c:v", "ffv1",
                 at("mpeg24.mkv")});
         ASSERT_EQ(run({"-q", "-i", "-", "-o", at("live.ts")}, {}, at("mpeg24.mkv")).code, 0);
         // A wrong guess of the rate would show here, or as frames repeated or dropped in the
         // count that follows.
         EXPECT_EQ(probe("live.ts", "r_frame_rate").substr(0, 4), "24/1");
         EXPECT_EQ(frameTimes("live.ts").size(), 10u);
         // A source that starts between two frames of its rate.
         ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25,trim=end_frame=10", "-c:v",
                 "libx264", "-output_ts_offset", "0.5", at("offset.mkv")});
         // The offset of 0.5 s is 12.5 frames at 25 per second, so no frame falls on a whole step.
         // Rounding to steps must not make two frames share one and lose either.
         ASSERT_EQ(run({"-q", "-i", at("offset.mkv"), "-o", at("offset.ts")}).code, 0);
         EXPECT_EQ(frameTimes("offset.ts").size(), 10u);
       }},
      {"an MPEG-2 program stream whose packets lack times: each frame one step after the one "
       "before, into ProRes .mov and from standard input",
       {"-f", "lavfi", "-i", pattern + ",trim=end_frame=10", "-c:v", "mpeg2video", "-bf", "2",
        at("untimed.mpg")},
       "untimed.mpg",
       {"--codec", "prores_ks", "-o", at("untimed.mov")},
       0,
       [&](const Result &) {
         // The case wrote the whole file as ProRes. This run takes a range that starts in the
         // middle, and the next one reads from standard input, where the tool cannot seek back for
         // times.
         ASSERT_EQ(
             run({"-q", "-i", at("untimed.mpg"), "--frames", "5-9", "-o", at("untimed.mkv")}).code,
             0);
         ASSERT_EQ(run({"-q", "-i", "-", "-o", at("live-untimed.mov")}, {}, at("untimed.mpg")).code,
                   0);
         for (const auto &[out, frames] :
              {std::pair{"untimed.mov", 10u}, {"untimed.mkv", 5u}, {"live-untimed.mov", 10u}}) {
           SCOPED_TRACE(out);
           const auto t = frameTimes(out);
           ASSERT_EQ(t.size(), frames);
           // Starts at 1 because each time is compared with the one before. A time that was
           // missing and filled in wrongly would show as a step of 0 or of two frames.
           for (std::size_t i = 1; i < t.size(); ++i)
             EXPECT_NEAR(t[i] - t[i - 1], 1 / 24.0, 0.0015) << "frame " << i;
         }
       }},
      {"libx265 without --pix-fmt: Y'CbCr of the source's chroma and depth, which it takes; -q "
       "silences the encoder too",
       {"-f", "lavfi", "-i", pattern + ",trim=end_frame=4", "-c:v", "ffv1", "-pix_fmt",
        "yuv422p10le", at("hevc.mkv")},
       "hevc.mkv",
       haveEncoder("libx265")
           ? std::vector<std::string>{"-q", "--codec", "libx265", "-o", at("hevc-out.mkv")}
           : std::vector<std::string>{"-q", "-o", at("hevc-out.mkv")},
       0,
       [&](const Result &r) {
         // Without the encoder the case ran with the default codec, so its code was still checked
         // but there is no HEVC file to look at.
         if (!haveEncoder("libx265")) return;
         // Empty error output covers both the tool's notes and the encoder's own messages.
         EXPECT_EQ(r.err, "");
         EXPECT_EQ(probe("hevc-out.mkv", "pix_fmt"), "yuv422p10le");
         // A second source with 4:2:0 chroma and 8 bits shows that the format follows the input
         // and is not fixed at the one above.
         ffmpeg({"-f", "lavfi", "-i", pattern + ",trim=end_frame=4", "-c:v", "libx264", "-pix_fmt",
                 "yuv420p", at("hevc.mp4")});
         const Result eight =
             run({"-q", "-i", at("hevc.mp4"), "--codec", "libx265", "-o", at("hevc-out.mp4")});
         ASSERT_EQ(eight.code, 0) << eight.err;
         EXPECT_EQ(eight.err, "");
         EXPECT_EQ(probe("hevc-out.mp4", "codec_name,pix_fmt"), "hevc\nyuv420p");
       }},
      {"--fps is refused for video",
       {"-f", "lavfi", "-i", pattern + ",trim=end_frame=2", "-c:v", "ffv1", at("fps.mkv")},
       "fps.mkv",
       {"--fps", "12", "-o", at("fps-out.mkv")},
       2,
       [&](const Result &r) {
         // The request is turned down with a message of its own and code 2 instead of being
         // ignored.
         EXPECT_NE(r.err.find("--fps cannot retime the video"), std::string::npos) << r.err;
       }},
  };
  // Inputs that ffmpeg cannot make as they are: turned, or cut short.
  const std::map<std::string, std::function<void()>> prepare = {
      {"turned.mp4", [&] { rotateMp4("turned.mp4"); }},
      {"cut.mkv", [&] { truncate("cut.mkv", 0.6); }},
      {"cut.mp4", [&] { truncate("cut.mp4", 0.6); }},
  };
  // Cues, chapters and tags, and a font to attach, that the inputs are made with.
  std::ofstream(dir / "cues.srt") << "1\n00:00:00,500 --> 00:00:01,200\nHello\n\n"
                                     "2\n00:00:01,500 --> 00:00:02,800\nWorld\n\n";
  // Chapter times count in units of TIMEBASE, here milliseconds, so chapter One is 0-1 s and Two
  // is 1-3 s. These files must be written before the loop, where ffmpeg reads them to make the
  // inputs.
  std::ofstream(dir / "tags.txt")
      << ";FFMETADATA1\ntitle=Film\ncomment=Note\n"
         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=3000\ntitle=Two\n";
  // The contents do not matter: the attachment is carried as bytes and recognised by the name and
  // the MIME type given to ffmpeg.
  std::ofstream(dir / "font.ttf") << "not really a font";
  // ASSERT_EQ in this loop leaves the whole test, so a wrong exit code also ends the cases after
  // it. A failed ASSERT inside a check leaves that check alone, and the next case still runs.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ffmpeg(c.make);
    // Comes between making the input and running the tool: the file must exist to be turned or
    // cut, and the tool must see it altered.
    if (const auto p = prepare.find(c.input); p != prepare.end()) p->second();
    // A piped case names "-" as its input and gets the file on standard input.
    const Result r = c.piped ? run(join({"-i", "-"}, c.args), {}, at(c.input))
                             : run(join({"-i", at(c.input)}, c.args));
    ASSERT_EQ(r.code, c.code) << r.err;
    c.check(r);
  }
}

// Input and output both go through pipes, so the container must be recognised and written without
// seeking.
TEST_F(MediaCases, StreamsThroughPipesKeepTheirColour) {
  ffmpeg(join({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=24,trim=end_frame=6", "-c:v",
               "libx264", "-pix_fmt", "yuv420p"},
              join(bt709, {"-f", "nut", at("in.nut")})));
  // A nut stream carries no colour tags: --input-colour says what it is.
  const Result r = run({"-i", "-", "--input-colour", "bt709", "--look", "Worn VHS", "-o", "-"}, {},
                       at("in.nut"));
  ASSERT_EQ(r.code, 0) << r.err;
  // With the colour stated on the command line, the note about a source without tags must not
  // appear.
  EXPECT_EQ(r.err.find("does not tag"), std::string::npos) << r.err;
  { std::ofstream(dir / "out.mkv", std::ios::binary) << r.out; }
  // No output name gives a format away here, so this shows that standard output is written as
  // Matroska.
  EXPECT_NE(ffprobe({"-show_entries", "format=format_name", "-of", "csv=p=0", at("out.mkv")})
                .find("matroska"),
            std::string::npos);
  EXPECT_EQ(countFrames("out.mkv"), 6);
  EXPECT_EQ(probe("out.mkv", "color_primaries,color_transfer"), "bt709\nbt709");
}

} // namespace zarvik::tool::test

namespace zarvik::tool::test {

// The output of a stream on standard input begins before the input ends:
// frames are rendered as they come, not after the whole stream is read.
TEST_F(MediaCases, AStreamIsRenderedWhileItIsStillComing) {
  // Starts the program by hand instead of with run(), as the test has to hold the input open while
  // it looks at the output. The order is: spawn, feed all the data, watch the output grow, close
  // the input, wait for the exit.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=24,trim=end_frame=48", "-c:v", "ffv1",
          "-f", "nut", at("in.nut")});
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const std::string output = at("out.mkv");
  // args points into these strings, so argv must stay unchanged until the program has been
  // spawned.
  std::vector<std::string> argv = {ZARVIK_RENDER_PROGRAM, "-q", "-i", "-", "-o", "-"};
  std::vector<char *> args;
  for (std::string &a : argv)
    args.push_back(a.data());
  // posix_spawn finds the end of the argument list by this null pointer.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added: the reading end becomes standard input, the
  // writing end is closed, and standard output goes to the file.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  // If the child kept this copy of the writing end, it would never see the end of its own input
  // and would not finish.
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The test has no use for the reading end. With it closed, a child that dies makes the write
  // below fail instead of leaving it blocked on a full pipe.
  close(pipeEnds[0]);
  const int feed = pipeEnds[1];
  const std::string data = readFile(dir / "in.nut");
  // Blocks while the pipe is full, so it returns once the child has read all but what the pipe
  // itself holds.
  ASSERT_EQ(write(feed, data.data(), data.size()), ssize_t(data.size()));
  // The stream stays open; the frames read so far come out all the same.
  bool early = false;
  // Looks every 50 ms, at most 600 times, so it gives up after 30 s. The result is only noted
  // here, because the child must still be given its end of input and be waited for.
  for (int wait = 0; wait < 600 && !early; ++wait) {
    usleep(50000);
    early = fs::file_size(output) > 4096;
  }
  // Must come before waitpid: the child ends when its input does, and otherwise both would wait
  // for each other.
  close(feed);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(early) << "nothing was written before the input ended";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Frames written early and those written after the close add up to the full 48, so starting
  // early loses none.
  EXPECT_EQ(countFrames("out.mkv"), 48);
}

} // namespace zarvik::tool::test
