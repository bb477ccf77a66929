#pragma once
// An exchange's request signed with AWS Signature Version 4 by the one
// signer of the library, over exactly what is sent: the path as given
// (never normalised), the query, the Host field and every header field the
// request carries. Curl sends these fields as they are; the fields it adds
// itself (Content-Length, Expect, Accept, a default Content-Type) are left
// unsigned, as SigV4 allows.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tarn_agents/platform/common/sigv4.hpp"
#include "tarn_agents/platform/objstore/exchange_records.hpp"

namespace tarn_agents::objstore::detail {

// The request's header fields, then Host, x-amz-content-sha256, x-amz-date
// and Authorization. TransportError when the URL is not an address.
std::vector<std::pair<std::string, std::string>> signed_fields(const ExchangeRequest& request,
                                                               const common::sigv4::SigningScope& scope,
                                                               std::chrono::system_clock::time_point now);

}  // namespace tarn_agents::objstore::detail
