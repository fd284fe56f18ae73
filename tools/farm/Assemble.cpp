/*
 * Finds the rendered parts of a job and checks that they can be joined into the whole range.
 * checkChunks picks one of two ways by the pattern: numbered parts get their ranges from the chunk
 * arithmetic, while range-named parts are looked up in the folder and must tile the whole range.
 * Either way each file is then probed for size and frame count. Problems are gathered first and
 * thrown as one Failure, so a single run names them all; otherwise the parts are returned in frame
 * order.
 */
#include "tools/farm/Assemble.h"

#include <algorithm>
#include <filesystem>

#include "tools/media/Sequence.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

namespace {

namespace fs = std::filesystem;

// Returns what is wrong with the file as the end of a sentence, or an empty text when it fits. A
// failed probe becomes such a text too, so one unreadable part does not stop the check of the
// rest.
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

namespace {

const std::string rangeField = "%s";

// The parts numbered 1 to a.chunks.
std::vector<AssemblyPart> numberedParts(const Assembly &a) {
  const Pattern pattern = parsePattern(a.pattern);
  if (!pattern.numbered)
    throw UsageError("--assemble needs the chunk number (%d) or the frame range (%s) in its "
                     "pattern, such as part.%d.mkv or part.%s.mkv");
  std::vector<AssemblyPart> parts;
  // Chunk numbers start at 1, both in the file names and in chunkRange.
  for (int k = 1; k <= a.chunks; ++k)
    parts.push_back({pattern.name(k), chunkRange(a.whole, a.chunks, k)});
  return parts;
}

// "40-79" or "40" (leading zeros allowed) as a range; false for anything else.
bool parseRange(const std::string &text, FrameRange &range) {
  const auto number = [](const std::string &t, int &value) {
    // At most nine digits, so the value, 999999999 at the largest, fits an int and std::stoi
    // cannot overflow.
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
      return false;
    value = std::stoi(t);
    return true;
  };
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!number(text, range.first)) return false;
    range.last = range.first;
    return true;
  }
  // Splits at the first dash, so "40-79-80" fails on its second half. "79-40" is accepted here and
  // left for tilingProblems to report. On failure the range may be half filled, so callers must
  // not use it.
  return number(text.substr(0, dash), range.first) && number(text.substr(dash + 1), range.last);
}

// The files of the pattern's folder whose names hold a frame range where %s
// stands, in frame order.
std::vector<AssemblyPart> rangeParts(const Assembly &a) {
  const fs::path pattern(a.pattern);
  const std::string name = pattern.filename().string();
  const std::size_t at = name.find(rangeField);
  // The %s must be the only percent sign in the whole pattern, since the text around it is
  // compared literally with the file names.
  if (at == std::string::npos || name.find('%', at + rangeField.size()) != std::string::npos ||
      name.find('%') != at || pattern.parent_path().string().find('%') != std::string::npos)
    throw UsageError("--assemble takes one %s, in the file name, such as parts/part.%s.mkv");
  const std::string prefix = name.substr(0, at), suffix = name.substr(at + rangeField.size());
  const fs::path folder = pattern.has_parent_path() ? pattern.parent_path() : fs::path(".");
  std::vector<AssemblyPart> parts;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(folder, error)) {
    const std::string n = entry.path().filename().string();
    // The name must be longer than prefix and suffix together, which keeps the two from
    // overlapping and leaves at least one character for the range.
    if (n.size() <= prefix.size() + suffix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    FrameRange range;
    // Names that match around the %s but hold no range there are passed over without a message.
    if (parseRange(n.substr(prefix.size(), n.size() - prefix.size() - suffix.size()), range))
      parts.push_back({(pattern.has_parent_path() ? folder / n : fs::path(n)).string(), range});
  }
  // A folder that cannot be opened gives an empty loop above, so the error is checked here, before
  // it could look like a folder without parts.
  if (error)
    throw Failure("cannot read the folder " + folder.string() + ": " + error.message(),
                  ExitCode::InputUnreadable);
  // tilingProblems walks the parts once and relies on this order.
  std::sort(parts.begin(), parts.end(), [](const AssemblyPart &x, const AssemblyPart &y) {
    return x.range.first != y.range.first ? x.range.first < y.range.first
                                          : x.range.last < y.range.last;
  });
  return parts;
}

