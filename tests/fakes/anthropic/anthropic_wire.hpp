#pragma once
// The Anthropic Messages API as the scripted fake speaks it: POST
// /v1/messages with x-api-key or a bearer token (checked when the script names a key) and
// anthropic-version; a message answer, or with "stream": true the event
// sequence message_start, content_block_start / _delta / _stop (text_delta,
// input_json_delta, thinking_delta, signature_delta), message_delta with the
// stop reason and usage, message_stop; errors as {"type": "error", "error":
// {"type", "message"}}. The script's "thinking" comes first, as thinking and
// redacted_thinking blocks; with "thinking" enabled in the request, a history
// is refused (400) as the API refuses it: a tool loop's last assistant turn
// that does not start with its thinking, or a thinking block whose signature
// the model never gave.
//
//   fake_scripted::ScriptedServer server(script, fake_anthropic::wire());
//   setenv("ANTHROPIC_BASE_URL", server.base_url().c_str(), 1);

#include "fakes/scripted/scripted_server.hpp"

namespace fake_anthropic {

std::shared_ptr<fake_scripted::Wire> wire();

}  // namespace fake_anthropic
