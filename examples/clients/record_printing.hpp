#pragma once
// How the tool-feature clients show a stream of A2A response records: each
// record's content, then its metadata in dictionary form, flushed as the
// record arrives.
//
//   LINES:        "{content}\n"            then "Metadata: {metadata}\n\n"
//   RUNNING_TEXT: "{content}" (no break)   then "\nMetadata: {metadata}\n\n"

#include "examples/clients/response_record.hpp"

#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json/object.hpp>

#include <iostream>

namespace tarn_agents::examples {

enum class RecordLayout { LINES, RUNNING_TEXT };

inline void print_record(const boost::json::object& record, RecordLayout layout) {
  const std::string content = content_of(record);
  if (!content.empty()) {
    std::cout << content;
    if (layout == RecordLayout::LINES) std::cout << '\n';
    std::cout << std::flush;
  }
  const auto* metadata = record.if_contains("metadata");
  if (metadata && metadata->is_object() && !metadata->get_object().empty()) {
    if (layout == RecordLayout::RUNNING_TEXT) std::cout << '\n';
    std::cout << "Metadata: " << common::py_repr(*metadata) << "\n\n" << std::flush;
  }
}

// Prints every record of the stream; true when one reported a failure.
inline aio::awaitable<bool> print_stream(aio::AsyncGenerator<boost::json::object> stream, RecordLayout layout) {
  bool failed = false;
  while (auto record = co_await stream.next()) {
    print_record(*record, layout);
    failed = failed || is_failure(*record);
  }
  co_return failed;
}

}  // namespace tarn_agents::examples
