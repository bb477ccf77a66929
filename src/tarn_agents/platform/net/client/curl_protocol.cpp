/*
 * Tells whether a transfer's connection speaks HTTP/2, from the protocol agreed in the TLS
 * handshake where curl uses OpenSSL, else from the version curl reports.
 */
#include "tarn_agents/platform/net/client/detail/curl_protocol.hpp"

#include <openssl/ssl.h>

#include <string_view>

namespace tarn_agents::net::detail {

bool speaks_http2(CURL* easy) noexcept {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
      tls->backend == CURLSSLBACKEND_OPENSSL) {
    // No TLS: curl asks for HTTP/2 only through TLS.
    if (!tls->internals) return false;
    const unsigned char* chosen = nullptr;
    unsigned int length = 0;
    // ALPN names have no terminating zero, hence the length. With none agreed, chosen is null and
    // the answer is false.
    SSL_get0_alpn_selected(static_cast<const SSL*>(tls->internals), &chosen, &length);
    return chosen && std::string_view(reinterpret_cast<const char*>(chosen), length) == "h2";
  }
  long version = 0;
  return curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version == CURL_HTTP_VERSION_2_0;
}

}  // namespace tarn_agents::net::detail
