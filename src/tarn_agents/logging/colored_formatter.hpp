#pragma once
// The coloured text format: the record formatted through a %-template and a
// date format (local time), with the message wrapped in the level's colour
// code and the reset code.

#include "tarn_agents/platform/logging/formatter.hpp"

namespace tarn_agents {

class ColoredFormatter : public logkit::Formatter {
 public:
  using logkit::Formatter::Formatter;

  // Colours a copy of the record, so the record other handlers see keeps its
  // own message and two coloured handlers do not nest their codes.
  std::string format(logkit::LogRecord& record) const override;
};

}  // namespace tarn_agents
