// fake_bedrock_server --script FILE [--host HOST] [--port PORT]
// Serves the scripted Converse API until SIGINT or SIGTERM; prints
// "listening on <base address>" once ready (for
// AWS_ENDPOINT_URL_BEDROCK_RUNTIME). Requests must be signed with the
// access key "AKIDFAKEBEDROCK" and the secret "fake-bedrock-secret".

#include "fakes/bedrock/bedrock_wire.hpp"

int main(int argc, char** argv) {
  return fake_scripted::serve_main(argc, argv, "fake_bedrock_server", fake_bedrock::wire());
}
