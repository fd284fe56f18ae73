// zarvik-render: renders clips through the Zarvik plug-in from the command
// line, hosting the bundle through the in-process host library.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

#include "tools/BundleSearch.h"
#include "tools/ContactSheet.h"
#include "tools/Controls.h"
#include "tools/ImageFiles.h"
#include "tools/Progress.h"
#include "tools/Render.h"

namespace zarvik::tool {

namespace {

struct Range {
  int first, last;
};

Range checkRange(Range r, const ClipInfo &clip) {
  if (r.first < clip.first || r.last > clip.last)
    throw UsageError("frames " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                     " lie outside the clip (" + std::to_string(clip.first) + "-" +
                     std::to_string(clip.last) + ")");
  return r;
}

Range frameRange(const Options &o, const ClipInfo &clip) {
  return checkRange({o.first.value_or(clip.first), o.last.value_or(clip.last)}, clip);
}

int threadCount(const Options &o, const ofxhost::EffectInstance &instance) {
  if (!fullySafe(instance)) return 1;
  if (o.threads > 0) return o.threads;
  return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

RenderJob renderJob(const Options &o, const ofxhost::EffectInstance &instance, Range r) {
  return {r.first, r.last, o.scale, threadCount(o, instance), progressWanted()};
}

void renderOutput(Session &session, const Catalog &catalog, const Options &o, int look,
                  std::unique_ptr<ClipReader> reader) {
  const ClipInfo &clip = reader->info();
  const Range range = frameRange(o, clip);
  const OutputPlan plan{o.output,
                        scaledSize(clip.width, o.scale),
                        scaledSize(clip.height, o.scale),
                        range.first,
                        range.last,
                        o.rate.empty() ? clip.rate : o.rate,
                        clip};
  std::unique_ptr<ClipWriter> writer = openOutput(o, plan, reader->files());
  auto instance = session.makeInstance();
  applyControls(*instance, catalog, o, look, range.first);
  RenderJob job = renderJob(o, *instance, range);
  job.inOrder = writer->ordered();
  RenderStats stats;
  try {
    stats = renderFrames(*instance, *reader, job,
                         [&](int frame, const Picture &p) { writer->write(frame, p); });
    writer->finish();
  } catch (const Failure &e) {
    const std::string note = writer->progressNote();
    if (note.empty()) throw;
    throw Failure(std::string(e.what()) + "; " + note);
  }
  std::cout << "rendered frames " << range.first << "-" << range.last << " ("
            << sizeText(plan.width, plan.height) << ") to " << o.output << "\n";
  if (o.stats) std::cout << "source frames held at most: " << stats.peakHeld << "\n";
}

void contactSheet(Session &session, const Catalog &catalog, const Options &o) {
  const ParamInfo *looks = catalog.find("presetChoice");
  if (!looks || looks->options.empty()) throw Failure("the plug-in offers no looks");
  checkOutputFile(o.contactSheet, o, openInput(o)->files());
  if (fileKind(o.contactSheet) != FileKind::Png)
    throw UsageError("the contact sheet must be a .png");

  std::vector<Picture> tiles;
  int frame = 0;
  for (std::size_t i = 0; i < looks->options.size(); ++i) {
    std::unique_ptr<ClipReader> reader = openInput(o); // a fresh stream per look
    const ClipInfo &clip = reader->info();
    frame = o.frame.value_or(clip.first + (clip.last - clip.first) / 2);
    const Range range = checkRange({frame, frame}, clip);
    auto instance = session.makeInstance();
    applyControls(*instance, catalog, o, int(i), range.first);
    RenderJob job = renderJob(o, *instance, range);
    job.progress = false;
    renderFrames(*instance, *reader, job, [&](int, const Picture &p) { tiles.push_back(p); });
  }
  makeParentFolder(o.contactSheet);
  writePng(o.contactSheet, tile(tiles, 4, 8), 8);
  std::cout << "contact sheet " << o.contactSheet << ": frame " << frame << ", one tile per look,"
            << " left to right from the top:\n";
  listLooks(std::cout, catalog);
}

int run(const Options &o) {
  if (o.help) {
    std::cout << usageText();
    return 0;
  }
  const bool listing = o.listParams || o.listLooks;
  if (!listing && o.output.empty() && o.contactSheet.empty())
    throw UsageError("nothing to do: give -o OUTPUT, --contact-sheet FILE, --list-params or "
                     "--list-looks (see --help)");
  // A bad input is reported before the plug-in loads.
  std::unique_ptr<ClipReader> reader = o.output.empty() ? nullptr : openInput(o);
  Session session(findBundle(o.bundle));
  const Catalog catalog = describeParams(*session.makeInstance());
  if (o.listParams) listParams(std::cout, catalog);
  if (o.listLooks) listLooks(std::cout, catalog);
  checkSettings(catalog, o.settings);
  const int look = o.look.empty() ? -1 : lookIndex(catalog, o.look);
  if (reader) renderOutput(session, catalog, o, look, std::move(reader));
  if (!o.contactSheet.empty()) contactSheet(session, catalog, o);
  return 0;
}

} // namespace

} // namespace zarvik::tool

int main(int argc, char **argv) {
  using namespace zarvik::tool;
  std::signal(SIGPIPE, SIG_IGN); // a failing ffmpeg shows up as a write error instead
  try {
    return run(parseOptions(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const UsageError &e) {
    std::cerr << "zarvik-render: " << e.what() << "\n";
    return 2;
  } catch (const std::bad_alloc &) {
    std::cerr << "zarvik-render: out of memory\n";
  } catch (const std::exception &e) {
    std::cerr << "zarvik-render: " << e.what() << "\n";
  }
  return 1;
}
