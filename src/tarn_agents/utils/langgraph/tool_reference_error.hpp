#pragma once
// The error of a tool-output reference that is malformed or names nothing
// stored.

#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

class ToolReferenceError : public common::Error {
 public:
  // `what()` is the text form: the message, then "Reference: ...",
  // "Call ID: ..." and "Details: ..." for the parts that are given and not
  // empty, joined with " | ".
  explicit ToolReferenceError(std::string message, std::optional<std::string> reference = std::nullopt,
                              std::optional<std::string> call_id = std::nullopt, boost::json::object details = {});

  const char* kind() const noexcept override { return "ToolReferenceError"; }
  const std::string& message() const noexcept { return message_; }
  const std::optional<std::string>& reference() const noexcept { return reference_; }
  const std::optional<std::string>& call_id() const noexcept { return call_id_; }
  const boost::json::object& details() const noexcept { return details_; }

 private:
  std::string message_;
  std::optional<std::string> reference_;
  std::optional<std::string> call_id_;
  boost::json::object details_;
};

}  // namespace tarn_agents
