#include "tarn_agents/platform/common/detail/json_reader.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace common = tarn_agents::common;
namespace json = boost::json;

namespace {

// 1 + 2^-53, halfway between 1 and the next double, written exactly.
const std::string HALFWAY_ABOVE_ONE = "1.00000000000000011102230246251565404236316680908203125";

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// The double std::from_chars reads; beyond the range of a double, the
// infinity (or zero) that IEEE rounding gives.
double from_chars(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(end, text.data() + text.size()) << text;
  if (error == std::errc::result_out_of_range) {
    const bool huge = text.find("e-") == std::string::npos && text.find("E-") == std::string::npos;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    if (text.front() == '-') value = -value;
  }
  return value;
}

// Reads `number` at the top level and inside a document (where Boost's
// parser takes its other path for numbers with 33 bytes after them), checks
// its kind, and for a double its bits against from_chars; then writes the
// value and reads it again: the same kind, the same bits (an infinity has
// no JSON to be written as).
void expect_read_exactly(const std::string& number, json::kind kind) {
  SCOPED_TRACE(number.size() > 120 ? number.substr(0, 120) + "..." : number);
  for (const std::string& text : {number, R"({"parts":[{"metadata":{"x":)" + number + R"(}}],"padding":"0123456789abcdef0123456789"})"}) {
    const json::value document = common::parse_json(text);
    const json::value& value = document.is_object() ? document.at("parts").at(0).at("metadata").at("x") : document;
    ASSERT_EQ(value.kind(), kind);
    if (kind == json::kind::double_) {
      EXPECT_EQ(bits(value.get_double()), bits(from_chars(number)));
    }
    if (kind == json::kind::double_ && !std::isfinite(value.get_double())) continue;
    const json::value again = common::parse_json(json::serialize(value));
    ASSERT_EQ(again.kind(), kind);
    if (kind == json::kind::double_) {
      EXPECT_EQ(bits(again.get_double()), bits(value.get_double()));
    } else {
      EXPECT_EQ(again, value);
    }
  }
}

struct NumberCase {
  std::string text;
  json::kind kind;
};

TEST(ParseJsonNumbers, ReadAsFromCharsReadsThemAndWriteBackBitForBit) {
  const NumberCase cases[] = {
      // Doubles Boost 1.81 reads as a neighbour.
      {"0.14387870248552823", json::kind::double_},
      {"1792462270.3280525", json::kind::double_},
      {"-0.10555441677570343", json::kind::double_},
      {"244140.06100000002", json::kind::double_},
      {"1.3333333333333335e+110", json::kind::double_},
      {"1.3333333333333335E110", json::kind::double_},
      {"2.2250738585072011e-308", json::kind::double_},
      {"1.7976931348623158e308", json::kind::double_},  // below the halfway to infinity: the largest double
      // 95 and 800 significant digits, just above halfway between 1 and the
      // next double (up), and exactly halfway (to even: 1).
      {HALFWAY_ABOVE_ONE + std::string(40, '0') + "1", json::kind::double_},
      {HALFWAY_ABOVE_ONE + std::string(745, '0') + "1", json::kind::double_},
      {HALFWAY_ABOVE_ONE + std::string(746, '0'), json::kind::double_},
      {"0." + std::string(799, '7'), json::kind::double_},
      {"0.1", json::kind::double_},
      {"5e-324", json::kind::double_},
      {"1.7976931348623157e308", json::kind::double_},
      {"1E+2", json::kind::double_},
      {"1e-2", json::kind::double_},
      {"25E-1", json::kind::double_},
      {"0.000001", json::kind::double_},
      {"0.0000000000000000000000000123", json::kind::double_},
      {"123456789012345e-22", json::kind::double_},
      {"-0.0", json::kind::double_},
      {"-0e5", json::kind::double_},
      {"0e400", json::kind::double_},  // zero (Boost 1.81 read it as NaN)
      {"1e-400", json::kind::double_},
      {"-1e-400", json::kind::double_},
      {"1e400", json::kind::double_},
      {"-1e400", json::kind::double_},
      // Integers keep their kind.
      {"-0", json::kind::int64},
      {"9007199254740993", json::kind::int64},
      {"-9223372036854775808", json::kind::int64},
      {"18446744073709551615", json::kind::uint64},
      {"18446744073709551616", json::kind::double_},
      {"-9223372036854775809", json::kind::double_},
  };
  for (const auto& c : cases) expect_read_exactly(c.text, c.kind);

  // The values the boundary cases stand for, lest from_chars and the reader agree on a wrong one.
  EXPECT_EQ(common::parse_json(HALFWAY_ABOVE_ONE + std::string(40, '0') + "1").get_double(), std::nextafter(1.0, 2.0));
  EXPECT_EQ(common::parse_json(HALFWAY_ABOVE_ONE + std::string(746, '0')).get_double(), 1.0);
  EXPECT_EQ(common::parse_json("1.3333333333333335e+110").get_double(), 1.3333333333333335e+110);
  EXPECT_EQ(common::parse_json("0.14387870248552823").get_double(), 0.14387870248552823);
  EXPECT_TRUE(std::signbit(common::parse_json("-0.0").get_double()));
  EXPECT_EQ(common::parse_json("-0").get_int64(), 0);
  EXPECT_EQ(common::parse_json("9007199254740993").get_int64(), 9007199254740993);
}

TEST(ParseJsonNumbers, BeyondTheRangeOfADoubleIsStillFoundByName) {
  const auto v = common::parse_json(R"({"a": [0.5, 1e400], "b": -1.7976931348623159e308, "c": 1e-400})");
  EXPECT_EQ(common::find_number_out_of_range(v, "params"), "params.a[1]");
  EXPECT_EQ(common::find_number_out_of_range(v.at("b"), "b"), "b");
  EXPECT_EQ(common::find_number_out_of_range(v.at("c"), "c"), std::nullopt);
  EXPECT_EQ(v.at("c").get_double(), 0.0);
}

TEST(ParseJsonNumbers, ANumberCutBetweenTwoPiecesReadsWhole) {
  const std::string text = R"([1.3333333333333335e+110,-0.10555441677570343,18446744073709551616,)" + HALFWAY_ABOVE_ONE +
                           std::string(40, '0') + "1,7]";
  const json::value whole = common::parse_json(text);
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    json::parse_options options;
    options.max_depth = common::JSON_MAX_DEPTH;
    common::detail::JsonReader reader({}, options);
    boost::system::error_code ec;
    EXPECT_EQ(reader.write_some(true, std::string_view(text).substr(0, cut), ec), cut);
    ASSERT_FALSE(ec);
    reader.write_some(false, std::string_view(text).substr(cut), ec);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(reader.done());
    const json::value read = reader.release();
    ASSERT_EQ(read.as_array().size(), whole.as_array().size());
    for (std::size_t i = 0; i < read.as_array().size(); ++i) {
      ASSERT_EQ(read.as_array()[i].kind(), whole.as_array()[i].kind());
      if (read.as_array()[i].is_double()) {
        EXPECT_EQ(bits(read.as_array()[i].get_double()), bits(whole.as_array()[i].get_double()));
      }
    }
  }
}

