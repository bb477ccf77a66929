#pragma once
// Amazon Bedrock's Converse as the scripted fake speaks it:
//   POST /model/<model id, percent-encoded>/converse         a Converse answer
//   POST /model/<model id, percent-encoded>/converse-stream  the binary event
//     stream: messageStart, contentBlockStart (tool use), contentBlockDelta
//     (reasoning text and signature, text, tool input as JSON text),
//     contentBlockStop, messageStop with the stop reason, metadata with usage
// The script's "thinking" comes first, as reasoningContent blocks.
// Every request must carry a valid SigV4 signature for `key` (else 403);
// errors are {"message"} with the x-amzn-ErrorType header. A history is
// refused (400) as Converse refuses it: a toolResult "status" for a model
// outside the Claude and Nova families, a reasoning block not signed as the
// model signed it, and with thinking enabled, a tool loop's last assistant
// turn that does not start with its reasoning.

#include "fakes/bedrock/sigv4_check.hpp"
#include "fakes/scripted/scripted_server.hpp"

namespace fake_bedrock {

inline const SigningKey TEST_KEY{"AKIDFAKEBEDROCK", "fake-bedrock-secret"};

std::shared_ptr<fake_scripted::Wire> wire(SigningKey key = TEST_KEY);

}  // namespace fake_bedrock
