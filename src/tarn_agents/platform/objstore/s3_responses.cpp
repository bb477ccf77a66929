#include "tarn_agents/platform/objstore/detail/s3_responses.hpp"

#include <charconv>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/objstore/detail/xml_reader.hpp"

namespace tarn_agents::objstore {

namespace {

std::string code_for_status(int status, bool about_object) {
  switch (status) {
    case 404: return about_object ? "NoSuchKey" : "NoSuchBucket";
    case 403: return "AccessDenied";
    case 405: return "MethodNotAllowed";
    case 409: return "Conflict";
    case 301:
    case 307: return "PermanentRedirect";
    default: return "UnexpectedResponse";
  }
}

std::string request_id_of(const ExchangeResponse& response) {
  std::string id = response.header("x-amz-request-id");
  if (id.empty()) id = response.header("x-minio-request-id");
  return id;
}

}  // namespace

S3Error error_from_response(const ExchangeResponse& response, std::string_view resource, bool about_object) {
  const auto error_elements = xml_elements(response.body, "Error");
  if (!error_elements.empty()) {
    const std::string_view error = error_elements.front();
    if (auto code = xml_text(error, "Code"); code && !code->empty()) {
      std::string request_id = xml_text(error, "RequestId").value_or("");
      if (request_id.empty()) request_id = request_id_of(response);
      return S3Error(std::move(*code), xml_text(error, "Message").value_or(""),
                     xml_text(error, "Resource").value_or(std::string(resource)), std::move(request_id),
                     response.status);
    }
  }
  std::string message = "HTTP status " + std::to_string(response.status);
  if (!response.body.empty()) {
    message += " with a body that is no S3 error: " + common::redacted_excerpt(response.body, 200);
  }
  return S3Error(code_for_status(response.status, about_object), std::move(message), std::string(resource),
                 request_id_of(response), response.status);
}

ListPage parse_list_page(std::string_view xml) {
  const auto results = xml_elements(xml, "ListBucketResult");
  if (results.empty()) {
    throw common::ValueError("The listing answer is no ListBucketResult: " + common::redacted_excerpt(xml, 200));
  }
  const std::string_view result = results.front();
  ListPage page;
  for (std::string_view contents : xml_elements(result, "Contents")) {
    ObjectInfo info;
    info.object_name = xml_text(contents, "Key").value_or("");
    const std::string size = xml_text(contents, "Size").value_or("0");
    std::from_chars(size.data(), size.data() + size.size(), info.size);
    info.etag = xml_text(contents, "ETag").value_or("");
    info.last_modified = xml_text(contents, "LastModified").value_or("");
    page.objects.push_back(std::move(info));
  }
  page.truncated = xml_text(result, "IsTruncated").value_or("false") == "true";
  page.next_token = xml_text(result, "NextContinuationToken").value_or("");
  return page;
}

}  // namespace tarn_agents::objstore
