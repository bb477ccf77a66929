#pragma once
// Large tables read at random (a million held records and more) pay a
// translation miss on nearly every access with 4 KiB pages; backed by 2 MiB
// pages the same tables need a few hundred translations. Where the system
// grants huge pages on request only, these ask for them; elsewhere they are
// plain allocations.

#include <cstddef>
#include <memory>

namespace tarn_agents::common {

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages. Advisory: does nothing for small ranges or where the
// request is not supported, and never fails.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

// The standard allocator, advising huge pages for every allocation large
// enough to hold some.
template <class T>
class HugePageAllocator {
 public:
  using value_type = T;

  HugePageAllocator() noexcept = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    T* data = std::allocator<T>{}.allocate(count);
    advise_huge_pages(data, count * sizeof(T));
    return data;
  }
  void deallocate(T* data, std::size_t count) noexcept { std::allocator<T>{}.deallocate(data, count); }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace tarn_agents::common
