// Our pickles against CPython's: python3 reads what we write, we read what
// python3 writes (protocols 2 to 5), and nothing but plain data is read.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/storage/providers/pickle.hpp"
#include "tarn_agents/storage/providers/python_runner.hpp"

namespace common = tarn_agents::common;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using tarn_agents::testing::run_python;

std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<json::value> sample_values() {
  std::vector<json::value> values;
  for (const char* text :
       {"null", "true", "false", "0", "255", "256", "65535", "65536", "-1", "-129", "2147483647", "-2147483648",
        "2147483648", "9223372036854775807", "-9223372036854775808", "18446744073709551615", "1.5", "-0.0",
        "1e+300", "\"\"", "\"caf\\u00e9 \\ud83d\\ude00\"", "[]", "{}", "[1, [2, [3, {\"k\": null}]]]",
        "{\"b\": 1, \"a\": {\"x\": [true, 2.25, \"y\"]}, \"c\": \"\"}"}) {
    values.push_back(json::parse(text));
  }
  values.emplace_back(std::string(300, 'L'));                                  // BINUNICODE
  json::array many;
  for (int i = 0; i < 2500; ++i) many.push_back(i);                            // several APPENDS batches
  values.emplace_back(many);
  json::object wide;
  for (int i = 0; i < 1001; ++i) wide["k" + std::to_string(i)] = i;            // a batch of one SETITEM
  values.emplace_back(wide);
  return values;
}

class Pickle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tarn_agents::testing::python3_available()) GTEST_SKIP() << "python3 is not installed";
  }
};

TEST_F(Pickle, Python3ReadsWhatWeWrite) {
  std::string input;
  for (const auto& value : sample_values()) input += to_hex(pickle_dumps(value)) + "\n";
  const std::string output = run_python(R"(
import json, pickle, sys
for line in sys.stdin.read().split():
    print(json.dumps(pickle.loads(bytes.fromhex(line))))
)", input);
  std::istringstream lines(output);
  for (const auto& value : sample_values()) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, common::dumps(value));
  }
}

TEST_F(Pickle, WeReadWhatPython3Writes) {
  std::string input;
  for (const auto& value : sample_values()) input += common::dumps(value) + "\n";
  // Each value in every protocol from 2 on; then data with shared parts,
  // which CPython writes through its memo.
  const std::string output = run_python(R"(
import json, pickle, sys
for line in sys.stdin.read().splitlines():
    value = json.loads(line)
    print(" ".join(pickle.dumps(value, protocol=p).hex() for p in (2, 3, 4, 5)))
row = {"id": 1}
shared = [row, row, {"id": 1}]
print(pickle.dumps(shared).hex())
)", input);
  std::istringstream lines(output);
  for (const auto& value : sample_values()) {
    std::string line;
    std::getline(lines, line);
    std::istringstream pickles(line);
    std::string hex;
    int protocol = 2;
    while (pickles >> hex) {
      EXPECT_EQ(pickle_loads(from_hex(hex)), value) << "protocol " << protocol << ": " << common::dumps(value);
      ++protocol;
    }
    EXPECT_EQ(protocol, 6);
  }
  std::string shared;
  std::getline(lines, shared);
  EXPECT_EQ(pickle_loads(from_hex(shared)), json::parse(R"([{"id": 1}, {"id": 1}, {"id": 1}])"));
}

TEST_F(Pickle, EverythingButPlainDataIsRefused) {
  const std::string output = run_python(R"(
import datetime, decimal, pickle
class Custom:
    pass
cycle = []
cycle.append(cycle)
cases = {
    "STACK_GLOBAL": datetime.date(2024, 1, 1),
    "NEWOBJ": Custom(),
    "bytes": b"raw",
    "tuple": (1, 2),
    "set": {1},
    "too big": 2 ** 64,
    "holds itself": cycle,
    "not text": {1: "one"},
    "GLOBAL": decimal.Decimal("1.5"),
}
for name, value in cases.items():
    print(name + "|" + pickle.dumps(value, protocol=4 if name != "GLOBAL" else 0).hex())
)", "");
  std::istringstream lines(output);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(0, line.find('|'));
    const std::string data = from_hex(line.substr(line.find('|') + 1));
    try {
      pickle_loads(data);
      ADD_FAILURE() << name << " was read";
    } catch (const common::ValueError& e) {
      ++seen;
      const std::string message = e.what();
      if (name == "STACK_GLOBAL" || name == "bytes" || name == "tuple" || name == "set") {
        EXPECT_NE(message.find("(" + name + ")"), std::string::npos) << message;
      }
      EXPECT_NE(message.find(" at byte "), std::string::npos) << message;
    }
  }
  EXPECT_EQ(seen, 9);
}

TEST(PickleReader, BrokenDataIsAValueError) {
  const std::string good = pickle_dumps(json::parse(R"({"a": [1, 2]})"));
  const std::string broken[] = {
      "",                                  // nothing
      good.substr(0, good.size() - 1),     // no STOP
      good.substr(0, 15),                  // cut inside an argument
      good + "x",                          // trailing data
      "\x80\x09N.",                        // unknown protocol
      "a.",                                // APPEND on an empty stack
      "\x80\x04(N.",                       // MARK left open
      "\x80\x04\x95\xff\xff\xff\xff\xff\xff\xff\x7fN.",  // frame beyond the data
      "\x80\x04\x8c\x02\xff\xfe.",         // text that is not UTF-8
      "\x80\x04h\x05.",                    // memo entry that does not exist
  };
  for (const auto& data : broken) EXPECT_THROW(pickle_loads(data), common::ValueError) << to_hex(data);
}

}  // namespace
}  // namespace tarn_agents
