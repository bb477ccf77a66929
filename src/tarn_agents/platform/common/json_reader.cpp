#include "tarn_agents/platform/common/detail/json_reader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/system/system_error.hpp>
#include <boost/version.hpp>

#include <type_traits>
#include <utility>

// basic_parser reads a number in parse_number, a member template for each
// first byte and for resuming. For ExactNumberValueBuilder each of them is
// replaced by the scanner's reading, written against the parser's members
// and suspension as Boost 1.81 has them.
#if BOOST_VERSION / 100 != 1081
#error "The JSON reader's number reading is written against Boost 1.81's basic_parser"
#endif

#define TARN_EXACT_NUMBER_READING(STACK_EMPTY, FIRST)                                                             \
  template <>                                                                                                     \
  template <>                                                                                                     \
  const char* basic_parser<tarn_agents::common::detail::ExactNumberValueBuilder>::parse_number(                 \
      const char* p, std::integral_constant<bool, STACK_EMPTY>, std::integral_constant<char, FIRST>) {           \
    using Scanner = tarn_agents::common::detail::JsonNumberScanner;                                              \
    const Scanner::Read number = STACK_EMPTY || st_.empty() ? h_.number.scan(p, end_, more_) : [&] {             \
      state resumed;                                                                                              \
      st_.pop(resumed);                                                                                           \
      return h_.number.resume(p, end_, more_);                                                                    \
    }();                                                                                                          \
    if (number.stop == Scanner::Stop::cut) return suspend(number.at, state::num1);                                \
    if (number.stop == Scanner::Stop::refused) {                                                                  \
      BOOST_STATIC_CONSTEXPR source_location loc = BOOST_CURRENT_LOCATION;                                        \
      return fail(number.at, number.fault, &loc);                                                                 \
    }                                                                                                             \
    bool taken = false;                                                                                           \
    switch (number.kind) {                                                                                        \
      case Scanner::Kind::int64:                                                                                  \
        taken = h_.on_int64(number.int64, {}, ec_);                                                               \
        break;                                                                                                    \
      case Scanner::Kind::uint64:                                                                                 \
        taken = h_.on_uint64(number.uint64, {}, ec_);                                                             \
        break;                                                                                                    \
      case Scanner::Kind::double_:                                                                                \
        taken = h_.on_double(number.double_, {}, ec_);                                                            \
        break;                                                                                                    \
    }                                                                                                             \
    return taken ? number.at : fail(number.at);                                                                   \
  }

namespace boost::json {
TARN_EXACT_NUMBER_READING(true, '-')
TARN_EXACT_NUMBER_READING(true, '0')
TARN_EXACT_NUMBER_READING(true, '+')
TARN_EXACT_NUMBER_READING(true, 0)
TARN_EXACT_NUMBER_READING(false, '-')
TARN_EXACT_NUMBER_READING(false, '0')
TARN_EXACT_NUMBER_READING(false, '+')
TARN_EXACT_NUMBER_READING(false, 0)
}  // namespace boost::json

#undef TARN_EXACT_NUMBER_READING

namespace tarn_agents::common::detail {

ExactNumberValueBuilder::ExactNumberValueBuilder(unsigned char* temp, std::size_t temp_size)
    : values(boost::json::storage_ptr(), temp, temp_size) {}

bool ExactNumberValueBuilder::on_object_end(std::size_t n, boost::system::error_code&) {
  values.push_object(n);
  return true;
}

bool ExactNumberValueBuilder::on_array_end(std::size_t n, boost::system::error_code&) {
  values.push_array(n);
  return true;
}

bool ExactNumberValueBuilder::on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
  values.push_chars(s);
  return true;
}

bool ExactNumberValueBuilder::on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
  values.push_key(s);
  return true;
}

bool ExactNumberValueBuilder::on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
  values.push_chars(s);
  return true;
}

bool ExactNumberValueBuilder::on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
  values.push_string(s);
  return true;
}

bool ExactNumberValueBuilder::on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code&) {
  values.push_int64(i);
  return true;
}

bool ExactNumberValueBuilder::on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code&) {
  values.push_uint64(u);
  return true;
}

bool ExactNumberValueBuilder::on_double(double d, boost::json::string_view, boost::system::error_code&) {
  values.push_double(d);
  return true;
}

bool ExactNumberValueBuilder::on_bool(bool b, boost::system::error_code&) {
  values.push_bool(b);
  return true;
}

bool ExactNumberValueBuilder::on_null(boost::system::error_code&) {
  values.push_null();
  return true;
}

JsonReader::JsonReader(boost::json::storage_ptr storage, const boost::json::parse_options& options,
                       unsigned char* temp, std::size_t temp_size)
    : parser_(options, temp, temp_size) {
  parser_.handler().values.reset(std::move(storage));
}

JsonReader::~JsonReader() = default;

std::size_t JsonReader::write_some(bool more, std::string_view piece, boost::system::error_code& ec) {
  return parser_.write_some(more, piece.data(), piece.size(), ec);
}

boost::json::value JsonReader::release() {
  if (!parser_.done()) throw boost::system::system_error(boost::json::error::incomplete);
  return parser_.handler().values.release();
}

}  // namespace tarn_agents::common::detail
