#pragma once
// Enumerations whose members carry a text value, as the connector platform's
// vocabulary uses them: a member is never equal to its text, members of two
// enumerations are never equal, a member is found from its text, and the
// members keep their declared order.
//
//   enum_value(Action::GITHUB)               -> "github"
//   enum_from_value<Action>("github")        -> Action::GITHUB
//   enum_from_value<Action>("GITHUB")        -> common::ValueError "'GITHUB' is not a valid Action"
//   for (const auto& m : EnumTraits<Action>::members) use(m.name, m.value);

#include "tarn_agents/platform/common/errors.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace tarn_agents {

template <class E>
struct EnumMember {
  E member;
  std::string_view name;
  std::string_view value;
};

// Specialised per enumeration: `type_name` and the ordered `members`.
template <class E>
struct EnumTraits;

template <class E>
constexpr const EnumMember<E>& enum_member(E member) {
  for (const auto& entry : EnumTraits<E>::members) {
    if (entry.member == member) return entry;
  }
  throw common::ValueError(std::string(EnumTraits<E>::type_name) + " has no such member");
}

template <class E>
constexpr std::string_view enum_value(E member) {
  return enum_member(member).value;
}

template <class E>
constexpr std::string_view enum_name(E member) {
  return enum_member(member).name;
}

template <class E>
E enum_from_value(std::string_view value) {
  for (const auto& entry : EnumTraits<E>::members) {
    if (entry.value == value) return entry.member;
  }
  throw common::ValueError("'" + std::string(value) + "' is not a valid " + std::string(EnumTraits<E>::type_name));
}

// An enumeration seen without its type: what a map from a key to "an
// enumeration type" holds.
struct EnumDescription {
  std::string_view type_name;
  struct Member {
    std::string_view name;
    std::string_view value;
  };
  std::span<const Member> members;

  // The value of the member called `name`; common::AttributeError when there
  // is none.
  std::string_view value_of(std::string_view name) const {
    for (const auto& member : members) {
      if (member.name == name) return member.value;
    }
    throw common::AttributeError("'" + std::string(type_name) + "' has no member '" + std::string(name) + "'");
  }
  // The name of the member whose value is `value`; common::ValueError when
  // there is none.
  std::string_view name_of_value(std::string_view value) const {
    for (const auto& member : members) {
      if (member.value == value) return member.name;
    }
    throw common::ValueError("'" + std::string(value) + "' is not a valid " + std::string(type_name));
  }
};

template <class E>
const EnumDescription& describe_enum() {
  static const auto members = [] {
    std::array<EnumDescription::Member, EnumTraits<E>::members.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = {EnumTraits<E>::members[i].name, EnumTraits<E>::members[i].value};
    }
    return out;
  }();
  static const EnumDescription description{EnumTraits<E>::type_name, members};
  return description;
}

}  // namespace tarn_agents
