#pragma once
// What every fuzz target checks beyond "no crash": a broken property aborts,
// which libFuzzer reports with the input.

#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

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

}  // namespace fuzz
