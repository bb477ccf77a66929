#pragma once
// Mem0Memory: a graph agent's long-term memory on the mem0 service. Before a
// run the agent searches it for memories relevant to the query and puts the
// block format_hits renders in front of the query; after the run it saves the
// exchange, from which the service derives what it keeps. Memories are
// scoped by user id alone.
//
// Construction reads MEM0_API_KEY (required) and MEM0_BASE_URL (optional,
// replaces the service's host) from the environment each time, and makes the
// service client: the hosted MemoryClient first, a Memory configured for the
// hosted store as the fallback. Searching and saving are best effort: they
// never raise; a failure is logged at debug level and a failed search finds
// nothing. Every call to the service blocks.

#include "tarn_agents/memory/base.hpp"
#include "tarn_agents/platform/mem0/client.hpp"
#include "tarn_agents/platform/mem0/configs.hpp"

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

struct Mem0MemoryOptions {
  std::optional<std::string> namespace_;  // kept, never sent to the service
  int limit = MemoryDefaults::RETRIEVAL_LIMIT;  // memories a search asks for by default
  int max_chars = MemoryDefaults::MAX_CHARS;    // longest text sent, in code points
};

// How the adapter makes its service client. Replaceable so that a test can
// make either attempt fail.
struct Mem0ClientMakers {
  std::function<std::shared_ptr<mem0::Client>(const std::string& api_key, const std::optional<std::string>& base_url)>
      memory_client;
  std::function<std::shared_ptr<mem0::Client>(const mem0::MemoryConfig& config)> memory;

  // The hosted MemoryClient and the configured Memory.
  static Mem0ClientMakers defaults();
};

class Mem0Memory : public BaseMemory {
 public:
  // common::ValueError when MEM0_API_KEY is unset or blank (nothing is made
  // then) or when limit or max_chars is negative; common::RuntimeError when
  // neither attempt makes a client.
  explicit Mem0Memory(Mem0MemoryOptions options = {}, const Mem0ClientMakers& makers = Mem0ClientMakers::defaults());

  // The factory's form: keyword arguments "namespace" (text or null),
  // "limit" and "max_chars" (integers, or what reads as one). Any other
  // keyword is a common::TypeError, raised before anything is read.
  static std::shared_ptr<Mem0Memory> from_kwargs(const boost::json::object& kwargs,
                                                 const Mem0ClientMakers& makers = Mem0ClientMakers::defaults());

  // common::ValueError when MEM0_API_KEY is unset or blank.
  static void validate_env();

  // Always empty: nothing saved is read back.
  std::vector<ChatMessage> get_messages() override { return {}; }
  // Sends one message, its content cut to max_chars, under the user id
  // "default". Best effort.
  void add_message(const ChatMessage& message) override;
  // Always common::NotImplementedError: the service's own deletion is the way.
  void clear() override;

  bool offers(std::string_view method) const override;
  // The service's hits for `query` in the scope of `user_id`, in its order,
  // at most `limit` (this memory's limit when none) as the service applies
  // it. An empty list on any failure.
  boost::json::array search(const std::string& query, const std::string& user_id,
                            std::optional<int> limit = std::nullopt) override;
  // Saves the user's text and the answer, each cut to max_chars. Best effort.
  void save_interaction(const std::string& user_text, const std::string& ai_text,
                        const std::string& user_id) override;
  // The first `max_items` hits as "<RELEVANT_MEMORY>\n- text\n...\n</RELEVANT_MEMORY>\n\n",
  // each hit's text its first non-empty "memory", "text" or "content" entry,
  // else the text form of the whole hit. Empty for no hits.
  std::string format_hits(const boost::json::array& hits, int max_items = MemoryDefaults::MAX_ITEMS) override;

  const std::optional<std::string>& namespace_name() const noexcept { return namespace_; }
  int limit() const noexcept { return limit_; }
  int max_chars() const noexcept { return max_chars_; }

 private:
  // The constructor's arguments as the keyword form receives them; they are
  // converted only once the client is made.
  struct Settings;
  struct FromSettings {};
  static Settings settings_from(const boost::json::object& kwargs);
  Mem0Memory(FromSettings, const Settings& settings, const Mem0ClientMakers& makers);

  std::shared_ptr<mem0::Client> client_;
  std::optional<std::string> namespace_;
  int limit_ = MemoryDefaults::RETRIEVAL_LIMIT;
  int max_chars_ = MemoryDefaults::MAX_CHARS;
};

}  // namespace tarn_agents
