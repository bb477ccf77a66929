/*
 * Tests tools whose schema is derived from a C++ struct instead of written by hand. from_function
 * is given a callable taking a described struct; the fields become the schema, and on each run the
 * JSON arguments are converted into that struct before the callable gets it. Trip covers the field
 * kinds, and its handler copies what it received out to the test, so conversion can be compared
 * field by field. The remaining tests cover refusals, the accepted forms of callable, and a
 * description that matches no field. Coroutines are driven to their end by aio::run_blocking.
 */
#include "tarn_agents/platform/chat/structured_tool.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace tarn_agents::testing {

// The enumerator names are the texts used in the schema and in the arguments. An enumerator has to
// be added to the describe macro too, or it stays unknown to both.
enum class Unit { celsius, fahrenheit };
BOOST_DESCRIBE_ENUM(Unit, celsius, fahrenheit)

struct Place {
  std::string city;
  // An optional field becomes anyOf with null, gets a null default and is left out of "required".
  std::optional<std::string> country;
  // Descriptions are tied to fields by name, as plain text that the compiler does not compare with
  // the members. A field without an entry, like country, simply has no "description".
  static constexpr chat::FieldDescription field_descriptions[] = {{"city", "The city's name."}};
};
BOOST_DESCRIBE_STRUCT(Place, (), (city, country))

// One field of every kind.
struct Trip {
  // A member takes part only if it is also listed in the describe macro below the struct.
  double budget;
  std::int64_t travellers;
  std::string title;
  bool refundable;
  // Elements are limited to the range of the 32-bit type, and a refusal names the position:
  // 3000000000 in first place is reported as nights.0.
  std::vector<std::int32_t> nights;
  Place start;
  std::vector<Place> stops;
  Unit unit;
  std::optional<Unit> report_unit;
  std::optional<std::int64_t> seats;
  // Holds 0 to 255. The schema says only "integer", without these limits; they are applied when
  // arguments are read, so 300 and -1 are refused rather than wrapped round.
  std::uint8_t priority;
  float weight;
  // Accepts any JSON, so its schema is empty, but it is still required because it is not optional.
  boost::json::value notes;
  static constexpr chat::FieldDescription field_descriptions[] = {
      {"budget", "Money to spend, in euros."}, {"report_unit", "The unit of the report, if not the trip's."}};
};
BOOST_DESCRIBE_STRUCT(Trip, (), (budget, travellers, title, refundable, nights, start, stops, unit, report_unit, seats,
                                 priority, weight, notes))

struct Misdescribed {
  // The description below says "citty", which differs from this name on purpose: the last test
  // expects making the tool to fail over it.
  std::string city;
  static constexpr chat::FieldDescription field_descriptions[] = {{"citty", "The city."}};
};
BOOST_DESCRIBE_STRUCT(Misdescribed, (), (city))

namespace {

namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace json = boost::json;

// The handler stores each Trip through the raw pointer, so the caller's object must outlive the
// runs. The capture itself lives in the lambda and not in the coroutine's frame, so the callable
// has to stay alive until a run ends.
std::shared_ptr<chat::StructuredTool> trip_tool(Trip* seen) {
  return chat::StructuredTool::from_function("plan_trip", "Plans a trip.",
                                             [seen](Trip trip) -> aio::awaitable<chat::ToolOutput> {
                                               *seen = std::move(trip);
                                               co_return "planned";
                                             });
}

// A complete, valid set of arguments that the tests copy and then alter. The two stops cover both
// ways of giving no country: leaving it out and sending null.
const char* const FULL_TRIP = R"({
  "budget": 1200.5, "travellers": 2, "title": "Spring", "refundable": true, "nights": [2, 3],
  "start": {"city": "Lyon", "country": "France"}, "stops": [{"city": "Turin"}, {"city": "Nice", "country": null}],
  "unit": "celsius", "report_unit": "fahrenheit", "seats": 4, "priority": 7, "weight": 0.5, "notes": {"any": [1]}})";

