// zarvik-render: renders clips through the Zarvik plug-in from the command
// line, hosting the bundle through the in-process host library.
#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>

#include "tools/cli/Assemble.h"
#include "tools/cli/BundleSearch.h"
#include "tools/cli/Command.h"
#include "tools/cli/ContactSheet.h"
#include "tools/cli/Controls.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Lists.h"
#include "tools/cli/Output.h"
#include "tools/cli/Probe.h"
#include "tools/cli/Render.h"
#include "tools/media/ImageFiles.h"
#include "tools/media/Spool.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

namespace {

int run(Options o, RunRecord &record) {
  if (o.help) {
    std::cout << usageText();
    return 0;
  }
  if (o.version) {
    std::cout << "zarvik-render " << ZARVIK_VERSION << "\n";
    return 0;
  }
  if (!o.progress.empty())
    record.json = std::make_unique<ProgressJson>(o.progressFile, record.started, o.chunk,
                                                 o.chunk ? o.chunks : 0);
  record.summary.chunk = o.chunk;
  record.summary.chunks = o.chunk ? o.chunks : 0;
  if (!o.assemble.empty()) {
    assembleChunks(o, record);
    return 0;
  }
  const bool listing = o.listParams || o.listLooks;
  if (!listing && !o.probe && o.output.empty() && o.contactSheet.empty())
    throw UsageError("nothing to do: give -o OUTPUT, --contact-sheet FILE, --probe, "
                     "--list-params or --list-looks (see --help)");
  std::optional<SpooledInput> spool;
  // A stream is rendered as it comes; the contact sheet reads its input
  // again, so it needs the stream kept.
  if (o.input == "-" && !o.contactSheet.empty()) o.input = spool.emplace().path();
  // A bad input or output is reported before the plug-in loads.
  std::unique_ptr<ClipReader> reader = o.output.empty() && !o.probe ? nullptr : openInput(o);
  // A stream's length is known only at its end.
  if (reader && reader->info().live && (o.probe || o.chunks || o.skipExisting))
    throw UsageError("--probe, --chunks and --skip-existing need a file, not a stream");
  std::optional<PreparedOutput> output;
  if (reader && !o.output.empty()) {
    output = prepareOutput(o, *reader);
    record.summary.range = output->range;
    record.summary.skipped = o.skipExisting && !reader->info().live ? keptFrames(*output) : 0;
    if (record.summary.skipped == output->range.count() && o.contactSheet.empty() && !listing &&
        !o.probe) {
      if (!o.quiet)
        report(o) << "nothing to render: frames " << rangeText(output->range) << " of " << o.output
                  << " are there already\n";
      return 0;
    }
  }
  if (!o.contactSheet.empty()) {
    if (lowerExtension(o.contactSheet) != "png")
      throw UsageError("the contact sheet must be a .png");
    checkOutputFile(o.contactSheet, o, reader ? reader->files() : openInput(o)->files());
  }
  Session session(findBundle(o.bundle));
  const Catalog catalog = describeParams(*session.makeInstance());
  if (o.listParams) (o.json ? listParamsJson : listParams)(std::cout, catalog);
  if (o.listLooks) (o.json ? listLooksJson : listLooks)(std::cout, catalog);
  checkSettings(catalog, o.settings);
  const int look = o.look.empty() ? -1 : lookIndex(catalog, o.look);
  if (o.probe) probe(session, catalog, o, look, *reader);
  if (auto *live = dynamic_cast<LiveClip *>(reader.get()); live && output)
    renderLive(session, catalog, o, look, *live, *output, record);
  else if (output)
    renderOutput(session, catalog, o, look, *reader, *output, record);
  output.reset();
  reader.reset();
  if (!o.contactSheet.empty()) contactSheet(session, catalog, o, openInput(o));
  return 0;
}

} // namespace

} // namespace zarvik::tool

int main(int argc, char **argv) {
  using namespace zarvik::tool;
  std::signal(SIGPIPE, SIG_IGN); // a failing ffmpeg shows up as a write error instead
  // Frames are tens of megabytes and come and go for every frame: keeping
  // freed frames in the heap saves mapping and clearing fresh pages each time.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  catchInterrupts();
  RunRecord record;
  const auto fail = [&](ExitCode code, const std::string &why) {
    if (record.json)
      record.json->error(why); // the summary says it
    else
      std::cerr << "zarvik-render: " << why << "\n";
    // A signal wins: the failure it caused (a broken pipe, say) is its effect.
    const int exitCode = interruptSignal() != 0          ? interruptedExit(interruptSignal())
                         : code == ExitCode::Interrupted ? interruptedExit(SIGTERM)
                                                         : int(code);
    try {
      record.finish(exitCode, why);
    } catch (...) {
    }
    return exitCode;
  };
  try {
    run(parseOptions(std::vector<std::string>(argv + 1, argv + argc)), record);
    // Listings, probes and help go to standard output: a full disk there
    // fails the run as any other write does.
    if (!(std::cout << std::flush)) {
      const int error = errno;
      return fail(writeFailureCode(error),
                  std::string("cannot write to standard output: ") + std::strerror(error));
    }
    record.finish(0, "");
    return 0;
  } catch (const Failure &e) {
    return fail(e.code, e.what());
  } catch (const std::bad_alloc &) {
    return fail(ExitCode::OutOfMemory, "out of memory");
  } catch (const std::exception &e) {
    return fail(ExitCode::Failed, e.what());
  }
}
