#pragma once
// An ordered list of HTTP header fields. Names keep the case they were given
// in; lookups ignore case. Repeated fields are kept as separate entries.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_agents::net {

// True when two header names are equal ignoring ASCII case.
bool iequals(std::string_view a, std::string_view b) noexcept;

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  // Appends a field (keeps any earlier field of the same name).
  void add(std::string name, std::string value);
  // Replaces every field of that name by one field (appended when absent).
  void set(std::string name, std::string value);
  // Removes every field of that name; returns how many were removed.
  std::size_t erase(std::string_view name);

  // The first value of the field, or nothing.
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  // Sets every field of `other` here, replacing fields of the same name.
  void update(const Headers& other);

  // Room for `count` fields without growing.
  void reserve(std::size_t count) { fields_.reserve(count); }

  std::size_t size() const noexcept { return fields_.size(); }
  bool empty() const noexcept { return fields_.empty(); }
  auto begin() const noexcept { return fields_.begin(); }
  auto end() const noexcept { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// Whether the Content-Type's media type (before any parameters, ignoring
// ASCII case) contains `type`, e.g. "text/event-stream".
bool has_media_type(const Headers& headers, std::string_view type);

// The standard reason phrase of a status code ("Not Found"), empty if unknown.
std::string_view reason_phrase(int status) noexcept;

}  // namespace tarn_agents::net
