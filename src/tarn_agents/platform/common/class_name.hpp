#pragma once
// The bare name of an object's own class (its most-derived class, without
// namespaces), as messages and class-name look-ups use it: an application's
// subclass is seen under its own name, never under a base's.

#include <string>
#include <typeinfo>
#include <vector>

namespace tarn_agents::common {

// "ns::Outer::Name<ns::T>" -> "Name<ns::T>".
std::string bare_class_name(const std::type_info& type);

// The class name of `object`'s dynamic type (for a polymorphic class).
template <class T>
std::string class_name_of(const T& object) {
  return bare_class_name(typeid(object));
}

// The bare names of `object`'s dynamic type and of its base classes, nearest
// first (depth first, left to right, each name once), as Python's method
// resolution order gives them for single inheritance.
std::vector<std::string> class_ancestry(const std::type_info& type);

template <class T>
std::vector<std::string> class_ancestry_of(const T& object) {
  return class_ancestry(typeid(object));
}

}  // namespace tarn_agents::common
