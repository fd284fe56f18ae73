/*
 * Finds the plug-in to load, either at a given path or by trying a list of places in order. A
 * given path is accepted or refused by itself, without falling back to the search. In the search,
 * the first candidate whose folder holds the expected binary wins, and places that cannot be
 * examined count as not found.
 */
#include "tools/cli/BundleSearch.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tools/media/Failure.h"

namespace zarvik::tool {

namespace {

namespace fs = std::filesystem;

constexpr const char *bundleName = "Zarvik.ofx.bundle";

// NAME.ofx.bundle holds Contents/Linux-x86-64/NAME.ofx.
bool hasBinary(fs::path bundle) {
  // A path ending in a slash has an empty file name, so the parent is taken to get the folder's
  // real name.
  if (!bundle.has_filename()) bundle = bundle.parent_path();
  const std::string folder = bundle.filename().string(), suffix = ".ofx.bundle";
  // The size test also refuses a bare ".ofx.bundle", and keeps the subtraction below from wrapping
  // round.
  if (folder.size() <= suffix.size() ||
      folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string name = folder.substr(0, folder.size() - suffix.size());
  std::error_code error;
  return fs::is_regular_file(bundle / "Contents" / "Linux-x86-64" / (name + ".ofx"), error);
}

std::vector<fs::path> besideProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path folder = self.parent_path();
  // For a program in build/bin this tries build/bin and then build.
  return {folder / bundleName, folder.parent_path() / bundleName};
}

std::vector<fs::path> pluginPath() {
  std::vector<fs::path> out;
  const char *value = std::getenv("OFX_PLUGIN_PATH");
  if (!value) return out;
  const std::string text = value;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    // Empty entries are skipped, so "/a::/b" gives two candidates. After the last entry start
    // becomes size + 1, which ends the loop.
    if (end > start) out.push_back(fs::path(text.substr(start, end - start)) / bundleName);
    start = end + 1;
  }
  return out;
}

} // namespace

std::string findBundle(const std::string &given) {
  if (!given.empty()) {
    std::error_code error;
    if (fs::is_regular_file(given, error) || hasBinary(given)) return given;
    throw Failure("no plug-in bundle at " + given, ExitCode::PluginRefused);
  }
  std::vector<fs::path> candidates = besideProgram();
  for (const fs::path &p : pluginPath())
    candidates.push_back(p);
  candidates.push_back(fs::path("/usr/OFX/Plugins") / bundleName);
  for (const fs::path &p : candidates)
    if (hasBinary(p)) return p.string();
  throw Failure("cannot find Zarvik.ofx.bundle; give --bundle PATH or set OFX_PLUGIN_PATH",
                ExitCode::PluginRefused);
}

} // namespace zarvik::tool
