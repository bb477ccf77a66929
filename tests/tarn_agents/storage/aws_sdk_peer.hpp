#pragma once
// Runs tests/interop/s3_peer.mjs, the official AWS S3 client for JavaScript,
// and returns what it printed as JSON. `available()` is false, with the
// reason, when node or the npm packages (`npm ci` in tests/interop) are
// missing.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "interop/node_peer.hpp"

namespace tarn_agents::testing {

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

inline std::string aws_sdk_missing_reason() {
  const std::string dir = interop::source_dir() + "/tests/interop";
  const std::string probe = "cd " + shell_quote(dir) +
                            " && node -e \"import('@aws-sdk/client-s3').then(() => process.exit(0), () => "
                            "process.exit(1))\" >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    return "node with @aws-sdk/client-s3 is not available: run `npm ci` in tests/interop (scripts/setup.sh)";
  }
  return "";
}

inline boost::json::value run_s3_peer(const std::vector<std::string>& args) {
  std::string command = "node " + shell_quote(interop::source_dir() + "/tests/interop/s3_peer.mjs");
  for (const auto& arg : args) command += " " + shell_quote(arg);
  command += " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run node");
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("s3_peer.mjs failed: " + command);
  return boost::json::parse(out);
}

}  // namespace tarn_agents::testing
