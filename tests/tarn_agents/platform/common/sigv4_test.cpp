// Signature Version 4 against the examples AWS publishes for S3 and the
// generic "get-vanilla" case of its SigV4 test suite, and what a server reads
// back to check a signature.

#include <gtest/gtest.h>

#include <chrono>

#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/sigv4.hpp"

namespace sigv4 = tarn_agents::common::sigv4;

namespace {

constexpr const char* S3_SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::chrono::system_clock::time_point may_24_2013() {
  return std::chrono::system_clock::from_time_t(1369353600);  // 2013-05-24T00:00:00Z
}

struct Vector {
  const char* name;
  sigv4::CanonicalRequest request;
  const char* date;
  sigv4::SigningScope scope;
  const char* expected_signature;
};

TEST(SigV4, PublishedHeaderSigningExamples) {
  const sigv4::SigningScope s3{"AKIAIOSFODNN7EXAMPLE", S3_SECRET, "us-east-1", "s3"};
  const std::string put_hash = tarn_agents::common::sha256_hex("Welcome to Amazon S3.");
  const std::vector<Vector> vectors = {
      {"GET object with a range",
       {"GET", "/test.txt", "",
        {{"Host", "examplebucket.s3.amazonaws.com"},
         {"Range", "bytes=0-9"},
         {"x-amz-content-sha256", EMPTY_SHA256},
         {"x-amz-date", "20130524T000000Z"}},
        EMPTY_SHA256},
       "20130524T000000Z", s3, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object with an encoded name",
       {"PUT", "/" + sigv4::uri_encode("test$file.text", true), "",
        {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
         {"Host", "examplebucket.s3.amazonaws.com"},
         {"x-amz-date", "20130524T000000Z"},
         {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
         {"x-amz-content-sha256", put_hash}},
        put_hash},
       "20130524T000000Z", s3, "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket listing with a query",
       {"GET", "/", sigv4::canonical_query({{"prefix", "J"}, {"max-keys", "2"}}),
        {{"Host", "examplebucket.s3.amazonaws.com"},
         {"x-amz-date", "20130524T000000Z"},
         {"x-amz-content-sha256", EMPTY_SHA256}},
        EMPTY_SHA256},
       "20130524T000000Z", s3, "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"get-vanilla of the test suite",
       {"GET", "/", "", {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}, EMPTY_SHA256},
       "20150830T123600Z",
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"},
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
  };
  for (const auto& v : vectors) {
    const std::string to_sign = sigv4::string_to_sign(v.date, v.scope, v.request);
    EXPECT_EQ(sigv4::signature(v.date, v.scope, to_sign), v.expected_signature) << v.name << "\n"
                                                                                   << v.request.text();
  }
}

TEST(SigV4, PublishedPresignedUrlExample) {
  const sigv4::SigningScope s3{"AKIAIOSFODNN7EXAMPLE", S3_SECRET, "us-east-1", "s3"};
  const std::string url =
      sigv4::presign_get_url("https://examplebucket.s3.amazonaws.com", "examplebucket.s3.amazonaws.com",
                                "/test.txt", s3, may_24_2013(), std::chrono::seconds(86400));
  EXPECT_EQ(url,
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4, EncodingOfNamesAndQueries) {
  struct Case {
    const char* text;
    bool keep_slash;
    const char* encoded;
  };
  const Case cases[] = {
      {"test_prefix/task:call", true, "test_prefix/task%3Acall"},
      {"test_prefix/task:call", false, "test_prefix%2Ftask%3Acall"},
      {"a b+c~d.e-f_g", true, "a%20b%2Bc~d.e-f_g"},
      {"caf\xc3\xa9", true, "caf%C3%A9"},
      {"100%", true, "100%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(sigv4::uri_encode(c.text, c.keep_slash), c.encoded) << c.text;
  // Sorted by encoded name; empty values keep their "=".
  EXPECT_EQ(sigv4::canonical_query({{"prefix", "a b"}, {"list-type", "2"}, {"continuation-token", ""}}),
            "continuation-token=&list-type=2&prefix=a%20b");
}

TEST(SigV4, PublishedAuthorizationHeaderReadsBack) {
  const sigv4::SigningScope scope{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"};
  const sigv4::CanonicalRequest request{
      "GET", "/", "", {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}, EMPTY_SHA256};
  const std::string header = sigv4::authorization("20150830T123600Z", scope, request);
  EXPECT_EQ(header,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  const auto fields = sigv4::read_authorization(header);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->credential, "AKIDEXAMPLE/20150830/us-east-1/service/aws4_request");
  EXPECT_EQ(fields->signed_headers, "host;x-amz-date");
  EXPECT_EQ(fields->signature, "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  // Fields in another order and without blanks read the same; other schemes are not read.
  const auto reordered = sigv4::read_authorization("AWS4-HMAC-SHA256 Signature=ab,SignedHeaders=host,Credential=c");
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->credential, "c");
  EXPECT_EQ(reordered->signed_headers, "host");
  EXPECT_EQ(reordered->signature, "ab");
  EXPECT_FALSE(sigv4::read_authorization("Bearer token"));
  EXPECT_FALSE(sigv4::read_authorization(""));
}

TEST(SigV4, PathsAndQueriesAsSent) {
  // Every service but S3 signs each segment of the path as sent encoded once more.
  EXPECT_EQ(sigv4::double_encoded_path(""), "/");
  EXPECT_EQ(sigv4::double_encoded_path("/"), "/");
  EXPECT_EQ(sigv4::double_encoded_path("/model/anthropic.claude-v2%3A1/converse"),
            "/model/anthropic.claude-v2%253A1/converse");
  EXPECT_EQ(sigv4::double_encoded_path("/a b/c"), "/a%20b/c");
  // A query as sent is decoded, encoded again and sorted.
  EXPECT_EQ(sigv4::canonical_query_of_sent("Param2=value2&Param1=value1"), "Param1=value1&Param2=value2");
  EXPECT_EQ(sigv4::canonical_query_of_sent("b=%41%2a&a&c=x+y"), "a=&b=A%2A&c=x%2By");
  EXPECT_EQ(sigv4::canonical_query_of_sent(""), "");
  EXPECT_THROW(sigv4::canonical_query_of_sent("a=%zz"), tarn_agents::common::ValueError);
}

TEST(SigV4, HeaderValuesAreTrimmedAndFolded) {
  sigv4::CanonicalRequest request{"GET", "/", "", {{"X-Amz-Meta-Note", "  two   words  "}, {"Host", "h"}}, "x"};
  EXPECT_EQ(request.text(), "GET\n/\n\nhost:h\nx-amz-meta-note:two words\n\nhost;x-amz-meta-note\nx");
}

}  // namespace
