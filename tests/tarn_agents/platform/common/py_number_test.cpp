#include "tarn_agents/platform/common/py_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace common = tarn_agents::common;

namespace {

struct ReprCase {
  double value;
  const char* python;
};

TEST(FloatRepr, MatchesPython) {
  const ReprCase cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {1e+16, "1e+16"},
      {123456789012345.0, "123456789012345.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {0.0001, "0.0001"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e+308, "1.7976931348623157e+308"},
      {1e+22, "1e+22"},
      {1.5e+300, "1.5e+300"},
      {2.5, "2.5"},
      {100.0, "100.0"},
      {1000000000000000.0, "1000000000000000.0"},
      {-1.25e-07, "-1.25e-07"},
      {0.30000000000000004, "0.30000000000000004"},
      {0.00015000000000000001, "0.00015000000000000001"},
      {12345.678, "12345.678"},
      {9999999999999998.0, "9999999999999998.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::float_repr(c.value), c.python);
}

struct ParseCase {
  std::string text;
  std::optional<std::string> python_repr;  // repr(float(text)), nothing when float() refuses
};

TEST(PyFloatFromText, AcceptsWhatPythonFloatAccepts) {
  const ParseCase cases[] = {
      {"1.5", "1.5"},
      {" 1.5\n", "1.5"},
      {"\u00a01\u3000", "1.0"},
      {"+1e3", "1000.0"},
      {"-2.5E-3", "-0.0025"},
      {"1_000.000_1", "1000.0001"},
      {"1e1_0", "10000000000.0"},
      {".5", "0.5"},
      {"5.", "5.0"},
      {"inf", "inf"},
      {"-Infinity", "-inf"},
      {"NaN", "nan"},
      {"+nan", "nan"},
      {"1e400", "inf"},
      {"-1e400", "-inf"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"1e-320", "1e-320"},
      {"0e999999999999", "0.0"},
      {"00012", "12.0"},
      {"0.000000000000000000000000001e327", "1e+300"},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1_.5", std::nullopt},
      {"1._5", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5.2", std::nullopt},
      {"- 1", std::nullopt},
      {"in", std::nullopt},
      {"infinit", std::nullopt},
      {"1 2", std::nullopt},
      {"\x1c" "1", std::nullopt},
      {"1e+_5", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = common::py_float_from_text(c.text);
    ASSERT_EQ(parsed.has_value(), c.python_repr.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(common::float_repr(*parsed), *c.python_repr) << c.text;
    }
  }
}

TEST(FloatRepr, RoundTripsThroughTheParser) {
  for (double v : {0.1, 1.0 / 3.0, 6.02214076e23, 2.2250738585072014e-308, 4.9e-324, 123.456}) {
    const auto back = common::py_float_from_text(common::float_repr(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
  }
}

}  // namespace
