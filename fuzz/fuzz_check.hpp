#pragma once
// What every fuzz target checks beyond "no crash": a broken property aborts,
// which libFuzzer reports with the input.

#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json/serialize.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// What the library writes is always JSON that reads back.
inline std::string written(const boost::json::value& value) {
  std::string text = tarn_agents::common::json_text(value);
  boost::system::error_code ec;
  tarn_agents::common::parse_json(text, ec);
  if (ec) broken("the writer wrote JSON that does not read back", text);
  return text;
}

// Every finite double in `value`, written by Boost.JSON's writer (which is
// exact) and read again, is the same double bit for bit.
inline void doubles_read_back(const boost::json::value& value) {
  if (const auto* items = value.if_array()) {
    for (const auto& item : *items) doubles_read_back(item);
  } else if (const auto* members = value.if_object()) {
    for (const auto& member : *members) doubles_read_back(member.value());
  } else if (value.is_double() && std::isfinite(value.get_double())) {
    const std::string text = boost::json::serialize(value);
    const boost::json::value again = tarn_agents::common::parse_json(text);
    if (!again.is_double() ||
        std::bit_cast<std::uint64_t>(again.get_double()) != std::bit_cast<std::uint64_t>(value.get_double()))
      broken("a double does not read back as it was written", text + " -> " + boost::json::serialize(again));
  }
}

}  // namespace fuzz
