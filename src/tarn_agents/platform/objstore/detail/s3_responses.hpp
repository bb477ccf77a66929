#pragma once
// Reading S3 answers: error responses into S3Error, listing pages into
// entries.

#include <string>
#include <string_view>
#include <vector>

#include "tarn_agents/platform/objstore/errors.hpp"
#include "tarn_agents/platform/objstore/s3_client.hpp"

namespace tarn_agents::objstore {

// The error an answer with status >= 300 stands for. An XML <Error> body
// gives code, message, resource and request id; without one (HEAD, or a body
// that is not S3's XML) the code follows the status: 404 "NoSuchKey" for an
// object request and "NoSuchBucket" otherwise, 403 "AccessDenied", 405
// "MethodNotAllowed", 409 "Conflict", 301/307 "PermanentRedirect", anything
// else "UnexpectedResponse"; the message then quotes the start of the body.
S3Error error_from_response(const ExchangeResponse& response, std::string_view resource, bool about_object);

struct ListPage {
  std::vector<ObjectInfo> objects;
  bool truncated = false;
  std::string next_token;
};

// A ListObjectsV2 result; throws common::ValueError when the body is not one.
ListPage parse_list_page(std::string_view xml);

}  // namespace tarn_agents::objstore
