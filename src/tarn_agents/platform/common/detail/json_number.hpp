#pragma once
// One JSON number read from its text in one pass, as the text arrives
// (a document may come in pieces, and a number may be cut between two).
//
// What it reads as: an integer (no fraction, no exponent) is an int64 when
// it fits, a uint64 when it fits that, else a double; any other number is
// the double nearest to its decimal value, ties to even, as std::from_chars
// reads it (an infinity or a zero beyond the range of a double, so that
// find_number_out_of_range names the field). Up to 19 significant digits
// are kept exactly as they are read and converted at once (Clinger's exact
// case, else Eisel and Lemire's); a longer mantissa, and the rare number
// the latter cannot decide, are read again from the whole text.
//
// What it refuses, and where, is Boost.JSON's grammar and error codes:
// `syntax` at a byte that cannot come next, `exponent_overflow` at an
// exponent beyond an int, `incomplete` where the document ends before a
// digit that must come.

#include <boost/json/error.hpp>

#include <cstdint>
#include <string>

namespace tarn_agents::common::detail {

class JsonNumberScanner {
 public:
  enum class Stop {
    ended,    // the number is read; `at` is past it
    cut,      // the input ended and more may follow: resume() goes on with it
    refused,  // `fault` says why; `at` is the byte at fault
  };
  enum class Kind { int64, uint64, double_ };
  struct Read {
    const char* at;
    Stop stop;
    Kind kind;
    boost::json::error fault;
    std::int64_t int64;
    std::uint64_t uint64;
    double double_;
  };

  // A number from its first byte ('-' or a digit) at `p` to at most `end`;
  // `more`: input follows `end`.
  Read scan(const char* p, const char* end, bool more);
  // Goes on with the number a piece cut, from the next piece's start.
  Read resume(const char* p, const char* end, bool more);

 private:
  enum class State : std::uint8_t {
    first,       // a '-' or the first digit
    int_first,   // the integer part's first digit (after '-')
    after_zero,  // a '.', an 'e' or the end (the integer part is "0")
    int_digits,
    frac_first,  // a digit after '.'
    frac_digits,
    exp_sign,    // a sign or a digit after 'e'
    exp_first,   // a digit after the exponent's sign
    exp_digits,
  };
  // What the bytes read so far say.
  struct Digits {
    std::uint64_t mantissa = 0;  // the first 19 significant digits
    std::int64_t scale = 0;      // the mantissa's decimal exponent, before the written one
    std::int32_t exponent = 0;   // as written, without its sign
    int count = 0;               // significant digits (beyond 19 too)
    bool negative = false;
    bool integer = true;         // no fraction or exponent
    bool exp_negative = false;
  };

  // A number with room after it, of the common shape, read at once; false
  // for any other (and for every fault), left to read().
  bool read_common(const char* p, Read& out) noexcept;
  void read(State state, const Digits& so_far, const char* p, const char* end, bool more, Read& out);
  // The number whose text runs from `begin` to `end` (with the pieces cut
  // before), read; the next byte is at `at`.
  void finish(const Digits& d, const char* begin, const char* end, const char* at, Read& out);
  static void read_from_text(const Digits& d, const char* begin, const char* end, Read& out);

  State cut_state_ = State::first;
  Digits cut_digits_;
  std::string text_;  // the pieces of a number cut between them
};

}  // namespace tarn_agents::common::detail
