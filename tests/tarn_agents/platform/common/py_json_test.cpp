#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>
#include <string>

namespace common = tarn_agents::common;

namespace json = boost::json;

namespace {

// Expected texts below are what Python 3.11 prints for json.loads(input).
struct FormCase {
  const char* input;
  const char* dumps;
  const char* repr;
};

TEST(PyJson, DumpsAndReprMatchPython) {
  const FormCase cases[] = {
      {R"({"a": [1, 2.0, {}], "b": {"c": null, "d": []}, "e": true})",
       R"({"a": [1, 2.0, {}], "b": {"c": null, "d": []}, "e": true})",
       R"({'a': [1, 2.0, {}], 'b': {'c': None, 'd': []}, 'e': True})"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "{}"},
      {R"("plain")", R"("plain")", "'plain'"},
      {"-12", "-12", "-12"},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"1e16", "1e+16", "1e+16"},
      {"0.1", "0.1", "0.1"},
      {"1e-05", "1e-05", "1e-05"},
      {R"([false, null, "x"])", R"([false, null, "x"])", "[False, None, 'x']"},
      {R"({"z": 1, "a": 2})", R"({"z": 1, "a": 2})", "{'z': 1, 'a': 2}"},
      {R"("\u0000\u001f\u007f\u00e9\u2028\ud83d\ude00\"\\/\b\f\n\r\t")",
       R"("\u0000\u001f\u007f\u00e9\u2028\ud83d\ude00\"\\/\b\f\n\r\t")",
       "'\\x00\\x1f\\x7f\u00e9\\u2028\U0001F600\"\\\\/\\x08\\x0c\\n\\r\\t'"},
  };
  for (const auto& c : cases) {
    const json::value v = json::parse(c.input);
    EXPECT_EQ(common::dumps(v), c.dumps) << c.input;
    EXPECT_EQ(common::py_repr(v), c.repr) << c.input;
  }
}

TEST(PyJson, EnsureAsciiFalseKeepsTextButEscapesControls) {
  const json::value v = json::parse(R"("\u0000\u001f\u007f\u00e9\u2028\ud83d\ude00\"\\/\b\f\n\r\t")");
  EXPECT_EQ(common::dumps(v, {.ensure_ascii = false}),
            "\"\\u0000\\u001f\x7f\u00e9\u2028\U0001F600\\\"\\\\/\\b\\f\\n\\r\\t\"");
}

TEST(PyJson, InvalidUtf8IsWrittenAsReplacementCharacter) {
  const json::value v = json::string("a\xFF" "b");
  EXPECT_EQ(common::dumps(v), R"("a\ufffdb")");
  EXPECT_EQ(common::dumps(v, {.ensure_ascii = false}), "\"a\uFFFDb\"");
  EXPECT_EQ(common::py_str(v), "a\uFFFDb");
}

// Plain text is passed over several bytes at a time: every byte that needs
// an escape or a check is found wherever it stands in a longer text, both
// ways of writing non-ASCII.
TEST(PyJson, EveryByteIsEscapedWhereverItStandsInAText) {
  const std::string filler = "plain text, no escape in it";
  for (bool ensure_ascii : {true, false}) {
    for (int byte = 0; byte < 256; ++byte) {
      const std::string alone = common::dumps(json::string(std::string(1, static_cast<char>(byte))),
                                              {.ensure_ascii = ensure_ascii});
      const std::string written = alone.substr(1, alone.size() - 2);
      for (std::size_t at = 0; at <= 17; ++at) {
        std::string text = filler;
        text.insert(at, 1, static_cast<char>(byte));
        const std::string expected = "\"" + filler.substr(0, at) + written + filler.substr(at) + "\"";
        ASSERT_EQ(common::dumps(json::string(text), {.ensure_ascii = ensure_ascii}), expected)
            << "byte " << byte << " at " << at << (ensure_ascii ? "" : " (not ASCII only)");
      }
    }
  }
}

TEST(PyJson, IndentPutsOneItemPerLine) {
  const json::value v = json::parse(R"({"a": [1, 2.0, {}], "b": {"c": null, "d": []}, "e": true})");
  EXPECT_EQ(common::dumps(v, {.indent = 2}),
            "{\n  \"a\": [\n    1,\n    2.0,\n    {}\n  ],\n  \"b\": {\n    \"c\": null,\n    \"d\": []\n  },\n"
            "  \"e\": true\n}");
  EXPECT_EQ(common::dumps(json::parse(R"({"a": [1]})"), {.indent = 0}), "{\n\"a\": [\n1\n]\n}");
  EXPECT_EQ(common::dumps(json::array{}, {.indent = 2}), "[]");
}

