#include "tarn_agents/platform/mcp/http_messages.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"

namespace json = boost::json;

namespace tarn_agents::mcp {

json::value parse_message(std::string_view text, const std::string& where) {
  boost::system::error_code ec;
  json::value value = common::parse_json(text, ec);
  if (ec) throw McpError(common::redact_secrets(where + " sent a message that is not JSON: '" + excerpt(text) + "'"));
  return value;
}

aio::awaitable<void> raise_http_failure(net::StreamResponse response, std::string where) {
  std::string body;
  try {
    auto chunks = response.body();
    while (body.size() < 2048) {
      std::optional<std::string> chunk = co_await chunks.next();
      if (!chunk) break;
      body += *chunk;
    }
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
  std::string text = where + " answered HTTP " + std::to_string(response.status) + " " +
                     std::string(net::reason_phrase(response.status));
  if (!body.empty()) text += ": " + excerpt(body);
  throw common::ConnectionError(common::redact_secrets(text));
}

}  // namespace tarn_agents::mcp