namespace {

// The code parse_json gives `text`, whole and cut into two pieces at each
// of its first 64 bytes, as `expected` is.
void expect_refused_however_cut(const std::string& text, boost::system::error_code expected) {
  SCOPED_TRACE(text.substr(0, 40));
  json::parse_options options;
  options.max_depth = common::JSON_MAX_DEPTH;
  boost::system::error_code ours;
  EXPECT_TRUE(common::parse_json(text, ours).is_null());
  EXPECT_EQ(ours, expected) << ours.message() << " / " << expected.message();
  for (std::size_t cut = 1; cut < text.size() && cut < 64; ++cut) {
    common::detail::JsonReader reader({}, options);
    boost::system::error_code in_pieces;
    std::size_t read = reader.write_some(true, std::string_view(text).substr(0, cut), in_pieces);
    if (!in_pieces && read == cut) read += reader.write_some(false, std::string_view(text).substr(cut), in_pieces);
    if (!in_pieces && read < text.size()) in_pieces = json::error::extra_data;  // as parse_json finds it
    EXPECT_EQ(in_pieces, expected) << "cut at " << cut << ": " << in_pieces.message();
  }
}

}  // namespace

// Bad texts are refused with the code Boost's own reader gives them, with
// the options it is run with here.
TEST(ParseJsonErrors, SameCodesAsBoostsReader) {
  const std::string too_deep = std::string(common::JSON_MAX_DEPTH + 1, '[') + std::string(common::JSON_MAX_DEPTH + 1, ']');
  const std::string bad[] = {
      "",     "[1,",   R"({"a" 1})", "1 2",     "01",         "1.",   "-",      "1e",    "1e+",
      ".5",   "+1",    "[1.e5]",     "NaN",     R"("\x")",
      "tru",  "[1,]",  "{\"a\":1,}", "// c\n1", "\"a\nb\"",   too_deep,
      // Numbers refused within longer texts, and at their ends.
      "[-x" + std::string(40, ' ') + "]", "[1.x" + std::string(40, ' ') + "]", "[1e+x]", "[-]", "[1.5e", "[1.5e-",
      "[-0.", "[01]", "[1.5.2]",
  };
  json::parse_options options;
  options.max_depth = common::JSON_MAX_DEPTH;
  for (const auto& text : bad) {
    boost::system::error_code boosts;
    json::parse(text, boosts, {}, common::detail::number_grammar(options));
    ASSERT_TRUE(boosts) << text;
    expect_refused_however_cut(text, boosts);
  }
  EXPECT_EQ([&] {
    boost::system::error_code ec;
    common::parse_json(too_deep, ec);
    return ec;
  }(), json::error::too_deep);
  const std::string deepest = std::string(common::JSON_MAX_DEPTH, '[') + "0.14387870248552823" +
                              std::string(common::JSON_MAX_DEPTH, ']');
  EXPECT_NO_THROW(common::parse_json(deepest));
}

// A written exponent beyond an int is refused, as Boost 1.81's reader
// refuses it; later releases read most such numbers as an infinity or a
// zero instead, but a number reads the same on every release.
TEST(ParseJsonErrors, AnExponentBeyondAnIntIsRefused) {
  for (const std::string text : {"[1e2147483648]", "[0.5e-2147483649]", "[0.55e-2147483647]",
                                 "[12345678901234567890123e2147483647]", "[1e99999999999]", "1e2147483648"})
    expect_refused_however_cut(text, json::error::exponent_overflow);
}

TEST(ParseJsonErrors, ALoneSurrogateReadsAsReplacementBesideExactNumbers) {
  const auto v = common::parse_json(R"({"s": "a\ud800b", "x": 0.14387870248552823})");
  EXPECT_EQ(v.at("s").as_string(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(bits(v.at("x").as_double()), bits(0.14387870248552823));
}

}  // namespace
