#include "tarn_agents/platform/adk/session.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"

namespace tarn_agents::adk {

Session InMemorySessionService::create_session(std::string app_name, std::string user_id, std::string session_id) {
  if (session_id.empty()) session_id = common::uuid4();
  std::lock_guard lock(mutex_);
  Key key{app_name, user_id, session_id};
  auto found = sessions_.find(key);
  if (found != sessions_.end()) return found->second;
  Session session{session_id, app_name, user_id, {}};
  sessions_.emplace(std::move(key), session);
  return session;
}

std::optional<Session> InMemorySessionService::get_session(const std::string& app_name, const std::string& user_id,
                                                           const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(Key{app_name, user_id, session_id});
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

void InMemorySessionService::append_event(const std::string& app_name, const std::string& user_id,
                                          const std::string& session_id, Event event) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(Key{app_name, user_id, session_id});
  if (found == sessions_.end())
    throw common::KeyError("Session not found: app " + app_name + ", user " + user_id + ", session " + session_id);
  found->second.events.push_back(std::move(event));
}

std::size_t InMemorySessionService::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace tarn_agents::adk
