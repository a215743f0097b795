#pragma once
// Native objects handed to a window's page, by resource id. The lock is held for one insertion,
// lookup or removal, never while a resource is used.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kalvoren::bridge {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
};

std::string invalid_resource_text(ResourceId rid);  // "The resource id {rid} is invalid."

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);

  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> get(ResourceId rid) const {
    std::shared_ptr<Resource> found = find(rid);
    auto typed = std::dynamic_pointer_cast<T>(found);
    if (!typed) return std::unexpected(invalid_resource_text(rid));
    return typed;
  }

  // Removes the resource and hands it over, if it is a T; so only one caller ever gets it.
  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> take(ResourceId rid) {
    std::lock_guard lock(mutex_);
    const auto it = resources_.find(rid);
    auto typed = it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    if (!typed) return std::unexpected(invalid_resource_text(rid));
    resources_.erase(it);
    return typed;
  }

  // Removes the resource; it is dropped once nobody uses it any more.
  std::expected<void, std::string> close(ResourceId rid);

  std::size_t size() const;

 private:
  std::shared_ptr<Resource> find(ResourceId rid) const;

  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
  ResourceId next_ = 1;
};

}  // namespace kalvoren::bridge
