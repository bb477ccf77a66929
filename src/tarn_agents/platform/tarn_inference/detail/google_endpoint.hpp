#pragma once
// Where and how to reach a Gemini model: the Gemini API with an API key, or
// Vertex AI with a service account.
//
// Vertex AI is used when the credentials are a service-account key (a map
// with "private_key", or of "type" "service_account"), the path of a
// service-account file (a text holding "/" or ending in ".json"), or when
// there are no credentials, no GEMINI_API_KEY or GOOGLE_API_KEY, and
// GOOGLE_APPLICATION_CREDENTIALS names a file. The project is the
// credentials' or the configuration's "project_id" / "project", else
// GOOGLE_CLOUD_PROJECT, else the account's own; the location is
// "location" there, else GOOGLE_CLOUD_LOCATION, else "us-central1". Base
// addresses: GOOGLE_GEMINI_BASE_URL and GOOGLE_VERTEX_BASE_URL override the
// public ones.

#include "tarn_agents/platform/tarn_inference/google/generate_content_client.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker_config.hpp"

namespace tarn_agents::tarn_inference {

inline constexpr const char* VERTEX_DEFAULT_LOCATION = "us-central1";

// ValueError naming what is missing (the key's variables, the project) or
// what is wrong with the service-account file, before any request.
google::Endpoint resolve_google_endpoint(const ModelId& model_id, const Credentials& credentials,
                                         const LMInvokerConfig& config);

}  // namespace tarn_agents::tarn_inference
