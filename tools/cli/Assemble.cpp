/*
 * Joins already rendered chunk videos into one output file. The clip is opened for its range,
 * size, sound and file names, which fill an Assembly; checkChunks turns that into the list of
 * parts, and assemble does the joining. The output check and the making of its folder sit between
 * those two calls, so a refusal by either check comes before the joining starts.
 */
#include "tools/cli/Assemble.h"

#include <iostream>

#include "tools/cli/Interrupt.h"
#include "tools/cli/Output.h"
#include "tools/farm/Assemble.h"

namespace zarvik::tool {

void assembleChunks(const Options &o, RunRecord &record) {
  if (o.output.empty() || o.output == "-")
    throw UsageError("--assemble writes a video file: give -o FILE");
  const auto reader = openInput(o);
  const ClipInfo &clip = reader->info();
  Assembly a;
  a.pattern = o.assemble;
  a.chunks = o.chunks;
  a.whole = wholeRange(o, clip);
  a.width = scaledSize(clip.width, o.scale);
  a.height = scaledSize(clip.height, o.scale);
  a.source = clip;
  OutputPlan whole;
  whole.first = a.whole.first;
  whole.last = a.whole.last;
  whole.source = clip;
  whole.sound = !o.noAudio;
  a.sound = soundWindow(whole);
  a.carried = carriedFor(whole);
  a.output = o.output;
  a.checkStop = checkInterrupt;
  record.summary.range = a.whole;
  if (record.json) record.json->start(a.whole, a.whole.count());
  const std::vector<AssemblyPart> parts = checkChunks(a);
  std::vector<std::string> inputs = reader->files();
  // The parts count as inputs for the output check, which therefore has to follow checkChunks.
  for (const AssemblyPart &p : parts)
    inputs.push_back(p.file);
  checkOutputFile(o.output, o, inputs);
  makeParentFolder(o.output);
  for (const std::string &n : assemble(a, parts))
    note(o, n);
  // Set only once assemble has returned, so a run that throws does not report these frames as
  // written.
  record.summary.written = a.whole.count();
  if (!o.quiet)
    report(o) << "joined " << parts.size() << (namesRanges(o.assemble) ? " parts" : " chunks")
              << " (" << rangeText(a.whole) << ", " << a.whole.count() << " frames) into "
              << o.output << "\n";
}

} // namespace zarvik::tool
