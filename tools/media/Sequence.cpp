/*
 * Turns a file pattern into frame names and back. parsePattern splits the text around its one
 * frame number into prefix, digits and suffix, and name puts a number between them. For the
 * reverse, matchName cuts a file name apart and rebuilds it with name to confirm the match, which
 * serves both namesFrame and the folder scan in findFrames. A pattern without a number stands for
 * a single file held whole in prefix.
 */
#include "tools/media/Sequence.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "tools/media/Failure.h"

namespace zarvik::tool {

// With digits 4 and offset 100, frame 7 is written 0107; digits 0 means no padding. Without a
// number the frame is ignored.
std::string Pattern::name(int frame) const {
  if (!numbered) return prefix;
  char number[32];
  std::snprintf(number, sizeof number, "%0*d", digits, frame + offset);
  return prefix + number + suffix;
}

// Both "shot.####.png" and "shot.%04d.png" give prefix "shot.", digits 4 and suffix ".png".
Pattern parsePattern(const std::string &text) {
  Pattern p;
  std::string *part = &p.prefix;
  const auto bad = [&](const std::string &why) {
    return Failure("bad pattern \"" + text + "\": " + why, ExitCode::Usage);
  };
  const std::size_t slash = text.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In a folder name '#' is an ordinary character.
    if (text[i] == '#' && i >= nameStart) {
      if (p.numbered) throw bad("more than one frame number");
      std::size_t j = i;
      while (j < text.size() && text[j] == '#')
        ++j;
      if (j - i > 9) throw bad("at most 9 '#' for a frame number");
      p.numbered = true;
      p.digits = int(j - i);
      part = &p.suffix;
      // The loop's own step then moves to the first character after the run.
      i = j - 1;
      continue;
    }
    if (text[i] != '%') {
      part->push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      part->push_back('%');
      ++i;
      continue;
    }
    if (p.numbered) throw bad("more than one frame number");
    std::size_t j = i + 1;
    int digits = 0;
    if (j < text.size() && text[j] == '0') {
      ++j;
      if (j >= text.size() || text[j] < '1' || text[j] > '9')
        throw bad("expected %d or %0Nd with N from 1 to 9");
      digits = text[j] - '0';
      ++j;
    }
    if (j >= text.size() || text[j] != 'd') throw bad("expected %d or %0Nd with N from 1 to 9");
    p.numbered = true;
    p.digits = digits;
    part = &p.suffix;
    i = j;
  }
  // Checked at the end because a '%' number is accepted anywhere in the path, while findFrames
  // lists a single folder.
  if (p.numbered && p.suffix.find('/') != std::string::npos)
    throw bad("the frame number must be in the file name, not a folder");
  return p;
}

namespace {

// The frame number of a file name, or -1 when it does not match.
int matchName(const Pattern &p, const std::string &file, const std::string &base) {
  // Equal length would leave no digits between base and suffix.
  if (file.size() <= base.size() + p.suffix.size()) return -1;
  if (file.compare(0, base.size(), base) != 0) return -1;
  if (file.compare(file.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0) return -1;
  const std::string digits = file.substr(base.size(), file.size() - base.size() - p.suffix.size());
  // Nine digits at most keep stoi within int.
  if (digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return -1;
  const int frame = std::stoi(digits);
  return p.name(frame) == p.prefix + digits + p.suffix ? frame : -1; // padding must agree
}

} // namespace

namespace {

std::string baseName(const Pattern &pattern) {
  return pattern.prefix.empty() || pattern.prefix.back() == '/'
             ? std::string()
             : std::filesystem::path(pattern.prefix).filename().string();
}

} // namespace

bool namesFrame(const Pattern &pattern, const std::string &fileName) {
  if (!pattern.numbered)
    return fileName == std::filesystem::path(pattern.prefix).filename().string();
  return matchName(pattern, fileName, baseName(pattern)) >= 0;
}

std::vector<int> findFrames(const Pattern &pattern) {
  namespace fs = std::filesystem;
  std::vector<int> frames;
  // An existing single file counts as frame 0.
  if (!pattern.numbered) {
    if (fs::exists(pattern.prefix)) frames.push_back(0);
    return frames;
  }
  const fs::path prefix(pattern.prefix);
  const std::string base = baseName(pattern);
  // "clips/" is itself the folder to list, while "clips/shot." leads to "clips".
  const fs::path folder = base.empty() ? prefix : prefix.parent_path();
  std::error_code error;
  // A folder that cannot be opened gives an empty list, not an exception.
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
  if (error) return frames;
  for (const fs::directory_entry &entry : it) {
    const int frame = matchName(pattern, entry.path().filename().string(), base);
    if (frame >= 0) frames.push_back(frame);
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

} // namespace zarvik::tool
