#pragma once
// The capturing groups of an ECMA-262 pattern, for the pattern given to ICU.
// ECMA-262 matches a backreference to a group that did not take part (not
// yet, or not in the alternative taken) as empty; ICU fails it. So each group
// a backreference names gets an empty group at its end, set only once the
// group has matched, and the reference becomes "the group's text, or nothing
// when the marker is unset": (?:\N|(?!\M)). The markers shift the numbers of
// the groups that open after them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::chat::detail {

class CaptureGroups {
 public:
  explicit CaptureGroups(std::string_view pattern);

  std::size_t count() const noexcept { return names_.size(); }
  // The number of the group named `name`.
  std::optional<std::size_t> number_of(std::string_view name) const;
  // Whether a marker goes before the `)` at `position` of the pattern.
  bool marker_before(std::size_t position) const;
  // ICU's text for a backreference to group `number` (1 to count()).
  std::string reference(std::size_t number) const;

 private:
  std::vector<std::string_view> names_;   // by number - 1; empty when unnamed
  std::vector<std::size_t> icu_numbers_;  // by number - 1
  std::vector<std::size_t> marker_numbers_;  // by number - 1; 0: none
  std::vector<std::size_t> markers_before_;  // positions of `)`, ascending
};

}  // namespace tarn_agents::chat::detail
