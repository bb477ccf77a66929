// fake_google_server --script FILE [--host HOST] [--port PORT]
// Serves the scripted Gemini API and Vertex AI until SIGINT or SIGTERM;
// prints "listening on <base address>" once ready (for
// GOOGLE_GEMINI_BASE_URL, GOOGLE_VERTEX_BASE_URL, and "<base>/token" as a
// service account's token_uri).

#include "fakes/google/google_wire.hpp"

int main(int argc, char** argv) {
  return fake_scripted::serve_main(argc, argv, "fake_google_server", fake_google::wire());
}
