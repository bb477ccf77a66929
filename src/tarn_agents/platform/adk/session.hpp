#pragma once
// Sessions kept in memory: each holds the events of a conversation. A
// session is named by its application, its user and its id together, so
// one id used by two users names two separate conversations.

#include "tarn_agents/platform/adk/event.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tarn_agents::adk {

struct Session {
  std::string id;
  std::string app_name;
  std::string user_id;
  std::vector<Event> events;
};

class InMemorySessionService {
 public:
  // Creates the session, or keeps the one that exists under these names (its
  // events stay, so a conversation goes on). An empty id gets a new one.
  Session create_session(std::string app_name, std::string user_id, std::string session_id = {});
  std::optional<Session> get_session(const std::string& app_name, const std::string& user_id,
                                     const std::string& session_id) const;
  // Adds an event to the session; KeyError when the session does not exist.
  void append_event(const std::string& app_name, const std::string& user_id, const std::string& session_id,
                    Event event);
  std::size_t session_count() const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, Session> sessions_;
};

}  // namespace tarn_agents::adk
