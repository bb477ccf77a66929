#pragma once
// A request body read by appending what arrives, never zero-filled first
// (a string grown by resizing before copying into it fills every byte with
// zeros: a second pass over a large body, and the first touch of its fresh
// pages, for nothing).
//
// The room a body holds grows as its bytes arrive, never far ahead of
// them: a client that announces a length and sends a byte holds next to
// nothing, however large the length. The first 64 KiB go in one string,
// grown as a string grows (doubling) but never past the announced length;
// what comes after is kept in pieces, each at most as large as what has
// arrived, at most 1 MiB and never past the announced length, joined once
// when the body is taken (one copy, less than a doubling string makes,
// and without the blocks it outgrew left behind: a body that withholds its
// end would hold about three times the bytes the admission counts for it).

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
  // The length the body announced: no room is made beyond it.
  void expect(std::uint64_t length) noexcept { announced_ = length; }
  // The room held, in bytes: what has arrived and the room made for more.
  std::size_t room() const noexcept {
    std::size_t bytes = text_.capacity();
    for (const auto& piece : pieces_) bytes += piece.capacity();
    return bytes;
  }

  void append(std::string_view data) {
    const std::size_t arrived = size_;
    size_ += data.size();
    if (pieces_.empty()) {
      const std::size_t needed = text_.size() + data.size();
      if (needed <= std::max(text_.capacity(), FIRST_PIECE)) {
        // Doubling, as a string grows, but never past the announced length.
        if (needed > text_.capacity())
          text_.reserve(std::max(needed, to_come(arrived, std::min(2 * text_.capacity(), FIRST_PIECE))));
        text_.append(data);
        return;
      }
    } else {
      std::string& last = pieces_.back();
      const std::size_t fits = std::min(last.capacity() - last.size(), data.size());
      last.append(data.substr(0, fits));
      data.remove_prefix(fits);
      if (data.empty()) return;
    }
    // Room for at most as much again as has arrived: never much more than
    // the admission counts.
    const std::size_t before = size_ - data.size();
    const std::size_t room = to_come(before, std::clamp(before, FIRST_PIECE, LARGEST_PIECE));
    pieces_.emplace_back().reserve(std::max(room, data.size()));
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

  // `room`, or what the announced length leaves after `arrived` bytes when
  // that is less.
  std::size_t to_come(std::size_t arrived, std::size_t room) const noexcept {
    if (announced_ == 0 || arrived >= announced_) return room;
    return static_cast<std::size_t>(std::min<std::uint64_t>(room, announced_ - arrived));
  }

  std::string text_;
  std::vector<std::string> pieces_;  // what came after text_ outgrew its first room
  std::size_t size_ = 0;
  std::uint64_t announced_ = 0;  // 0: none (chunked)
};

}  // namespace tarn_agents::net::detail
