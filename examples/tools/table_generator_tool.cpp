#include "examples/tools/table_generator_tool.hpp"

#include "examples/tools/py_text.hpp"
#include "examples/tools/shared_random.hpp"

#include "tarn_agents/artifacts/mime_type.hpp"
#include "tarn_agents/utils/artifact_helpers.hpp"

#include <boost/json/parse.hpp>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;

namespace tarn_agents::examples::table_generator_tool {

namespace json = boost::json;

namespace {

const std::vector<std::string> DEFAULT_COLUMNS{"Name", "Age", "City"};
const std::vector<std::string> NAMES{"Alice", "Bob", "Charlie", "Diana", "Eve", "Frank", "Grace", "Henry"};
const std::vector<std::string> CITIES{"New York", "London", "Tokyo", "Paris", "Sydney", "Berlin", "Toronto", "Mumbai"};
const std::vector<std::string> MAIL_DOMAINS{"example.com", "example.org", "example.net", "mail.example.com"};

std::string cell_for(const std::string& column, std::int64_t row_index) {
  const std::string name = py_lower(column);
  auto has = [&](const char* keyword) { return name.find(keyword) != std::string::npos; };
  const std::string row_number = std::to_string(row_index + 1);
  if (has("name")) return shared_random::choice(NAMES);
  if (has("age")) return std::to_string(shared_random::randint(20, 65));
  if (has("city")) return shared_random::choice(CITIES);
  if (has("email")) return "user" + row_number + "@" + shared_random::choice(MAIL_DOMAINS);
  if (has("score") || has("rating")) return std::to_string(shared_random::randint(1, 100));
  return "Value" + row_number;
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string markdown_line(const std::vector<std::string>& cells) { return "| " + joined(cells, " | ") + " |"; }

std::string csv_field(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_record(const std::vector<std::string>& fields) {
  // A record of one empty field would read back as an empty line.
  if (fields.size() == 1 && fields.front().empty()) return "\"\"\r\n";
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csv_field(fields[i]);
  }
  return line + "\r\n";
}

}  // namespace

const json::object& TableGeneratorInput() {
  static const json::object schema = json::parse(R"json({
      "description": "Input schema for table generator tool.",
      "properties": {
        "rows": {"default": 5, "description": "Number of rows to generate", "maximum": 100, "minimum": 1,
                 "title": "Rows", "type": "integer"},
        "columns": {"default": ["Name", "Age", "City"], "description": "Column names for the table",
                    "items": {"type": "string"}, "title": "Columns", "type": "array"},
        "table_name": {"default": "sample_data", "description": "Name for the generated table",
                       "title": "Table Name", "type": "string"}},
      "title": "TableGeneratorInput", "type": "object"})json")
                                         .as_object();
  return schema;
}

std::vector<Row> generate_sample_data(std::int64_t rows, const std::vector<std::string>& columns) {
  std::vector<Row> data;
  for (std::int64_t i = 0; i < rows; ++i) {
    Row row;
    for (const auto& column : columns) row.push_back(cell_for(column, i));
    data.push_back(std::move(row));
  }
  return data;
}

std::string create_markdown_table(const std::vector<Row>& data, const std::vector<std::string>& columns) {
  if (data.empty()) return "| No data |\n|---------|";
  std::vector<std::string> lines{markdown_line(columns),
                                 markdown_line(std::vector<std::string>(columns.size(), "---"))};
  for (const auto& row : data) lines.push_back(markdown_line(row));
  return joined(lines, "\n");
}

std::string create_csv_data(const std::vector<Row>& data, const std::vector<std::string>& columns) {
  std::string csv = csv_record(columns);
  for (const auto& row : data) csv += csv_record(row);
  return csv;
}

json::object generate_table(std::int64_t rows, const std::optional<std::vector<std::string>>& columns,
                            const std::string& table_name) {
  const std::vector<std::string>& names = columns ? *columns : DEFAULT_COLUMNS;
  const auto data = generate_sample_data(rows, names);
  const std::string markdown = create_markdown_table(data, names);
  std::string csv = create_csv_data(data, names);
  const std::string count = std::to_string(rows);
  return create_artifact_response(
      "I have generated a " + count + "-row table with columns: " + joined(names, ", ") + ".\n\n" + markdown,
      ArtifactBytes{std::move(csv)}, table_name + ".csv",
      "Generated table with " + count + " rows and " + std::to_string(names.size()) + " columns",
      std::string(to_string(MimeType::TEXT_CSV)));
}

TableGeneratorTool::TableGeneratorTool()
    : chat::BaseTool("table_generator", "Generate sample data tables with specified columns and rows",
                     TableGeneratorInput()) {}

aio::awaitable<chat::ToolOutput> TableGeneratorTool::arun(json::object args, const chat::RunConfig&) {
  std::int64_t rows = 5;
  if (const auto* v = args.if_contains("rows"); v && v->is_int64()) rows = v->get_int64();
  std::optional<std::vector<std::string>> columns;
  if (const auto* v = args.if_contains("columns"); v && v->is_array()) {
    columns.emplace();
    for (const auto& item : v->get_array()) columns->emplace_back(item.is_string() ? std::string(item.get_string()) : "");
  }
  std::string table_name = "sample_data";
  if (const auto* v = args.if_contains("table_name"); v && v->is_string()) table_name = v->get_string();
  chat::ToolOutput output = json::value(generate_table(rows, columns, table_name));
  co_return output;
}

}  // namespace tarn_agents::examples::table_generator_tool
