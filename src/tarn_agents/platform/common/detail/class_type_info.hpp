#pragma once
// The Itanium C++ ABI's type_info classes of a class type, which say its
// direct bases: __si_class_type_info (one public non-virtual base at offset
// zero, __base_type) and __vmi_class_type_info (any other bases: __base_count
// entries of __base_info). g++ and clang on Linux, macOS and FreeBSD all
// follow that ABI; these are the runtime's own classes, found by their names.
//
// libstdc++'s <cxxabi.h> declares them. libc++abi's (Linux, macOS) and
// libcxxrt's (FreeBSD) do not, though their runtimes define them: there we
// declare them as the ABI does, with the members read here. Each class keeps
// its out-of-line destructor, so its typeid is the runtime's (dynamic_cast
// finds the runtime's objects), and default visibility, so that a build with
// hidden visibility still links against a shared runtime.

#include <cxxabi.h>

#include <typeinfo>

#if !defined(__GLIBCXX__)
namespace __cxxabiv1 {

class [[gnu::visibility("default")]] __class_type_info : public std::type_info {
 public:
  ~__class_type_info() override;
};

class [[gnu::visibility("default")]] __si_class_type_info : public __class_type_info {
 public:
  ~__si_class_type_info() override;
  const __class_type_info* __base_type;
};

struct __base_class_type_info {
  const __class_type_info* __base_type;
  long __offset_flags;
};

class [[gnu::visibility("default")]] __vmi_class_type_info : public __class_type_info {
 public:
  ~__vmi_class_type_info() override;
  unsigned int __flags;
  unsigned int __base_count;
  __base_class_type_info __base_info[1];  // __base_count entries
};

}  // namespace __cxxabiv1
#endif
