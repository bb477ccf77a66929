#include "tarn_agents/platform/ordo_core/sentry_dsn.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace tarn_agents::ordo_core {

namespace {

[[noreturn]] void bad(std::string_view dsn, const std::string& why) {
  throw common::ValueError("Invalid Sentry DSN '" + std::string(dsn) + "': " + why);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

SentryDsn SentryDsn::parse(std::string_view dsn) {
  // A DSN is visible ASCII with an http or https authority; anything else is
  // refused before the URL parser, whose path handling asserts on some
  // malformed input (an authority-less "x:?", a stray high byte).
  const auto scheme_end = dsn.find("://");
  if (scheme_end == std::string_view::npos ||
      !std::all_of(dsn.begin(), dsn.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; }))
    bad(dsn, "not an absolute URL");
  const std::string_view scheme = dsn.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") bad(dsn, "unsupported scheme '" + std::string(scheme) + "'");
  auto parsed = boost::urls::parse_absolute_uri(dsn);
  if (!parsed) bad(dsn, "not an absolute URL");
  const auto& url = *parsed;
  SentryDsn out;
  out.scheme = std::string(url.scheme());
  if (out.scheme != "http" && out.scheme != "https") bad(dsn, "unsupported scheme '" + out.scheme + "'");
  if (!url.has_userinfo() || url.encoded_user().empty()) bad(dsn, "missing public key");
  // Kept as written (percent-encoded): they travel in a header and a URL again.
  out.public_key = std::string(url.encoded_user());
  if (url.has_password() && !url.encoded_password().empty()) out.secret_key = std::string(url.encoded_password());
  std::string host(url.encoded_host_and_port());
  if (url.has_port()) host.resize(host.size() - url.port().size() - 1);
  out.host = std::move(host);
  if (out.host.empty()) bad(dsn, "missing host");
  if (url.has_port()) {
    if (!all_digits(url.port()) || url.port_number() == 0) bad(dsn, "bad port '" + std::string(url.port()) + "'");
    out.port = url.port_number();
  }
  std::string path(url.encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  out.project_id = slash == std::string::npos ? path : path.substr(slash + 1);
  out.path = slash == std::string::npos ? "" : path.substr(0, slash);
  if (out.project_id.empty()) bad(dsn, "missing project id");
  return out;
}

std::string SentryDsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  // Appended piece by piece: g++ 12 misreads `":" + std::to_string(...)`
  // as an overlapping copy (-Wrestrict) when optimising.
  if (port) {
    url += ':';
    url += std::to_string(*port);
  }
  return url + path + "/api/" + project_id + "/envelope/";
}

std::string SentryDsn::auth_header(std::string_view client) const {
  std::string header = "Sentry sentry_version=7, sentry_client=" + std::string(client) + ", sentry_key=" + public_key;
  if (secret_key) header += ", sentry_secret=" + *secret_key;
  return header;
}

std::string SentryDsn::to_string() const {
  std::string text = scheme + "://" + public_key + "@" + host;
  if (port) {
    text += ':';
    text += std::to_string(*port);
  }
  return text + path + "/" + project_id;
}

}  // namespace tarn_agents::ordo_core
