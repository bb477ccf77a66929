#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

namespace common = tarn_agents::common;
namespace json = boost::json;

namespace {

TEST(IsTruthy, FollowsPythonsTruthValueForEveryKind) {
  const std::vector<std::pair<json::value, bool>> cases{
      {nullptr, false},       {false, false},      {true, true},           {0, false},
      {std::uint64_t{0}, false}, {std::uint64_t{7}, true}, {-1, true},    {0.0, false},
      {-0.0, false},          {0.5, true},         {"", false},            {" ", true},
      {json::array{}, false}, {json::array{nullptr}, true}, {json::object{}, false},
      {json::object{{"a", nullptr}}, true}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(common::is_truthy(value), expected) << json::serialize(value);
}

TEST(Sha256Hex, GivesTheLowerCaseHexDigest) {
  EXPECT_EQ(common::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(common::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A large payload is hashed a piece at a time: a whole piece, and pieces
  // with a part of one over.
  EXPECT_EQ(common::sha256_hex(std::string(1 << 20, 'a')),
            "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360");
  EXPECT_EQ(common::sha256_hex(std::string(3 * (1 << 20) + 5, 'a')),
            "aff2c7498aae939dfb2fb1dc6c0c83fa3708b069428e51338801af7f5dc2bf0f");
}

}  // namespace
