#pragma once
// A Sentry DSN, "{scheme}://{public_key}[:{secret_key}]@{host}[:{port}]{path}/{project_id}",
// and what a client derives from it: the envelope endpoint and the
// "X-Sentry-Auth" header.
//
//   auto dsn = SentryDsn::parse("https://abc@o1.ingest.example.io/42");
//   dsn.envelope_url();   // "https://o1.ingest.example.io/api/42/envelope/"

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::ordo_core {

struct SentryDsn {
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::optional<std::string> secret_key;
  std::string host;
  std::optional<int> port;
  std::string path;  // the prefix before the project id, "" or "/sub/path"
  std::string project_id;

  // common::ValueError naming what is wrong: the scheme, a missing public
  // key, host or project id, a bad port.
  static SentryDsn parse(std::string_view dsn);

  // "{scheme}://{host}[:{port}]{path}/api/{project_id}/envelope/"
  std::string envelope_url() const;
  // "Sentry sentry_version=7, sentry_client={client}, sentry_key={key}[, sentry_secret={secret}]"
  std::string auth_header(std::string_view client) const;
  // The DSN written back, secret left out.
  std::string to_string() const;
};

}  // namespace tarn_agents::ordo_core
