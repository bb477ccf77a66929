#pragma once
// Amazon Bedrock's Converse as the scripted fake speaks it:
//   POST /model/<model id, percent-encoded>/converse         a Converse answer
//   POST /model/<model id, percent-encoded>/converse-stream  the binary event
//     stream: messageStart, contentBlockStart (tool use), contentBlockDelta
//     (text, tool input as JSON text), contentBlockStop, messageStop with
//     the stop reason, metadata with usage
// Every request must carry a valid SigV4 signature for `key` (else 403);
// errors are {"message"} with the x-amzn-ErrorType header.

#include "fakes/bedrock/sigv4_check.hpp"
#include "fakes/scripted/scripted_server.hpp"

namespace fake_bedrock {

inline const SigningKey TEST_KEY{"AKIDFAKEBEDROCK", "fake-bedrock-secret"};

std::shared_ptr<fake_scripted::Wire> wire(SigningKey key = TEST_KEY);

}  // namespace fake_bedrock
