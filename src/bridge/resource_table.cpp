/*
 * Hands out ids for shared resources and looks them up again under one mutex. Callers receive
 * shared pointers, so a resource found before its id is closed stays usable.
 */
#include "bridge/resource_table.h"

namespace kalvoren::bridge {

std::string invalid_resource_text(ResourceId rid) {
  return "The resource id " + std::to_string(rid) + " is invalid.";
}

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  while (next_ == 0 || resources_.contains(next_)) ++next_;
  // After 4294967295 this wraps to 0, which the loop above skips, so 0 is never a valid id.
  const ResourceId rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId rid) const {
  std::lock_guard lock(mutex_);
  const auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

std::expected<void, std::string> ResourceTable::close(ResourceId rid) {
  // Declared outside the locked block because a resource's destructor may run here, and one that
  // used this table would deadlock on the mutex.
  std::shared_ptr<Resource> dropped;  // released after the lock
  {
    std::lock_guard lock(mutex_);
    const auto it = resources_.find(rid);
    if (it == resources_.end()) return std::unexpected(invalid_resource_text(rid));
    dropped = std::move(it->second);
    resources_.erase(it);
  }
  return {};
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return resources_.size();
}

}  // namespace kalvoren::bridge
