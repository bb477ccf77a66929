#include "tarn_agents/platform/common/json_parse.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/system/system_error.hpp>

namespace tarn_agents::common {

namespace {

boost::json::parse_options options() {
  boost::json::parse_options opt;
  opt.max_depth = JSON_MAX_DEPTH;
  return opt;
}

}  // namespace

boost::json::value parse_json(std::string_view text, boost::system::error_code& ec) {
  return boost::json::parse(text, ec, {}, options());
}

boost::json::value parse_json(std::string_view text) {
  boost::system::error_code ec;
  auto value = parse_json(text, ec);
  if (ec) throw boost::system::system_error(ec);
  return value;
}

}  // namespace tarn_agents::common
