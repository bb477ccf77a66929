#pragma once
// Message templates with %-style named placeholders: "%(name)s",
// "%(msecs)03d", "%(created)f", "%%". Parsed once; an unknown key or a value
// of the wrong kind is reported when a record is formatted. A precision
// ("%(message).200s") cuts a text after the credentials the library holds
// are redacted from it (common::redacted_excerpt), so that no part of one is
// left at the cut.

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::logkit {

class PercentTemplate {
 public:
  // Throws common::ValueError "Invalid format '<text>' for '%' style" when the
  // text holds a malformed placeholder or no placeholder at all.
  explicit PercentTemplate(std::string text);

  const std::string& text() const noexcept { return text_; }
  bool uses_field(std::string_view key) const noexcept;

  // Looks a key up; nothing means the key is unknown (a common::KeyError).
  using Lookup = std::function<std::optional<boost::json::value>(std::string_view key)>;
  // Throws common::KeyError for an unknown key and common::TypeError for a
  // value that the conversion cannot take.
  std::string apply(const Lookup& lookup) const;

 private:
  struct Piece {
    std::string literal;  // when key is empty
    std::string key;
    std::string flags;
    std::optional<int> width;
    std::optional<int> precision;
    char conversion = 's';
  };
  std::string text_;
  std::vector<Piece> pieces_;
};

// The text form of a value: strings as they are, numbers as Python writes
// them, true/false/null as True/False/None, containers in Python's form.
std::string display_text(const boost::json::value& value);

}  // namespace tarn_agents::logkit
