/*
 * Renders one frame with every look and writes the results as tiles of a single PNG. Each look
 * gets its own effect instance, and each instance is asked which source frames it needs; those are
 * read once into HeldFrames, and all renders then draw on that memory. Instances, tiles and labels
 * all follow the order of the look parameter's options, which is what puts the right name on each
 * tile.
 */
#include "tools/cli/ContactSheet.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>

#include "tools/cli/Command.h"
#include "tools/cli/Controls.h"
#include "tools/cli/Lists.h"
#include "tools/cli/Output.h"
#include "tools/cli/Workers.h"
#include "tools/media/ImageFiles.h"
#include "tools/media/Tiles.h"

namespace zarvik::tool {

namespace {

// A stream read once into memory, for renders that each need some of its
// frames in any order.
class HeldFrames : public ClipReader {
public:
  // Reads in the order given, so a reader that only moves forward needs the frames ascending. They
  // must also be unique, since from.read(f) runs before emplace can notice a duplicate. The info
  // and file names are copied because the source reader is destroyed before this object.
  HeldFrames(ClipReader &from, const std::vector<int> &frames) : clipInfo(from.info()) {
    for (int f : frames)
      held.emplace(f, from.read(f));
    inputs = from.files();
  }
  const ClipInfo &info() const override { return clipInfo; }
  bool seekable() const override { return true; }
  Picture read(int frame) override {
    const auto it = held.find(frame);
    if (it == held.end()) throw Failure("source frame " + std::to_string(frame) + " was not read");
    return it->second;
  }
  std::vector<std::string> files() const override { return inputs; }

private:
  ClipInfo clipInfo;
  std::map<int, Picture> held;
  std::vector<std::string> inputs;
};

using Instances = std::vector<std::unique_ptr<ofxhost::EffectInstance>>;

// The frame where the most looks change the picture (the bursts of some
// looks leave others untouched), searched from the middle outwards.
int sheetFrame(Instances &looks, const ClipInfo &clip, double scale) {
  // In a clip of frames 0 to 100 the order is 50, 49, 51, 48 and so on. The step limit bounds the
  // work, so a long clip is searched only around its middle.
  const int middle = clip.first + (clip.last - clip.first) / 2;
  int best = middle, bestCount = -1;
  for (int step = 0; step <= 240; ++step) {
    for (int f : {middle + step, middle - step - 1}) {
      if (f < clip.first || f > clip.last) continue;
      int count = 0;
      for (auto &instance : looks)
        count += frameNeeds(*instance, f, clip, scale).identity ? 0 : 1;
      // The strict comparison keeps the earlier candidate on a tie, which is the one nearer the
      // middle.
      if (count > bestCount) {
        best = f;
        bestCount = count;
      }
      // No frame can do better than changing the picture for every look, so the search ends here.
      if (bestCount == int(looks.size())) return best;
    }
  }
  return best;
}

} // namespace

void contactSheet(Session &session, const Catalog &catalog, const Options &o,
                  std::unique_ptr<ClipReader> reader) {
  const ParamInfo *lookChoice = catalog.find("presetChoice");
  if (!lookChoice || lookChoice->options.empty()) throw Failure("the plug-in offers no looks");
  const std::size_t count = lookChoice->options.size();
  const ClipInfo &clip = reader->info();
  Instances looks;
  for (std::size_t i = 0; i < count; ++i) {
    looks.push_back(session.makeInstance());
    applyControls(*looks.back(), catalog, o, int(i), clip.first);
  }
  const int frame =
      o.frame ? checkRange({*o.frame, *o.frame}, clip).first : sheetFrame(looks, clip, o.scale);
  // Every source frame some look needs, read once.
  std::vector<int> needed;
  for (auto &instance : looks)
    for (int f : frameNeeds(*instance, frame, clip, o.scale).sources)
      needed.push_back(f);
  // Looks often need the same frames; sorting and removing repeats gives HeldFrames the ascending,
  // unique list it relies on.
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  HeldFrames source(*reader, needed);
  // clip refers into this reader, so nothing below may use it.
  reader.reset();

  constexpr int columns = 4, gap = 8, maxWidth = 2048;
  std::vector<Picture> tiles;
  TileSize size{0, 0};
  std::optional<Workers> workers; // one set for every look
  for (auto &instance : looks) {
    RenderJob job = renderJob(o, *instance, {frame, frame});
    job.progress = false;
    // The workers are made on the first pass, when the thread count is known, and later looks
    // reuse them.
    job.workers = &(workers ? *workers : workers.emplace(job.threads));
    renderFrames(*instance, source, job, [&](int, const Picture &p) {
      // The tile size follows from the rendered picture, so it is set anew for each look. The last
      // value also places the labels, which relies on all looks rendering at one size.
      size = fitTiles(p.width, p.height, columns, gap, maxWidth);
      tiles.push_back(size.width == p.width ? p : downscale(p, size.width, size.height));
    });
  }
  makeParentFolder(o.contactSheet);
  writePng(o.contactSheet, tile(tiles, columns, gap), 8);
  // The labels are added through the file's path, so the PNG has to be written first.
  const bool labelled = labelTiles(o.contactSheet, lookChoice->options, size, columns, gap);
  if (o.quiet) return;
  if (!labelled)
    std::cerr << "zarvik-render: the contact sheet is not labelled: labels need ffmpeg's text "
                 "renderer (install ffmpeg)\n";
  std::cout << "contact sheet " << o.contactSheet << ": frame " << frame << ", one tile per look,"
            << " left to right from the top:\n";
  listLooks(std::cout, catalog);
}

} // namespace zarvik::tool
