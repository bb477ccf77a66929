#include "tarn_agents/platform/common/detail/json_reader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/system/system_error.hpp>
#include <boost/version.hpp>

#include <type_traits>
#include <utility>

namespace tarn_agents::common::detail {

// Defined before the parser's number reading, which calls it for every
// number, so that it is inlined there.
inline bool ExactNumberValueBuilder::push_number(const JsonNumberScanner::Read& number, boost::system::error_code& ec) {
  switch (number.stop) {
    case JsonNumberScanner::Stop::ended:
      break;
    case JsonNumberScanner::Stop::refused:
      ec = number.fault;
      return false;
    case JsonNumberScanner::Stop::cut:  // the parser found the number whole
      ec = boost::json::error::incomplete;
      return false;
  }
  switch (number.kind) {
    case JsonNumberScanner::Kind::int64:
      values.push_int64(number.int64);
      break;
    case JsonNumberScanner::Kind::uint64:
      values.push_uint64(number.uint64);
      break;
    case JsonNumberScanner::Kind::double_:
      values.push_double(number.double_);
      break;
  }
  return true;
}

}  // namespace tarn_agents::common::detail

// How the scanner gets each number is all that differs between Boost
// releases here (see json_reader.hpp).
#if BOOST_VERSION / 100 == 1081
// basic_parser reads a number in parse_number, a member template for each
// first byte and for resuming. For ExactNumberValueBuilder each of them is
// replaced by the scanner's reading, written against the parser's members
// and suspension as Boost 1.81 has them.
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
    return h_.push_number(number, ec_) ? number.at : fail(number.at);                                             \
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

boost::json::parse_options tarn_agents::common::detail::number_grammar(boost::json::parse_options options) {
  return options;
}
#elif BOOST_VERSION >= 108300
// The parser checks the grammar of a number and hands over its text.
boost::json::parse_options tarn_agents::common::detail::number_grammar(boost::json::parse_options options) {
  options.numbers = boost::json::number_precision::none;
  return options;
}
#else
#error "The JSON reader needs Boost 1.81, or 1.83 or later"
#endif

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

bool ExactNumberValueBuilder::on_number_part(boost::json::string_view s, boost::system::error_code& ec) {
  if (s.empty()) return true;
  // The part runs to the piece's end, where the scanner finds it cut.
  const JsonNumberScanner::Read part =
      number_cut ? number.resume(s.data(), s.data() + s.size(), true) : number.scan(s.data(), s.data() + s.size(), true);
  number_cut = true;
  if (part.stop != JsonNumberScanner::Stop::refused) return true;
  ec = part.fault;
  return false;
}

namespace {

// The rest of a number whose text the parser hands over, read by the
// scanner up to the piece's end, as the parser read it.
JsonNumberScanner::Read read_number_text(ExactNumberValueBuilder& builder, boost::json::string_view s) {
  if (std::exchange(builder.number_cut, false)) return builder.number.resume(s.data(), builder.piece_end, builder.more);
  return builder.number.scan(s.data(), builder.piece_end, builder.more);
}

}  // namespace

bool ExactNumberValueBuilder::on_int64(std::int64_t, boost::json::string_view s, boost::system::error_code& ec) {
  return push_number(read_number_text(*this, s), ec);
}

bool ExactNumberValueBuilder::on_uint64(std::uint64_t, boost::json::string_view s, boost::system::error_code& ec) {
  return push_number(read_number_text(*this, s), ec);
}

bool ExactNumberValueBuilder::on_double(double, boost::json::string_view s, boost::system::error_code& ec) {
  return push_number(read_number_text(*this, s), ec);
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
    : parser_(number_grammar(options), temp, temp_size) {
  parser_.handler().values.reset(std::move(storage));
}

JsonReader::~JsonReader() = default;

std::size_t JsonReader::write_some(bool more, std::string_view piece, boost::system::error_code& ec) {
  parser_.handler().piece_end = piece.data() + piece.size();
  parser_.handler().more = more;
  return parser_.write_some(more, piece.data(), piece.size(), ec);
}

boost::json::value JsonReader::release() {
  if (!parser_.done()) throw boost::system::system_error(boost::json::error::incomplete);
  return parser_.handler().values.release();
}

}  // namespace tarn_agents::common::detail
