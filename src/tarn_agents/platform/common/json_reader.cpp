#include "tarn_agents/platform/common/detail/json_reader.hpp"

#include "tarn_agents/platform/common/detail/json_number.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/system/system_error.hpp>

#include <utility>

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

bool ExactNumberValueBuilder::on_number_part(boost::json::string_view s, boost::system::error_code&) {
  number_start.append(s.data(), s.size());
  return true;
}

bool ExactNumberValueBuilder::on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code&) {
  number_start.clear();
  values.push_int64(i);
  return true;
}

bool ExactNumberValueBuilder::on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code&) {
  number_start.clear();
  values.push_uint64(u);
  return true;
}

bool ExactNumberValueBuilder::on_double(double estimate, boost::json::string_view s, boost::system::error_code&) {
  if (number_start.empty()) {
    values.push_double(exact_json_double(std::string_view(s.data(), s.size()), estimate));
    return true;
  }
  number_start.append(s.data(), s.size());
  values.push_double(exact_json_double(number_start, estimate));
  number_start.clear();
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