// Every stretch of the whole range that no part holds, that two parts hold,
// and every part reaching outside it; empty when the parts tile it.
std::vector<std::string> tilingProblems(const std::vector<AssemblyPart> &parts, FrameRange whole) {
  std::vector<std::string> problems;
  const auto name = [](const AssemblyPart &p) { return fs::path(p.file).filename().string(); };
  // For a whole of 0-99 and parts 0-39, 50-79 and 70-99, next goes 0, 40, 80, 100: the second part
  // shows the gap 40-49, the third the overlap 70-79, and nothing is left over at the end.
  int next = whole.first; // the first frame no part before has held
  const AssemblyPart *previous = nullptr;
  for (const AssemblyPart &p : parts) {
    if (p.range.last < p.range.first) {
      problems.push_back(name(p) + " is not a range of frames");
      continue;
    }
    if (p.range.first < whole.first || p.range.last > whole.last)
      problems.push_back(name(p) + " reaches outside frames " + rangeText(whole));
    if (p.range.first > next)
      problems.push_back("gap: frames " + rangeText({next, p.range.first - 1}) + " are in no part" +
                         (previous ? " (after " + name(*previous) + ")" : ""));
    else if (previous && p.range.first < next)
      problems.push_back("overlap: frames " +
                         rangeText({p.range.first, std::min(p.range.last, next - 1)}) +
                         " are in both " + name(*previous) + " and " + name(p));
    // A part lying inside an earlier one must not move next back, and previous stays the part that
    // reaches farthest.
    if (p.range.last + 1 > next) {
      next = p.range.last + 1;
      previous = &p;
    }
  }
  if (next <= whole.last)
    problems.push_back("gap: frames " + rangeText({next, whole.last}) + " are in no part" +
                       (previous ? " (after " + name(*previous) + ")" : ""));
  return problems;
}

} // namespace

// Looks at the file name alone; a %s in the folder does not select the search by range.
bool namesRanges(const std::string &pattern) {
  return fs::path(pattern).filename().string().find(rangeField) != std::string::npos;
}

std::vector<AssemblyPart> checkChunks(const Assembly &a) {
  const bool ranges = namesRanges(a.pattern);
  const std::vector<AssemblyPart> parts = ranges ? rangeParts(a) : numberedParts(a);
  if (ranges && parts.empty())
    throw Failure("no part matches " + a.pattern, ExitCode::InputUnreadable);
  std::vector<std::string> problems =
      ranges ? tilingProblems(parts, a.whole) : std::vector<std::string>();
  int bad = int(problems.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const AssemblyPart &p = parts[k];
    // A range that runs backwards has no frame count to compare the file with; among range-named
    // parts, tilingProblems has already reported it.
    if (p.range.last < p.range.first) continue;
    const std::string problem = chunkProblem(p.file, p.range, a.width, a.height);
    if (problem.empty()) continue;
    ++bad;
    problems.push_back((ranges ? std::string("part ") : "chunk " + std::to_string(k + 1) + " ") +
                       "(frames " + rangeText(p.range) + ", " + p.file + ") " + problem);
  }
  if (bad > 0) {
    std::string text;
    for (const std::string &p : problems)
      text += (text.empty() ? "" : "; ") + p;
    throw Failure(ranges
                      ? "the parts cannot be joined into frames " + rangeText(a.whole) + ": " + text
                      : std::to_string(bad) + " of " + std::to_string(a.chunks) +
                            " chunks cannot be joined: " + text,
                  ExitCode::InputUnreadable);
  }
  return parts;
}

} // namespace zarvik::tool