TEST(TypedTool, TheSchemaIsMadeFromTheFields) {
  Trip seen;
  auto tool = trip_tool(&seen);
  const json::value place = json::parse(R"({"type": "object", "properties": {
      "city": {"type": "string", "description": "The city's name."},
      "country": {"anyOf": [{"type": "string"}, {"type": "null"}], "default": null}},
    "required": ["city"]})");
  // The nulls at "start" and "stops" are placeholders, filled in below with the schema of Place,
  // which appears in full at both spots rather than as a reference. Of 13 fields, the 11 that are
  // not optional are required.
  json::object expected = json::parse(R"({"type": "object", "properties": {
      "budget": {"type": "number", "description": "Money to spend, in euros."},
      "travellers": {"type": "integer"},
      "title": {"type": "string"},
      "refundable": {"type": "boolean"},
      "nights": {"type": "array", "items": {"type": "integer"}},
      "start": null,
      "stops": {"type": "array", "items": null},
      "unit": {"type": "string", "enum": ["celsius", "fahrenheit"]},
      "report_unit": {"anyOf": [{"type": "string", "enum": ["celsius", "fahrenheit"]}, {"type": "null"}],
                      "default": null, "description": "The unit of the report, if not the trip's."},
      "seats": {"anyOf": [{"type": "integer"}, {"type": "null"}], "default": null},
      "priority": {"type": "integer"},
      "weight": {"type": "number"},
      "notes": {}},
    "required": ["budget", "travellers", "title", "refundable", "nights", "start", "stops", "unit", "priority",
                 "weight", "notes"]})")
                             .as_object();
  expected["properties"].as_object()["start"] = place;
  expected["properties"].as_object()["stops"].as_object()["items"] = place;
  // Boost.JSON ignores member order when comparing objects but not when comparing arrays, so
  // "required" and "enum" must follow the declared order.
  EXPECT_EQ(tool->args_schema, expected) << json::serialize(tool->args_schema);
  EXPECT_EQ(tool->name, "plan_trip");
  EXPECT_EQ(tool->description, "Plans a trip.");
}

