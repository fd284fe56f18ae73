#include "host/Registry.h"

#include <mutex>
#include <set>
#include <utility>

namespace ofxhost::detail {
namespace {

struct Registry {
  std::mutex mutex;
  // An object and its first member share an address, so the kind is part of
  // the key.
  std::set<std::pair<const void *, Kind>> objects;
};

Registry &registry() {
  static Registry r;
  return r;
}

} // namespace

void track(const void *object, Kind kind) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  r.objects.insert({object, kind});
}

void untrack(const void *object, Kind kind) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  r.objects.erase({object, kind});
}

bool live(const void *object, Kind kind) {
  if (!object) return false;
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  return r.objects.count({object, kind}) != 0;
}

} // namespace ofxhost::detail
