#pragma once
// Published<T>: a value many threads read and few change, read without a
// lock. The value is an immutable copy; a change builds a new copy aside and
// publishes it in one compare-and-swap (read_section.hpp frees the replaced
// one once no reader can still hold it). Concurrent changes are never lost:
// each is built again on the copy that beat it. A forked child finds the
// copy published last, whole, whatever another thread was doing.
//
//   Published<std::vector<int>> numbers;
//   {
//     const ReadSection reading;
//     for (int n : numbers.read(reading)) ...
//   }
//   numbers.change([](const std::vector<int>& now) -> std::optional<std::vector<int>> {
//     auto next = now;
//     next.push_back(1);
//     return next;  // or std::nullopt: nothing to change
//   });

#include "tarn_agents/platform/common/read_section.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace tarn_agents::common {

template <class T>
class Published {
 public:
  Published() : current_(new T()) {}
  explicit Published(T initial) : current_(new T(std::move(initial))) {}
  // Only when no reader is left (an object's last owner lets go of it).
  ~Published() { delete current_.load(std::memory_order_relaxed); }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // Valid until `section` ends.
  const T& read(const ReadSection& section) const noexcept {
    (void)section;
    return *current_.load(std::memory_order_seq_cst);
  }

  // `next(now)` gives the new value, or std::nullopt to leave it; it may run
  // more than once, on the value another change published meanwhile.
  // Returns whether a value was published.
  template <class Next>
  bool change(Next&& next) {
    const T* replaced = nullptr;
    {
      const ReadSection reading;  // keeps `now` whole while it is copied
      const T* now = current_.load(std::memory_order_seq_cst);
      for (;;) {
        std::optional<T> built = next(*now);
        if (!built) return false;
        auto copy = std::make_unique<const T>(std::move(*built));
        if (current_.compare_exchange_strong(now, copy.get(), std::memory_order_seq_cst)) {
          copy.release();
          replaced = now;
          break;
        }
      }
    }
    retire_one(replaced);
    return true;
  }

  // Publishes `value` whatever was there.
  void replace(T value) {
    auto copy = std::make_unique<const T>(std::move(value));
    retire_one(current_.exchange(copy.release(), std::memory_order_seq_cst));
  }

 private:
  static void retire_one(const T* replaced) {
    retire(replaced, [](const void* old) { delete static_cast<const T*>(old); });
  }

  std::atomic<const T*> current_;
};

}  // namespace tarn_agents::common