TEST(TypedTool, TheArgumentsArriveConverted) {
  Trip seen;
  auto tool = trip_tool(&seen);
  auto output = aio::run_blocking([&] { return tool->ainvoke(json::parse(FULL_TRIP).as_object()); });
  EXPECT_EQ(output.json(), "planned");
  EXPECT_EQ(seen.budget, 1200.5);
  EXPECT_EQ(seen.travellers, 2);
  EXPECT_EQ(seen.title, "Spring");
  EXPECT_TRUE(seen.refundable);
  EXPECT_EQ(seen.nights, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(seen.start.city, "Lyon");
  EXPECT_EQ(seen.start.country, "France");
  ASSERT_EQ(seen.stops.size(), 2u);
  EXPECT_EQ(seen.stops[0].city, "Turin");
  EXPECT_EQ(seen.stops[0].country, std::nullopt);
  EXPECT_EQ(seen.stops[1].city, "Nice");
  EXPECT_EQ(seen.stops[1].country, std::nullopt);
  EXPECT_EQ(seen.unit, Unit::celsius);
  EXPECT_EQ(seen.report_unit, Unit::fahrenheit);
  EXPECT_EQ(seen.seats, 4);
  EXPECT_EQ(seen.priority, 7);
  // 0.5, like 1200.5 above, is exact in binary, so comparing for equality is sound.
  EXPECT_EQ(seen.weight, 0.5f);
  EXPECT_EQ(seen.notes, json::parse(R"({"any": [1]})"));

  // Optional fields left out are empty; what the model sends as text or a
  // whole float is read as any tool's arguments are ("2" for an integer).
  auto lean = json::parse(FULL_TRIP).as_object();
  lean.erase("report_unit");
  lean.erase("seats");
  lean["travellers"] = "3";
  // 4.0 is taken as 4 because it is whole; 2.5 for an integer is refused in the next test.
  lean["nights"] = json::array{4.0};
  aio::run_blocking([&] { return tool->ainvoke(std::move(lean)); });
  // The first run left fahrenheit here and 4 in seats, so finding both empty shows that the whole
  // struct was replaced.
  EXPECT_EQ(seen.report_unit, std::nullopt);
  EXPECT_EQ(seen.seats, std::nullopt);
  EXPECT_EQ(seen.travellers, 3);
  EXPECT_EQ(seen.nights, (std::vector<std::int32_t>{4}));
}

TEST(TypedTool, AnArgumentOfTheWrongKindIsRefusedNamingTheField) {
  // Each row replaces one top-level field with the given JSON and states the full message.
  // Leniency goes one way: the text "3" was read as an integer above, but the number 5 is no
  // string and "yes" is no boolean.
  struct Case {
    const char* field;
    const char* value;
    const char* refusal;
  } cases[] = {
      {"budget", R"("much")", "budget: Input should be a valid number"},
      {"travellers", "2.5", "travellers: Input should be a valid integer"},
      {"title", "5", "title: Input should be a valid string"},
      {"refundable", R"("yes")", "refundable: Input should be a valid boolean"},
      {"nights", R"([1, "two"])", "nights.1: Input should be a valid integer"},
      {"start", R"({"country": "France"})", "start.city: Field required"},
      {"stops", R"([{"city": "Turin"}, {"city": 3}])", "stops.1.city: Input should be a valid string"},
      {"unit", R"("kelvin")", "unit: Input should be 'celsius' or 'fahrenheit'"},
      {"report_unit", "1", "report_unit: Input should be a valid string"},
      // Beyond what the field's C++ type holds.
      {"priority", "300", "priority: Input should be less than or equal to 255"},
      {"priority", "-1", "priority: Input should be greater than or equal to 0"},
      {"nights", "[3000000000]", "nights.0: Input should be less than or equal to 2147483647"},
      // A float would read these as infinity.
      {"weight", "1e300", "weight: Input should be less than or equal to 3.4028234663852886e+38"},
      {"weight", "-1e39", "weight: Input should be greater than or equal to -3.4028234663852886e+38"},
  };
  Trip seen;
  auto tool = trip_tool(&seen);
  for (const auto& c : cases) {
    // Parsed afresh for each row, so the replaced field is the only thing wrong.
    auto input = json::parse(FULL_TRIP).as_object();
    input[c.field] = json::parse(c.value);
    try {
      aio::run_blocking([&] { return tool->ainvoke(std::move(input)); });
      ADD_FAILURE() << c.field << " " << c.value;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }

  // A run given unchecked arguments reads them as strictly.
  auto unchecked = json::parse(FULL_TRIP).as_object();
  // Goes through arun instead of ainvoke, to show that reading the struct refuses a bad value by
  // itself: the city is an empty list, not a text.
  unchecked["start"] = json::object{{"city", json::array{}}};
  try {
    aio::run_blocking([&] { return tool->arun(std::move(unchecked), chat::RunConfig{}); });
    ADD_FAILURE();
  } catch (const common::ValidationError& e) {
    // field() gives the path alone; what() puts the same path in front of the reason.
    EXPECT_EQ(e.field(), "start.city");
    EXPECT_EQ(std::string(e.what()), "start.city: Input should be a valid string");
  }
}

std::string describe_place(Place place) { return place.city + (place.country ? ", " + *place.country : ""); }

// Reads the struct after a wait: it lives in the tool's frame, not the caller's.
aio::awaitable<chat::ToolOutput> describe_later(const Place& place, const chat::RunConfig& config) {
  // Suspends before the parameters are used, so both references must still be valid on resumption.
  co_await aio::sleep(std::chrono::milliseconds(1));
  co_return place.city + " for " + std::string(config.metadata.at("asker").as_string());
}

TEST(TypedTool, TakesPlainAndCoroutineFunctionsWithOrWithoutTheRunConfiguration) {
  auto plain = chat::StructuredTool::from_function("describe", "Names a place.", describe_place);
  auto awaited = chat::StructuredTool::from_function("describe_later", "Names a place.", &describe_later);
  chat::RunConfig config;
  // Has to be set before the runs, as describe_later looks the key up without a fallback.
  config.metadata["asker"] = "planner";
  json::object lyon{{"city", "Lyon"}, {"country", "France"}};
  EXPECT_EQ(aio::run_blocking([&] { return plain->ainvoke(lyon, config); }).json(), "Lyon, France");
  EXPECT_EQ(aio::run_blocking([&] { return awaited->ainvoke(lyon, config); }).json(), "Lyon for planner");
  // Neither the run configuration nor taking Place by reference shows in the schema; only the
  // struct's fields count.
  EXPECT_EQ(plain->args_schema, awaited->args_schema);
}

TEST(TypedTool, ADescriptionOfNoFieldIsRefusedWhenTheToolIsMade) {
  try {
    // The error has to come from from_function itself, since the tool is never run.
    chat::StructuredTool::from_function("lookup", "Looks up.", [](Misdescribed) { return chat::ToolOutput("x"); });
    ADD_FAILURE();
  } catch (const common::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tool 'lookup': a field description names \"citty\", which is not a field of its arguments");
  }
}

}  // namespace
}  // namespace tarn_agents::testing
