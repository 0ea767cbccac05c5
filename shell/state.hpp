#pragma once
// Managed state: one shared value per type, registered once, looked up by type from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "shell/fatal.hpp"

namespace plasketon_shell {

class StateStore {
 public:
  // Registers value for T. Returns false (and keeps the first) when T is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered T, or null.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // The registered T; asking for a type never registered is a programming error (fatal).
  template <class T>
  T& get() const {
    auto value = try_get<T>();
    if (!value) fatal("state requested before it was registered", typeid(T).name());
    return *value;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace plasketon_shell
