#pragma once
// The one JSON reader behind common::parse_json: Boost.JSON's basic_parser
// (its grammar, limits and error codes) with a handler that builds the value
// as boost::json::parse does, except for numbers: the parser's reading of a
// number is replaced, for this handler alone, by JsonNumberScanner's
// (json_number.hpp), which reads every number as std::from_chars does, in
// the same one pass over its digits. Boost 1.81's own reading is off by a
// unit in the last place for about one double in five written with 16 or
// 17 digits.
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
  bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code&);
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code&);
  bool on_double(double d, boost::json::string_view, boost::system::error_code&);
  bool on_bool(bool b, boost::system::error_code&);
  bool on_null(boost::system::error_code&);
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

  boost::json::value_stack values;
  JsonNumberScanner number;  // the number being read, across pieces
};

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
