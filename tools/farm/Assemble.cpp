#include "tools/farm/Assemble.h"

#include <filesystem>

#include "tools/media/Sequence.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

namespace {

namespace fs = std::filesystem;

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
    return std::string("unreadable: ") + e.what();
  }
  return "";
}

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
    problems += (bad++ ? "; " : "") + std::string("chunk ") + std::to_string(k) + " (frames " +
                rangeText(range) + ", " + files.back() + ") " + problem;
  }
  if (bad > 0)
    throw Failure(std::to_string(bad) + " of " + std::to_string(a.chunks) +
                      " chunks cannot be joined: " + problems,
                  ExitCode::InputUnreadable);
  return files;
}

} // namespace zarvik::tool
