#pragma once
// JSON text kept deflated in memory: how the in-memory task store holds tasks
// that wait (finished, or waiting for input). The deflate dictionary holds
// the texts that every task repeats (field names, kinds, states, the usual
// status texts), so they cost nothing per task; within a task, deflate
// shares what repeats (ids, texts echoed in artifacts). Copies share the
// bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarn_agents::a2a {

class CompressedJson {
 public:
  CompressedJson() = default;
  // Throws common::RuntimeError when zlib fails (out of memory).
  static CompressedJson compress(std::string_view text);
  // The text as it was given. Throws common::RuntimeError for damaged bytes.
  std::string text() const;

  std::size_t compressed_size() const noexcept { return size_; }
  std::size_t text_size() const noexcept { return text_size_; }

 private:
  std::shared_ptr<const unsigned char[]> bytes_;
  std::uint32_t size_ = 0;
  std::uint32_t text_size_ = 0;
};

}  // namespace tarn_agents::a2a