// JSON has no NaN or Infinity: every form the writer makes stays readable.
TEST(PyJson, NonFiniteFloatsAreWrittenAsNull) {
  const double inf = std::numeric_limits<double>::infinity();
  const json::value v = json::object{{"k", std::numeric_limits<double>::quiet_NaN()}, {"i", -inf}, {"j", inf}};
  EXPECT_EQ(common::dumps(v), R"({"k": null, "i": null, "j": null})");
  EXPECT_EQ(common::dumps(v, {.indent = 1}), "{\n \"k\": null,\n \"i\": null,\n \"j\": null\n}");
  EXPECT_EQ(common::json_text(v), R"({"k":null,"i":null,"j":null})");
  EXPECT_EQ(common::py_repr(v), "{'k': nan, 'i': -inf, 'j': inf}");
  for (const auto& text : {common::dumps(v), common::json_text(v)}) EXPECT_NO_THROW(common::parse_json(text));
}

TEST(PyJson, JsonTextIsCompactValidUtf8) {
  const json::value v = json::parse(R"({"a": [1, 2.5, "\u00e9\n"], "b": {"c": null}})");
  EXPECT_EQ(common::json_text(v), "{\"a\":[1,2.5,\"\xC3\xA9\\n\"],\"b\":{\"c\":null}}");
  EXPECT_EQ(common::json_text(json::value("bad \xFF byte")), "\"bad \xEF\xBF\xBD byte\"");
}

struct StringReprCase {
  const char* text;
  const char* repr;
};

TEST(PyJson, StringReprChoosesQuotesAndEscapesLikePython) {
  const StringReprCase cases[] = {
      {"it's", R"("it's")"},
      {R"(say "hi")", R"('say "hi"')"},
      {R"(both ' ")", R"('both \' "')"},
      {"back\\slash", R"('back\\slash')"},
      {"\u0080\u00a0\u00ad\u00e9", R"('\x80\xa0\xadé')"},
      {"\u200b\u2028\ud7ff\ue000\U000e0001\U0001F600", R"('\u200b\u2028\ud7ff\ue000\U000e0001😀')"},
      {"\u4e2d\u6587 \u0627", "'\u4e2d\u6587 \u0627'"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::py_repr_string(c.text), c.repr) << c.text;
}

TEST(PyJson, StrAndTypeName) {
  struct Case {
    json::value value;
    const char* str;
    const char* type;
  };
  const Case cases[] = {
      {json::string("x"), "x", "str"},
      {json::array{"x"}, "['x']", "list"},
      {nullptr, "None", "NoneType"},
      {1.5, "1.5", "float"},
      {7, "7", "int"},
      {json::value(std::uint64_t{7}), "7", "int"},
      {true, "True", "bool"},
      {json::object{{"k", "v"}}, "{'k': 'v'}", "dict"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::py_str(c.value), c.str);
    EXPECT_EQ(common::py_type_name(c.value), c.type);
  }
}

}  // namespace

namespace {

// Lone surrogate escapes read as U+FFFD; pairs, other escapes and the text
// around them are untouched; malformed text stays an error.
TEST(ParseJson, LoneSurrogateEscapesReadAsTheReplacementCharacter) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("a\uDBFFb")", "a\xEF\xBF\xBD" "b"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\"\ud800")", "\"\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(common::parse_json(c.json).as_string(), c.text);
    EXPECT_EQ(common::parse_json(std::string("{\"k\": [") + c.json + "]}").at("k").at(0).as_string(), c.text);
  }
  for (const char* bad : {R"("\ud800)", R"(\ud800)", R"("\ud8")", R"("\ud800\u12")"}) {
    boost::system::error_code ec;
    common::parse_json(bad, ec);
    EXPECT_TRUE(ec) << bad;
  }
}

TEST(ParseJson, FindsTheFirstNumberOutOfRangeByPath) {
  const auto v = common::parse_json(R"({"a": [1, {"b": 2.5}], "c": {"d": [0, -1e999]}, "e": 1e400})");
  EXPECT_EQ(common::find_number_out_of_range(v, "params"), "params.c.d[1]");
  EXPECT_EQ(common::find_number_out_of_range(v.at("e"), "e"), "e");
  EXPECT_EQ(common::find_number_out_of_range(v.at("a"), ""), std::nullopt);
  EXPECT_EQ(common::find_number_out_of_range(common::parse_json("[1.7976931348623157e308]"), "x"), std::nullopt);
}

}  // namespace
