#include "examples/common/pretty_print.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace {

// Expected texts as Python's pprint.pformat writes them.
struct Case {
  const char* json;
  const char* expected;
};

const Case CASES[] = {
    {R"({"status": "success", "task_state": "working", "content": "Processing with tools: weather_tool", "task_id": "t-1", "context_id": "c-1", "final": false, "timestamp": "2025-01-01T00:00:00+00:00", "metadata": {"kind": "agent_thinking_step", "status": "running", "time": 0.25, "tool_info": {"tool_calls": [{"name": "weather_tool", "args": {"city": "Jakarta"}, "id": "call_1"}]}}})",
     R"({'content': 'Processing with tools: weather_tool',
 'context_id': 'c-1',
 'final': False,
 'metadata': {'kind': 'agent_thinking_step',
              'status': 'running',
              'time': 0.25,
              'tool_info': {'tool_calls': [{'args': {'city': 'Jakarta'},
                                            'id': 'call_1',
                                            'name': 'weather_tool'}]}},
 'status': 'success',
 'task_id': 't-1',
 'task_state': 'working',
 'timestamp': '2025-01-01T00:00:00+00:00'})"},
    {R"({"b": [1, 2, 3], "a": 1, "d": true, "c": null})",
     R"({'a': 1, 'b': [1, 2, 3], 'c': None, 'd': True})"},
    {R"("word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word ")",
     R"(('word word word word word word word word word word word word word word word '
 'word word word word word word word word word word word word word word word '))"},
    {R"({"x": "it's", "content": "NeoAI is an AI research and deployment company. Our mission is to ensure that artificial general intelligence benefits all of humanity.\nSecond line here"})",
     R"({'content': 'NeoAI is an AI research and deployment company. Our mission is to '
            'ensure that artificial general intelligence benefits all of '
            'humanity.\n'
            'Second line here',
 'x': "it's"})"},
    {R"([])",
     R"([])"},
    {R"({"references": [{"content": "05/15/24 17:30:00", "metadata": {"tool_name": "time_tool"}}, {"content": "snippet", "metadata": {"file_id": "0", "link": "https://neoai.example.com/", "section_type": "organic", "source": "NeoAI", "source_type": "website", "title": "NeoAI"}}]})",
     R"({'references': [{'content': '05/15/24 17:30:00',
                 'metadata': {'tool_name': 'time_tool'}},
                {'content': 'snippet',
                 'metadata': {'file_id': '0',
                              'link': 'https://neoai.example.com/',
                              'section_type': 'organic',
                              'source': 'NeoAI',
                              'source_type': 'website',
                              'title': 'NeoAI'}}]})"},
    {R"({"content": "32°C in Jakarta 32°C in Jakarta 32°C in Jakarta 32°C in Jakarta 32°C in Jakarta 32°C in Jakarta "})",
     R"({'content': '32°C in Jakarta 32°C in Jakarta 32°C in Jakarta 32°C in Jakarta '
            '32°C in Jakarta 32°C in Jakarta '})"},
};

TEST(PrettyPrint, WritesRecordsSortedAndBrokenAsPprintDoes) {
  for (const auto& c : CASES) {
    EXPECT_EQ(tarn_agents::examples::pformat(boost::json::parse(c.json)), c.expected) << c.json;
  }
}

}  // namespace
