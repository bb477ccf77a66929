#pragma once
// Reading ".env" files: KEY=VALUE lines, optionally prefixed "export ", with
// '#' comments, single-quoted values (taken literally), double-quoted values
// (backslash escapes, may span lines) and unquoted values (an inline " #"
// comment and trailing blanks are dropped). Lines that do not parse are
// skipped, as are keys without "=".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_agents {

// The path of ".env" in the working directory or the nearest parent that
// holds one as a regular file; empty when there is none.
std::string find_dotenv();

// The KEY/value pairs of a file's text, in order.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Sets the file's variables in the process environment; variables already
// set are replaced only with `override`. An empty or missing path loads
// nothing and returns false. A file that cannot be read or is not UTF-8 text
// is a common::RuntimeError.
bool load_dotenv(const std::string& path, bool override);

}  // namespace tarn_agents
