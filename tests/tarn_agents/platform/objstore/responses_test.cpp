// Reading S3 answers and endpoints: error bodies, listing pages, entities,
// and the endpoint forms users give.

#include <gtest/gtest.h>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/objstore/endpoint.hpp"
#include "tarn_agents/platform/objstore/detail/s3_responses.hpp"
#include "tarn_agents/platform/objstore/detail/xml_reader.hpp"

namespace common = tarn_agents::common;
namespace objstore = tarn_agents::objstore;

namespace {

// Builds an answer in memory, so the parsers are tested without a store. The request id header is
// added only when an id is given; with the default, an id found in the error can only have come
// from the body.
objstore::ExchangeResponse answer(int status, std::string body, std::string request_id = "") {
  objstore::ExchangeResponse response;
  response.status = status;
  response.body = std::move(body);
  if (!request_id.empty()) response.headers.emplace_back("x-amz-request-id", request_id);
  return response;
}

TEST(S3Responses, ErrorsKeepCodeMessageResourceAndRequestId) {
  // This answer carries no request id header, so the id checked below is the body's RequestId
  // element. The message's entities are decoded on the way: "&lt;k&gt;" becomes "<k>".
  const auto error = objstore::error_from_response(
      answer(404,
             "<?xml version=\"1.0\"?>\n<Error><Code>NoSuchKey</Code><Message>The key &lt;k&gt; does not "
             "exist.</Message><Resource>/b/k</Resource><RequestId>4442587FB7D0A2F9</RequestId></Error>"),
      "/b/k", true);
  EXPECT_EQ(error.code(), "NoSuchKey");
  EXPECT_EQ(error.message(), "The key <k> does not exist.");
  EXPECT_EQ(error.resource(), "/b/k");
  EXPECT_EQ(error.request_id(), "4442587FB7D0A2F9");
  EXPECT_EQ(error.status(), 404);
  // The whole text is compared, so the order of the fields and their separators are fixed here;
  // the status is not part of it.
  EXPECT_STREQ(error.what(),
               "S3 operation failed; code: NoSuchKey, message: The key <k> does not exist., resource: /b/k, "
               "request_id: 4442587FB7D0A2F9");
}

TEST(S3Responses, AnswersWithoutAnXmlErrorTakeTheirCodeFromTheStatus) {
  struct Case {
    int status;
    const char* body;
    bool about_object;
    const char* code;
  };
  // An empty 404 is told apart by what the request was about: an object gives NoSuchKey, otherwise
  // NoSuchBucket. The last row is XML with an Error element but no Code, and it falls back just as
  // a body that is not XML does.
  const Case cases[] = {
      {404, "", true, "NoSuchKey"},
      {404, "", false, "NoSuchBucket"},
      {403, "", false, "AccessDenied"},
      {405, "", true, "MethodNotAllowed"},
      {502, "<html>Bad Gateway</html>", true, "UnexpectedResponse"},
      {500, "not xml at all", false, "UnexpectedResponse"},
      {500, "<Error><Message>no code</Message></Error>", false, "UnexpectedResponse"},
  };
  for (const auto& c : cases) {
    // None of these bodies names a request id or a resource, so the id must come from the header
    // and the resource from the argument.
    const auto error = objstore::error_from_response(answer(c.status, c.body, "req-9"), "/b/k", c.about_object);
    EXPECT_EQ(error.code(), c.code) << c.status << " " << c.body;
    EXPECT_EQ(error.request_id(), "req-9");
    EXPECT_EQ(error.resource(), "/b/k");
    // An empty string is found in any message, so the check would prove nothing for the rows
    // without a body.
    if (*c.body) {
      EXPECT_NE(std::string(error.message()).find(c.body), std::string::npos) << error.message();
    }
  }
}

TEST(S3Responses, ListingPages) {
  const auto page = objstore::parse_list_page(
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>"
      "<Contents><Key>a&amp;b</Key><Size>12</Size><ETag>&quot;e1&quot;</ETag></Contents>"
      "<Contents><Key>t1:c&#x2F;1</Key><Size>3</Size></Contents>"
      "<IsTruncated>true</IsTruncated><NextContinuationToken>tok</NextContinuationToken></ListBucketResult>");
  // Fatal on a mismatch, because the lines below index both objects.
  ASSERT_EQ(page.objects.size(), 2u);
  EXPECT_EQ(page.objects[0].object_name, "a&b");
  EXPECT_EQ(page.objects[0].size, 12u);
  // The quotes are part of the ETag and are kept.
  EXPECT_EQ(page.objects[0].etag, "\"e1\"");
  EXPECT_EQ(page.objects[1].object_name, "t1:c/1");
  EXPECT_TRUE(page.truncated);
  EXPECT_EQ(page.next_token, "tok");

  // A page with neither Contents nor IsTruncated is a valid, final, empty one.
  const auto empty = objstore::parse_list_page("<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>");
  EXPECT_TRUE(empty.objects.empty());
  EXPECT_FALSE(empty.truncated);
  // A page that is no listing must throw: read as an empty listing, it would pass for a bucket
  // without objects.
  EXPECT_THROW(objstore::parse_list_page("<html>proxy page</html>"), common::ValueError);
}

TEST(XmlReader, EntitiesAndSelfClosedElements) {
  // Decimal 233 and hexadecimal E9 are the same character, two bytes in UTF-8. Unescaping is a
  // single pass, so "&amp;amp;" yields "&amp;" and not "&"; an unknown entity and a lone "&" stay
  // as they are.
  EXPECT_EQ(objstore::xml_unescape("&lt;&#233;&#xE9;&amp;amp;&unknown;&"), "<\xc3\xa9\xc3\xa9&amp;&unknown;&");
  // The first Key wins although it is empty, and an empty element is a present value, unlike the
  // missing one below, where "Key" must not match the start of "KeyCount".
  EXPECT_EQ(objstore::xml_text("<A><Key/><Key>x</Key></A>", "Key"), "");
  EXPECT_FALSE(objstore::xml_text("<KeyCount>1</KeyCount>", "Key").has_value());
}

TEST(Endpoint, AcceptedForms) {
  struct Case {
    const char* endpoint;
    bool secure;
    const char* base_url;
    const char* host;
  };
  // The host drops the port when it is the scheme's default (443 with TLS, 80 without), while the
  // base URL keeps it as given. An IPv6 address keeps its brackets in both.
  const Case cases[] = {
      {"127.0.0.1:9000", false, "http://127.0.0.1:9000", "127.0.0.1:9000"},
      {"s3.example.com", true, "https://s3.example.com", "s3.example.com"},
      {"s3.example.com:443", true, "https://s3.example.com:443", "s3.example.com"},
      {"minio:80", false, "http://minio:80", "minio"},
      {"[::1]:9000", false, "http://[::1]:9000", "[::1]:9000"},
  };
  for (const auto& c : cases) {
    const auto endpoint = objstore::parse_endpoint(c.endpoint, c.secure);
    EXPECT_EQ(endpoint.base_url, c.base_url) << c.endpoint;
    EXPECT_EQ(endpoint.host, c.host) << c.endpoint;
  }
}

TEST(Endpoint, MalformedFormsNameTheEndpoint) {
  for (const char* bad : {"", "http://127.0.0.1:9000", "host/path", "host:", "host:99999", "host:9x", ":9000",
                          "user@host", "a b", "::1", "[::1"}) {
    try {
      objstore::parse_endpoint(bad, false);
      // Not fatal, so the remaining forms are still tried after one is wrongly accepted.
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const common::ValueError& e) {
      // The quotes are part of what is searched for, so even the empty endpoint has to show up, as
      // ''.
      EXPECT_NE(std::string(e.what()).find("'" + std::string(bad) + "'"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
