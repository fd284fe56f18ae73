/*
 * Finds output files left unfinished by earlier runs and removes those whose writer is gone. The
 * file name alone tells the target, the machine and the process. removeStalePartials lists a
 * folder, asks the caller which targets are its own, and deletes only what writerGone confirms.
 */
#include "tools/farm/Partials.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

namespace zarvik::tool {

namespace {

namespace fs = std::filesystem;

const std::string marker = partialMarker;

// Empty when no process has this number.
std::string commandOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool allDigits(const std::string &s) {
  // Nine digits at most fit an int, so std::stoi below cannot overflow.
  if (s.empty() || s.size() > 9) return false;
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

} // namespace

std::vector<PartialFile> findPartials(const std::string &folder) {
  std::vector<PartialFile> out;
  std::error_code error;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error);
  if (error) return out;
  for (const fs::directory_entry &entry : it) {
    const std::string name = entry.path().filename().string();
    const std::size_t at = name.rfind(marker);
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 1) continue;
    // ".STEM.partial-HOST-PID.EXT": the extension is what follows the pid.
    const std::string rest = name.substr(at + marker.size());
    // The search starts at the last dash because a host name may hold dots: "node.lan-812.mkv"
    // splits into the owner "node.lan-812" and the extension ".mkv".
    const std::size_t dot =
        rest.find('.', rest.rfind('-') == std::string::npos ? 0 : rest.rfind('-'));
    const std::string owner = rest.substr(0, dot);
    const std::size_t dash = owner.rfind('-');
    if (dash == std::string::npos || dash == 0 || !allDigits(owner.substr(dash + 1))) continue;
    PartialFile p;
    p.path = entry.path().string();
    p.target = name.substr(1, at - 1) + (dot == std::string::npos ? "" : rest.substr(dot));
    p.host = owner.substr(0, dash);
    p.pid = std::stoi(owner.substr(dash + 1));
    out.push_back(std::move(p));
  }
  return out;
}

bool writerGone(const PartialFile &partial) {
  if (partial.host == hostName()) {
    if (partial.pid == ::getpid()) return false;
    const std::string command = commandOf(partial.pid);
    // Process numbers are reused, so a live process running another command also means that the
    // writer is gone.
    return command.empty() || command != commandOf(::getpid());
  }
  std::error_code error;
  const auto changed = fs::last_write_time(partial.path, error);
  // A file whose age cannot be read counts as still being written and is kept.
  if (error) return false;
  return fs::file_time_type::clock::now() - changed > std::chrono::hours(1);
}

int removeStalePartials(const std::string &folder,
                        const std::function<bool(const std::string &name)> &ours) {
  int removed = 0;
  for (const PartialFile &p : findPartials(folder)) {
    if (!ours(p.target) || !writerGone(p)) continue;
    std::error_code error;
    // remove returns false if the file has vanished meanwhile, so only files deleted here are
    // counted.
    if (fs::remove(p.path, error)) ++removed;
  }
  return removed;
}

} // namespace zarvik::tool
