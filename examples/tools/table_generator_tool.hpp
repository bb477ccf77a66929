#pragma once
// TableGeneratorTool ("table_generator"): an invented table, as a markdown
// preview for the model and as an RFC 4180 CSV file ("text/csv") for the
// user, in one artifact response. Cells are filled by the column's name:
// names, ages, cities, e-mail addresses, scores, else "Value{row}".

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::examples::table_generator_tool {

using Row = std::vector<std::string>;

// The argument schema: `rows` (1 to 100, default 5), `columns` (texts,
// default Name, Age, City), `table_name` (default "sample_data").
const boost::json::object& TableGeneratorInput();

std::vector<Row> generate_sample_data(std::int64_t rows, const std::vector<std::string>& columns);
// "| a | b |" lines: header, "---" separator, one line per row; the fixed
// "| No data |\n|---------|" for no rows.
std::string create_markdown_table(const std::vector<Row>& data, const std::vector<std::string>& columns);
// RFC 4180: the header record, then the rows, every record ended by CR LF;
// a field is quoted only when it holds a comma, a quote, CR or LF.
std::string create_csv_data(const std::vector<Row>& data, const std::vector<std::string>& columns);

// The artifact response; no columns given means Name, Age, City.
boost::json::object generate_table(std::int64_t rows = 5,
                                   const std::optional<std::vector<std::string>>& columns = std::nullopt,
                                   const std::string& table_name = "sample_data");

class TableGeneratorTool : public chat::BaseTool {
 public:
  TableGeneratorTool();
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;
};

}  // namespace tarn_agents::examples::table_generator_tool
