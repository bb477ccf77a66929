/*
 * Wraps a base instruction and a summary of stored tool outputs in text that tells the model how
 * to cite an output instead of copying it. The text is first assembled with a uniform indent, then
 * passed through dedent, which splits it into lines, finds their shared leading whitespace and
 * joins them again without it.
 */
#include "tarn_agents/agent/react/detail/tool_output_instruction.hpp"

#include <optional>
#include <vector>

namespace tarn_agents {

namespace {

constexpr std::string_view INDENT = "        ";

// N newlines give N+1 entries, so "a\n" yields "a" and "", and empty text yields one empty line;
// dedent relies on this to restore the same newlines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string dedent(std::string_view text) {
  std::vector<std::string> lines = split_lines(text);
  std::optional<std::string> margin;
  for (auto& line : lines) {
    std::size_t indent = 0;
    while (indent < line.size() && is_blank(line[indent])) ++indent;
    // Whitespace-only lines are emptied and have no say in the margin; otherwise one empty line
    // would reduce it to nothing.
    if (indent == line.size()) {
      line.clear();
      continue;
    }
    std::string_view own(line.data(), indent);
    if (!margin) {
      margin = std::string(own);
      continue;
    }
    std::size_t common = 0;
    while (common < margin->size() && common < own.size() && (*margin)[common] == own[common]) ++common;
    // The margin only shrinks, and characters must match exactly: four spaces followed by a line
    // indented with two spaces and a tab leave two spaces.
    margin->resize(common);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (margin && line.starts_with(*margin)) line.remove_prefix(margin->size());
    out.append(line);
    if (i + 1 < lines.size()) out.push_back('\n');
  }
  return out;
}

std::string tool_output_reference_instruction(std::string_view base_instruction, std::string_view outputs_summary) {
  std::string text;
  // Only the first line of multi-line content gets INDENT, so a later line starting at column zero
  // empties the margin and the other lines keep their eight spaces.
  auto line = [&text](std::string_view content) {
    if (!content.empty()) {
      text.append(INDENT);
      text.append(content);
    }
    text.push_back('\n');
  };
  line("");
  line(base_instruction);
  line("");
  line("<TOOL_OUTPUT_REFERENCES>");
  line("");
  line("# Goal");
  line("- Use the most relevant stored tool output via \"$tool_output.<call_id>\" to avoid copying large data.");
  line("");
  line("# Usage");
  line("- Syntax: \"$tool_output.<call_id>\" in any tool argument; returns the full stored output.");
  line("- IDs: Use only those listed below; do not invent or modify.");
  line("- Selection: Pick the most relevant (usually most recent).");
  line("- Don\u2019ts: Don\u2019t paste raw output or expand references.");
  line("- Errors: Invalid/missing IDs fail\u2014ask for the correct call_id or run the prerequisite tool.");
  line("");
  line("# Example");
  line("- tool_name.run(tool_argument=\"$tool_output.abc123\")");
  line("");
  line("# User Output Schema");
  line("- \"reference\": \"$tool_output.<call_id>\", \"tool\": \"<tool_name>\", \"agent\": \"<agent_name>\", "
       "\"data_preview\": \"<truncated preview>\"");
  line("");
  line("Available Outputs");
  line(outputs_summary);
  line("</TOOL_OUTPUT_REFERENCES>");
  // This last whitespace-only line is emptied by dedent, so the result ends with a newline after
  // the closing tag.
  text.append(INDENT);
  return dedent(text);
}

}  // namespace tarn_agents
