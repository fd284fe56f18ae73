/*
 * Judges whether an output on disk can stand as it is, gives a whole one a writer that takes no
 * frames, and clears partial files. The two checks compare what the file's header or probe reports
 * with the size this run wants; a Failure while reading means false, so a missing or broken file
 * needs no test of its own.
 */
#include "tools/farm/Resume.h"

#include <filesystem>
#include <iostream>

#include "tools/farm/Partials.h"
#include "tools/media/ImageFiles.h"
#include "tools/media/Sequence.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

bool imageWhole(const std::string &path, int width, int height) {
  try {
    const ImageInfo info = readImageInfo(path);
    return info.width == width && info.height == height;
  } catch (const Failure &) {
    return false;
  }
}

bool videoWhole(const std::string &path, int width, int height, int frames) {
  try {
    const VideoInfo info = probeVideo(path);
    // A matching frame count is not enough: a file whose probe reports damage does not count as
    // whole.
    return info.width == width && info.height == height && info.frames == frames &&
           info.damage.empty();
  } catch (const Failure &) {
    return false;
  }
}

namespace {

class KeptOutput : public ClipWriter {
public:
  KeptOutput(int first, int last) : first(first), last(last) {}
  void write(int frame, const Picture &) override {
    // The caller must ask kept first and skip those frames; a write that still arrives is an
    // error.
    throw Failure("frame " + std::to_string(frame) + " is kept from an earlier run");
  }
  void finish() override {}
  bool kept(int frame) const override { return frame >= first && frame <= last; }

private:
  int first, last;
};

} // namespace

std::unique_ptr<ClipWriter> keptOutput(int first, int last) {
  return std::make_unique<KeptOutput>(first, last);
}

void removeStaleOutput(const std::string &target, bool sequence, bool quiet) {
  namespace fs = std::filesystem;
  const std::string folder = fs::path(target).parent_path().string();
  int removed = 0;
  if (sequence) {
    const Pattern pattern = parsePattern(target);
    removed = removeStalePartials(
        folder, [&](const std::string &name) { return namesFrame(pattern, name); });
  } else {
    const std::string name = fs::path(target).filename().string();
    // The folder is passed separately, so bare file names are compared here, without their path.
    removed = removeStalePartials(folder, [&](const std::string &n) { return n == name; });
  }
  if (removed > 0 && !quiet)
    std::cerr << "zarvik-render: removed " << removed << " unfinished file"
              << (removed == 1 ? "" : "s") << " left by a run that is gone\n";
}

} // namespace zarvik::tool
