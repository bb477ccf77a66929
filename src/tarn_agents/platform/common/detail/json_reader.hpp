#pragma once
// The one JSON reader behind common::parse_json: Boost.JSON's basic_parser
// (its grammar, limits and error codes) with a handler that builds the value
// as boost::json::parse does, except for numbers, which JsonNumberScanner
// (json_number.hpp) reads as std::from_chars does, on every Boost release:
// Boost 1.81's own reading is off by a unit in the last place for about one
// double in five written with 16 or 17 digits; the "precise" reading of
// later releases costs twice the default one and leaves hard cases to
// std::strtod, which takes the decimal point of the process's locale.
//
// How the scanner gets the number is the one thing that differs between
// Boost releases (json_reader.cpp): with Boost 1.81 the parser's reading of
// a number is replaced, for this handler alone, by the scanner's, in the
// same one pass over its digits; from Boost 1.83 the parser reads the
// grammar only (number_precision::none) and hands the number's text to the
// handler, which the scanner then reads.
//
// A document may be given in pieces (`write_some` with `more`); a number
// cut between two pieces is read whole.

#include "tarn_agents/platform/common/detail/json_number.hpp"

#include <boost/json/basic_parser.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn_agents::common::detail {

// The handler basic_parser calls; public only because basic_parser names it.
struct ExactNumberValueBuilder {
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  ExactNumberValueBuilder(unsigned char* temp, std::size_t temp_size);

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return true; }
  bool on_object_end(std::size_t n, boost::system::error_code&);
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::system::error_code&);
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&);
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&);
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&);
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&);
  // The number callbacks are given the number's text (from Boost 1.83; see
  // above), the value the parser read being none.
  bool on_number_part(boost::json::string_view s, boost::system::error_code& ec);
  bool on_int64(std::int64_t, boost::json::string_view s, boost::system::error_code& ec);
  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::system::error_code& ec);
  bool on_double(double, boost::json::string_view s, boost::system::error_code& ec);
  bool on_bool(bool b, boost::system::error_code&);
  bool on_null(boost::system::error_code&);
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

  // The number the scanner read, pushed; false (`ec` set) when refused.
  bool push_number(const JsonNumberScanner::Read& number, boost::system::error_code& ec);

  boost::json::value_stack values;
  JsonNumberScanner number;  // the number being read, across pieces
  // The piece being read, for the number text the parser hands over: the
  // scanner reads on to the piece's end, as the parser does.
  const char* piece_end = nullptr;
  bool more = false;
  bool number_cut = false;  // a part of the number came in an earlier piece
};

// `options` as the reader gives them to the parser: Boost's reader with
// these refuses a text with the code this reader gives it, but for the
// exponents beyond an int this reader refuses (see JsonNumberScanner).
boost::json::parse_options number_grammar(boost::json::parse_options options);

class JsonReader {
 public:
  // `temp` (may be null) is scratch room for the value under construction,
  // as boost::json::parse uses a buffer on its stack; the value's nodes come
  // from `storage`.
  JsonReader(boost::json::storage_ptr storage, const boost::json::parse_options& options,
             unsigned char* temp = nullptr, std::size_t temp_size = 0);
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Reads `piece`; `more` says that more of the document follows. Returns
  // how much was read: a document that ends before the piece does reads no
  // further (the caller refuses the rest, see parse_json).
  std::size_t write_some(bool more, std::string_view piece, boost::system::error_code& ec);
  bool done() const noexcept { return parser_.done(); }
  // The document read; only once done().
  boost::json::value release();

 private:
  boost::json::basic_parser<ExactNumberValueBuilder> parser_;
};

}  // namespace tarn_agents::common::detail
