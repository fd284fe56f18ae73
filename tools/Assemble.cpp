/*
 * Joins separately rendered chunk videos into one file by copying their streams, without encoding
 * again. checkChunks comes first: it turns the pattern into file names and probes each chunk for
 * its size and frame count. assemble takes those names in playing order, lists them in a temporary
 * file for ffmpeg, and has it write a partial file that gets the output's name only once ffmpeg
 * has succeeded.
 */
#include "tools/Assemble.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/Partials.h"
#include "tools/Process.h"
#include "tools/Sequence.h"
#include "tools/Video.h"

namespace zarvik::tool {

namespace {

namespace fs = std::filesystem;

// Returns the end of a sentence that checkChunks begins with the chunk's number, frames and file
// name; empty means that the chunk fits.
std::string chunkProblem(const std::string &file, FrameRange range, int width, int height) {
  std::error_code error;
  if (!fs::exists(file, error)) return "missing";
  try {
    const VideoInfo v = probeVideo(file);
    if (v.width != width || v.height != height)
      return "is " + sizeText(v.width, v.height) + ", not " + sizeText(width, height);
    if (v.frames != range.count())
      return "has " + std::to_string(v.frames) + " frames, not " + std::to_string(range.count());
  } catch (const Failure &e) {
    // A failed probe becomes text here, so the chunks after this one are still checked.
    return std::string("unreadable: ") + e.what();
  }
  return "";
}

// The concat list: one absolute file name a line, quoted as ffmpeg reads it.
std::string listLine(const std::string &file) {
  // A quote in the name closes the quoted part, adds an escaped quote and opens it again: it's.mkv
  // becomes it'\''s.mkv.
  std::string quoted;
  for (char c : fs::absolute(file).string())
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "file 'file:" + quoted + "'\n";
}

std::string seconds(double s) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", s);
  return text;
}

// Removes its file on every path.
struct TemporaryFile {
  std::string path;
  ~TemporaryFile() {
    // The error_code form keeps a failed removal from throwing out of a destructor that may run
    // while another exception unwinds.
    std::error_code error;
    if (!path.empty()) fs::remove(path, error);
  }
};

} // namespace

std::vector<std::string> checkChunks(const Assembly &a) {
  const Pattern pattern = parsePattern(a.pattern);
  if (!pattern.numbered)
    throw UsageError("--assemble needs the chunk number in its pattern, such as part.%d.mkv");
  std::vector<std::string> files;
  std::string problems;
  int bad = 0;
  for (int k = 1; k <= a.chunks; ++k) {
    const FrameRange range = chunkRange(a.whole, a.chunks, k);
    files.push_back(pattern.name(k));
    const std::string problem = chunkProblem(files.back(), range, a.width, a.height);
    if (problem.empty()) continue;
    // Collected rather than thrown at once, so that one message names every bad chunk.
    problems += (bad++ ? "; " : "") + std::string("chunk ") + std::to_string(k) + " (frames " +
                rangeText(range) + ", " + files.back() + ") " + problem;
  }
  if (bad > 0)
    throw Failure(std::to_string(bad) + " of " + std::to_string(a.chunks) +
                      " chunks cannot be joined: " + problems,
                  ExitCode::InputUnreadable);
  return files;
}

void assemble(const Assembly &a, const std::vector<std::string> &files) {
  TemporaryFile list{partialName(a.output + ".chunks.txt")};
  {
    // The inner block closes the list before ffmpeg opens it.
    std::ofstream out(list.path);
    for (const std::string &f : files)
      out << listLine(f);
    if (!out.flush())
      throw Failure("cannot write the chunk list " + list.path, ExitCode::WriteFailed);
  }
  // The concat demuxer refuses absolute names, which listLine writes, unless given -safe 0.
  std::vector<std::string> argv = {ffmpegProgram("ffmpeg"), "-v", "error", "-nostdin", "-y",
                                   "-f", "concat", "-safe", "0", "-i", "file:" + list.path};
  const bool audio = a.audio && !a.source.audio.empty() && !a.source.video.empty() &&
                     frameRate(a.source.rate) > 0;
  if (audio) {
    const double fps = frameRate(a.source.rate);
    // Placed before -i, both times apply to the source alone. At 25 fps, with the source starting
    // at frame 1, the range 101-200 gives -ss 4.000000 and -t 4.000000.
    argv.insert(argv.end(), {"-ss", seconds((a.whole.first - a.source.first) / fps), "-t",
                             seconds(a.whole.count() / fps), "-i", "file:" + a.source.video});
  }
  // Input 0 is the chunk list and input 1 the source, so sound inside the chunks is not taken.
  argv.insert(argv.end(), {"-map", "0:v:0"});
  if (audio) argv.insert(argv.end(), {"-map", "1:a"});
  TemporaryFile partial{partialName(a.output)};
  argv.insert(argv.end(), {"-c", "copy", "-fflags", "+bitexact", "-flags:v", "+bitexact",
                           "-flags:a", "+bitexact", "file:" + partial.path});
  Child ffmpeg(argv, false, false);
  if (ffmpeg.wait() != 0) {
    const std::string why = ffmpeg.errorText();
    throw Failure("ffmpeg could not join the chunks into " + a.output +
                      (why.empty() ? "" : ": " + why),
                  ExitCode::WriteFailed);
  }
  std::error_code error;
  fs::rename(partial.path, a.output, error);
  if (error)
    throw Failure("cannot write " + a.output + ": " + error.message(), ExitCode::WriteFailed);
  // The partial name no longer exists after the rename; an empty path leaves the destructor
  // nothing to remove.
  partial.path.clear();
}

} // namespace zarvik::tool
