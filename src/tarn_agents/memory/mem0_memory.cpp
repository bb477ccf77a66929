#include "tarn_agents/memory/mem0_memory.hpp"

#include "tarn_agents/memory/detail/int_argument.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/mem0/memory.hpp"
#include "tarn_agents/platform/mem0/memory_client.hpp"

#include <cstdlib>

namespace tarn_agents {

namespace json = boost::json;

namespace {

logkit::Logger& mem0_logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.memory.mem0_memory");
  return instance;
}

// Hits previewed in the search log line.
constexpr std::size_t SEARCH_PREVIEW_HITS = 3;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool key_missing(const std::optional<std::string>& key) { return !key || common::is_blank(*key); }

std::string validated_api_key() {
  auto key = environment("MEM0_API_KEY");
  if (key_missing(key)) {
    throw common::ValueError(
        "MEM0_API_KEY is required for Mem0 cloud. Set it in the environment before initializing Mem0Memory.");
  }
  return *key;
}

std::shared_ptr<mem0::Client> create_mem0_client(const std::string& api_key, const Mem0ClientMakers& makers) {
  auto base_url = environment("MEM0_BASE_URL");
  if (base_url && base_url->empty()) base_url.reset();
  try {
    if (!makers.memory_client) throw common::RuntimeError("no MemoryClient maker");
    auto client = makers.memory_client(api_key, base_url);
    if (!client) throw common::RuntimeError("the MemoryClient maker made no client");
    mem0_logger().info("Mem0Memory: Initialized MemoryClient (cloud) with api_key=***");
    return client;
  } catch (const std::exception& e) {
    mem0_logger().debug(std::string("Failed to initialize MemoryClient: ") + e.what());
  }
  try {
    json::object store{{"api_key", api_key}};
    if (base_url) store["base_url"] = *base_url;
    mem0::MemoryConfig config{.vector_store = {.provider = "mem0", .config = std::move(store)}};
    if (!makers.memory) throw common::RuntimeError("no Memory maker");
    auto client = makers.memory(config);
    if (!client) throw common::RuntimeError("the Memory maker made no client");
    mem0_logger().info("Mem0Memory: Initialized Memory (cloud) with api_key=***");
    return client;
  } catch (const std::exception& e) {
    mem0_logger().debug(std::string("Failed to initialize Memory with cloud config: ") + e.what());
  }
  throw common::RuntimeError(
      "Failed to initialize Mem0 cloud client. Ensure 'mem0ai' SDK supports cloud configuration with api_key.");
}

int non_negative(int value, std::string_view name) {
  if (value < 0) {
    throw common::ValueError("Mem0Memory: " + std::string(name) + " must not be negative, got " +
                             std::to_string(value));
  }
  return value;
}

std::string cut(const std::string& text, int max_chars) {
  return common::utf8_cut(text, static_cast<std::size_t>(max_chars));
}

std::string log_preview(const std::string& text) {
  const auto length = static_cast<std::size_t>(MemoryDefaults::LOG_PREVIEW_LENGTH);
  if (common::utf8_length(text) <= length) return text;
  return common::utf8_cut(text, length) + "...";
}

json::object message_record(std::string_view role, const std::string& content) {
  return json::object{{"role", role}, {"content", content}};
}

// The hits of a search answer: the "results" list of a record, or a list.
std::optional<json::array> hits_of(const json::value& answer) {
  if (const auto* record = answer.if_object()) {
    const json::value* results = record->if_contains("results");
    if (results && results->is_array()) return results->get_array();
    return std::nullopt;
  }
  if (const auto* list = answer.if_array()) return *list;
  return std::nullopt;
}

// What the search log line shows of a hit: its "memory" entry, else its
// "text" entry, else the whole hit's text form. A hit that is not a record
// is refused, which fails the search.
json::value search_preview(const json::value& hit, std::size_t index) {
  const auto* record = hit.if_object();
  if (!record) {
    throw common::TypeError("hit " + std::to_string(index) + " is a " + common::py_type_name(hit) +
                            ", not a record");
  }
  if (const auto* memory = record->if_contains("memory")) return *memory;
  if (const auto* text = record->if_contains("text")) return *text;
  return json::value(common::py_str(hit));
}

// The text a hit shows in the memory block.
std::string hit_text(const json::value& hit) {
  if (const auto* record = hit.if_object()) {
    for (std::string_view key : {"memory", "text", "content"}) {
      const json::value* entry = record->if_contains(key);
      if (entry && common::is_truthy(*entry)) return common::py_str(*entry);
    }
  }
  return common::py_str(hit);
}

std::string trimmed(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

struct Mem0Memory::Settings {
  json::value namespace_;
  json::value limit;
  json::value max_chars;
};

Mem0ClientMakers Mem0ClientMakers::defaults() {
  return Mem0ClientMakers{
      .memory_client =
          [](const std::string& api_key, const std::optional<std::string>& base_url) -> std::shared_ptr<mem0::Client> {
        return std::make_shared<mem0::MemoryClient>(mem0::MemoryClientOptions{.api_key = api_key, .host = base_url});
      },
      .memory = [](const mem0::MemoryConfig& config) -> std::shared_ptr<mem0::Client> {
        return std::make_shared<mem0::Memory>(config);
      }};
}

Mem0Memory::Mem0Memory(Mem0MemoryOptions options, const Mem0ClientMakers& makers)
    : Mem0Memory(FromSettings{},
                 Settings{options.namespace_ ? json::value(*options.namespace_) : json::value(nullptr),
                          json::value(options.limit), json::value(options.max_chars)},
                 makers) {}

std::shared_ptr<Mem0Memory> Mem0Memory::from_kwargs(const json::object& kwargs, const Mem0ClientMakers& makers) {
  // Not make_shared: the constructor is private.
  return std::shared_ptr<Mem0Memory>(new Mem0Memory(FromSettings{}, settings_from(kwargs), makers));
}

Mem0Memory::Settings Mem0Memory::settings_from(const json::object& kwargs) {
  Settings settings{nullptr, MemoryDefaults::RETRIEVAL_LIMIT, MemoryDefaults::MAX_CHARS};
  for (const auto& [key, value] : kwargs) {
    if (key == "namespace") {
      settings.namespace_ = value;
    } else if (key == "limit") {
      settings.limit = value;
    } else if (key == "max_chars") {
      settings.max_chars = value;
    } else {
      throw common::TypeError("Mem0Memory got an unexpected keyword argument '" + std::string(key) + "'");
    }
  }
  return settings;
}

Mem0Memory::Mem0Memory(FromSettings, const Settings& settings, const Mem0ClientMakers& makers) {
  const std::string api_key = validated_api_key();
  client_ = create_mem0_client(api_key, makers);
  if (settings.namespace_.is_string()) {
    namespace_ = std::string(settings.namespace_.get_string());
  } else if (!settings.namespace_.is_null()) {
    throw common::TypeError("Mem0Memory: namespace must be a text, got " + common::py_type_name(settings.namespace_));
  }
  limit_ = non_negative(memory_detail::int_argument(settings.limit, "limit"), "limit");
  max_chars_ = non_negative(memory_detail::int_argument(settings.max_chars, "max_chars"), "max_chars");
}

void Mem0Memory::validate_env() {
  if (key_missing(environment("MEM0_API_KEY"))) {
    throw common::ValueError("MEM0_API_KEY is required but not set. Add it to your .env file and environment.");
  }
}

void Mem0Memory::add_message(const ChatMessage& message) {
  try {
    json::array messages{message_record(message.role, cut(message.content, max_chars_))};
    client_->add(messages, std::string(MemoryDefaults::DEFAULT_USER_ID));
  } catch (const std::exception& e) {
    mem0_logger().debug(std::string("Mem0Memory.add_message ignored error: ") + e.what());
  }
}

void Mem0Memory::clear() {
  throw common::NotImplementedError(
      "clear() is not implemented for Mem0Memory. Use mem0's native delete methods if memory clearing is needed.");
}

bool Mem0Memory::offers(std::string_view method) const {
  return method == MemoryMethod::SEARCH || method == MemoryMethod::SAVE_INTERACTION ||
         method == MemoryMethod::FORMAT_HITS;
}

json::array Mem0Memory::search(const std::string& query, const std::string& user_id, std::optional<int> limit) {
  try {
    const int effective = limit.value_or(limit_);
    mem0_logger().info("Mem0Memory: Searching memories for user_id='" + user_id + "' with query='" + query +
                       "' (limit=" + std::to_string(effective) + ")");
    std::optional<json::array> hits = hits_of(client_->search(query, user_id, effective));
    if (!hits) {
      mem0_logger().info("Mem0Memory: No memories retrieved for user_id='" + user_id + "'");
      return {};
    }
    json::array previews;
    for (std::size_t i = 0; i < hits->size() && i < SEARCH_PREVIEW_HITS; ++i) {
      previews.push_back(search_preview((*hits)[i], i));
    }
    mem0_logger().info("Mem0Memory: Retrieved " + std::to_string(hits->size()) + " memories for user_id='" + user_id +
                       "': " + common::py_repr(previews));
    return std::move(*hits);
  } catch (const std::exception& e) {
    mem0_logger().debug(std::string("Mem0Memory.search ignored error: ") + e.what());
    return {};
  }
}

void Mem0Memory::save_interaction(const std::string& user_text, const std::string& ai_text,
                                  const std::string& user_id) {
  try {
    json::array messages{message_record("user", cut(user_text, max_chars_)),
                         message_record("assistant", cut(ai_text, max_chars_))};
    mem0_logger().info("Mem0Memory: Saving interaction for user_id='" + user_id + "' - User: '" +
                       log_preview(user_text) + "' AI: '" + log_preview(ai_text) + "'");
    mem0_logger().debug("Mem0Memory: Full interaction for user_id='" + user_id + "' - User: '" + user_text + "' AI: '" +
                        ai_text + "'");
    client_->add(messages, user_id);
    mem0_logger().info("Mem0Memory: Successfully saved interaction for user_id='" + user_id + "'");
  } catch (const std::exception& e) {
    mem0_logger().debug(std::string("Mem0Memory.save_interaction ignored error: ") + e.what());
  }
}

std::string Mem0Memory::format_hits(const json::array& hits, int max_items) {
  const std::size_t count = std::min(hits.size(), static_cast<std::size_t>(std::max(max_items, 0)));
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) lines += '\n';
    lines += "- " + hit_text(hits[i]);
  }
  if (count == 0) {
    mem0_logger().info("Mem0Memory: No memories to format for prompt");
    return "";
  }
  std::string block = std::string(MemoryDefaults::MEMORY_TAG_OPEN) + "\n" + lines + "\n" +
                      std::string(MemoryDefaults::MEMORY_TAG_CLOSE) + "\n\n";
  mem0_logger().info("Mem0Memory: Formatted " + std::to_string(count) + " memories for prompt: " + trimmed(block));
  return block;
}

}  // namespace tarn_agents
