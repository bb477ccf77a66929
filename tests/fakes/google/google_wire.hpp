#pragma once
// generateContent as the scripted fake speaks it, in both of its homes:
//   POST /v1beta/models/<model>:generateContent | :streamGenerateContent?alt=sse
//     (or under /v1/models/)
//     (Gemini API; the key as x-goog-api-key or ?key=, checked when the
//     script names one)
//   POST /v1/projects/<p>/locations/<l>/publishers/google/models/<model>:...
//     (Vertex AI; "Authorization: Bearer <token>" with a token it issued)
//   POST /token  (a service account's token address: takes a jwt-bearer
//     grant whose assertion is an RS256 JWT with iss, scope, aud, iat, exp,
//     and issues a token for `token_lifetime` seconds)
// Answers carry candidates with thought parts (the script's "thinking"),
// text and functionCall parts (with a scripted thoughtSignature beside, and
// no id unless scripted), finishReason and usageMetadata; errors are
// {"error": {"code", "message", "status", "details"}}. A history is refused
// (400) as the API refuses it: a call turn whose first call comes back
// without the signature the script gave, or a turn answering fewer or more
// calls than its call turn made.

#include "fakes/scripted/scripted_server.hpp"

namespace fake_google {

struct Options {
  long long token_lifetime = 3600;
};

std::shared_ptr<fake_scripted::Wire> wire(Options options = {});

}  // namespace fake_google
