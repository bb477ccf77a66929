#pragma once
// Which HTTP a curl transfer speaks, known from the transfer itself, never
// from the lines the server writes: libcurl 7.88 takes its own idea of the
// version from the status line (an "HTTP/2 200" line on a connection whose
// TLS chose HTTP/1.1 makes CURLINFO_HTTP_VERSION say 2 by the time the line
// is handed over), so the TLS layer is asked what ALPN chose.

#include <curl/curl.h>

namespace tarn_agents::net::detail {

// The transfer's connection speaks HTTP/2: its TLS chose "h2" (ALPN). With
// a TLS library other than OpenSSL, what curl says of the transfer
// (CURLINFO_HTTP_VERSION), which from libcurl 8 on is the connection's,
// since curl refuses a status line of another version.
bool speaks_http2(CURL* easy) noexcept;

}  // namespace tarn_agents::net::detail
