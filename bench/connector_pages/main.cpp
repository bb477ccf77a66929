// bench_connector_pages [pages] [items_per_page]
//
// One ORDOConnector::execute_endpoint call that follows `pages` pages by
// cursor (default 1000, the page bound) of `items_per_page` items each
// (default 50) from the local connector platform on loopback, repeated five
// times: prints the pages per second and the time of one whole call, best
// and median, and the number of items gathered.

#include "fakes/connector_platform/fake_connector_platform.hpp"

#include "tarn_agents/tools/ordo_connector.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using fake_connector_platform::Answer;

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : tarn_agents::MAX_PAGES;
  const int per_page = argc > 2 ? std::atoi(argv[2]) : 50;
  if (pages < 1 || per_page < 1) {
    std::fprintf(stderr, "usage: bench_connector_pages [pages] [items_per_page]\n");
    return 2;
  }
  fake_connector_platform::FakeConnectorPlatform platform("key");
  platform.set_endpoint("github", "listing", [pages, per_page](const json::object& input) {
    int page = 1;
    if (const json::value* cursor = input.if_contains("cursor"); cursor && cursor->is_string()) {
      page = std::atoi(std::string(cursor->get_string()).c_str());
    }
    json::array data;
    for (int i = 0; i < per_page; ++i) data.push_back(json::object{{"id", (page - 1) * per_page + i}, {"title", "item"}});
    json::object meta{{"has_next", page < pages}};
    if (page < pages) meta["forwards_cursor"] = std::to_string(page + 1);
    return Answer::json(json::object{{"data", std::move(data)}, {"meta", std::move(meta)}});
  });
  platform.start();
  tarn_agents::ORDOConnector connector(platform.base_url(), std::string("key"));

  std::vector<double> seconds;
  std::size_t items = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    json::object result = connector.execute_endpoint("github", "listing", {}, 1, true, pages);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (result.contains("error")) {
      std::fprintf(stderr, "failed: %s\n", std::string(result.at("error").as_string()).c_str());
      return 1;
    }
    items = result.at("data").as_array().size();
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("pages per call   %d (%d items each, %zu gathered)\n", pages, per_page, items);
  std::printf("call, best       %.3f s (%.0f pages/s)\n", seconds.front(), pages / seconds.front());
  std::printf("call, median     %.3f s (%.0f pages/s)\n", seconds[2], pages / seconds[2]);
  return 0;
}
