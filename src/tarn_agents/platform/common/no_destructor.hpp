#pragma once
// A process-wide object that is never destroyed. The static objects of a
// process are destroyed by exit() (a return from main is one) while other
// threads may still run: a loop, a pool, a detached worker, a thread still
// checking tool arguments or logging. An object such a thread may use is
// kept in a NoDestructor, built on first use like any function-local
// static and left to the process:
//
//   PatternCache& cache() {
//     static common::NoDestructor<PatternCache> patterns;
//     return *patterns;
//   }
//
//   const std::map<std::string, std::string>& names() {
//     static const common::NoDestructor<std::map<std::string, std::string>> table({{"a", "b"}});
//     return *table;
//   }
//
// What it holds stays reachable from the static, so LeakSanitizer does not
// count it as a leak. Only objects that are never reset belong here; a
// constant table that no thread may read at exit, or one of trivially
// destructible things, needs none.

#include <new>
#include <type_traits>
#include <utility>

namespace tarn_agents::common {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  // A table written in braces: NoDestructor<std::map<K, V>> table({{k, v}, ...}).
  explicit NoDestructor(T&& value) { ::new (static_cast<void*>(storage_)) T(std::move(value)); }
  explicit NoDestructor(const T& value) { ::new (static_cast<void*>(storage_)) T(value); }
  // Never runs T's destructor.
  ~NoDestructor() = default;
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() noexcept { return *get(); }
  const T& operator*() const noexcept { return *get(); }
  T* operator->() noexcept { return get(); }
  const T* operator->() const noexcept { return get(); }
  T* get() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const noexcept { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tarn_agents::common
