#include "Oskavel/Thread/DeletedAtShutdown.h"

#include <algorithm>

namespace Oskavel {

DeletedAtShutdown::Registry& DeletedAtShutdown::GetRegistry() {
  // Never freed: objects with static storage may unregister after the
  // statics of this file would have been destroyed.
  static Registry* const registry = new Registry();
  return *registry;
}

DeletedAtShutdown::DeletedAtShutdown() { Register(); }

DeletedAtShutdown::DeletedAtShutdown(DeletionOrder order) : order_(order) { Register(); }

void DeletedAtShutdown::Register() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::recursive_mutex> lock(registry.mutex);
  if (!registry.deleted) registry.objects.push_back(this);
}

DeletedAtShutdown::~DeletedAtShutdown() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::recursive_mutex> lock(registry.mutex);
  auto& objects = registry.objects;
  objects.erase(std::remove(objects.begin(), objects.end(), this), objects.end());
}

void DeletedAtShutdown::DeleteAll() {
  Registry& registry = GetRegistry();
  for (;;) {
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    auto& objects = registry.objects;
    if (objects.empty()) {
      registry.deleted = true;
      return;
    }
    auto next = std::find_if(objects.begin(), objects.end(),
                             [](const DeletedAtShutdown* o) { return o->order_ == DeletionOrder::kRegistration; });
    // The destructor removes the entry under this same (recursive) lock.
    delete (next != objects.end() ? *next : objects.front());
  }
}

}  // namespace Oskavel
