#include "host/Registry.h"

#include <mutex>
#include <unordered_map>

namespace ofxhost::detail {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void *, Kind> objects;
};

Registry &registry() {
  static Registry r;
  return r;
}

} // namespace

void track(const void *object, Kind kind) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  r.objects[object] = kind;
}

void untrack(const void *object) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  r.objects.erase(object);
}

bool live(const void *object, Kind kind) {
  if (!object) return false;
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.objects.find(object);
  return it != r.objects.end() && it->second == kind;
}

} // namespace ofxhost::detail
