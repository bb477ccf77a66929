#pragma once
// A request body read by appending what arrives, never zero-filled first
// (a string grown by resizing before copying into it fills every byte with
// zeros: a second pass over a large body, and the first touch of its fresh
// pages, for nothing).
//
// A body with an announced length is appended to room reserved for that
// length once it begins to arrive. One without (chunked) is kept in pieces,
// each at most as large as what has arrived and at most 1 MiB, and joined
// when it is taken: a growing string would double its room and leave the
// blocks it outgrew behind, so that a body that withholds its end held about
// three times the bytes the admission counts for it.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_agents::net::detail {

class ArrivingBody {
 public:
  // What has arrived, in bytes.
  std::size_t size() const noexcept { return size_; }
  std::size_t max_size() const noexcept { return text_.max_size(); }
  void reserve(std::size_t bytes) { text_.reserve(bytes); }

  void append(std::string_view data) {
    size_ += data.size();
    if (pieces_.empty() && (text_.size() + data.size() <= std::max(text_.capacity(), FIRST_PIECE))) {
      text_.append(data);
      return;
    }
    if (!pieces_.empty()) {
      std::string& last = pieces_.back();
      const std::size_t fits = std::min(last.capacity() - last.size(), data.size());
      last.append(data.substr(0, fits));
      data.remove_prefix(fits);
      if (data.empty()) return;
    }
    // Room for at most as much again as has arrived: never much more than
    // the admission counts.
    const std::size_t arrived = size_ - data.size();
    pieces_.emplace_back().reserve(std::max(std::clamp(arrived, FIRST_PIECE, LARGEST_PIECE), data.size()));
    pieces_.back().append(data);
  }

  // The whole body, joined; this one is left empty.
  std::string take() {
    if (!pieces_.empty()) {
      text_.reserve(size_);
      for (auto& piece : pieces_) {
        text_.append(piece);
        std::string().swap(piece);
      }
      pieces_.clear();
    }
    size_ = 0;
    return std::exchange(text_, {});
  }

  // Frees what has arrived.
  void clear() noexcept {
    std::string().swap(text_);
    std::vector<std::string>().swap(pieces_);
    size_ = 0;
  }

 private:
  static constexpr std::size_t FIRST_PIECE = 64 * 1024;
  static constexpr std::size_t LARGEST_PIECE = 1024 * 1024;

  std::string text_;
  std::vector<std::string> pieces_;  // what came after text_ outgrew its first room
  std::size_t size_ = 0;
};

}  // namespace tarn_agents::net::detail
