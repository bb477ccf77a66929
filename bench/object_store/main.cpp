// Milliseconds per store and per retrieve of a 1 KB and a 1 MB tool output,
// through our client and through the official JavaScript S3 client, against
// the same moto_server in the same run; the ratio is ours over theirs (below
// 1: ours is faster). A third line stores and retrieves through the object
// storage provider, pickling included.
//
//   ./bench_object_store [rounds]   (default 40; node and `npm ci` in tests/interop needed)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/json.hpp>

#include "interop/moto_peer.hpp"
#include "tarn_agents/storage/storage.hpp"

namespace json = boost::json;
using namespace tarn_agents;

namespace {

struct Timing {
  double put_ms = 0;
  double get_ms = 0;
};

template <typename Body>
double ms_per_call(int rounds, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

Timing ours(MinioObjectStorage& client, std::size_t size, int rounds) {
  const std::string body(size, 'x');
  client.upload("bench/ours", body);  // untimed: opens the connection
  Timing timing;
  timing.put_ms = ms_per_call(rounds, [&] { client.upload("bench/ours", body, std::nullopt, "application/octet-stream"); });
  timing.get_ms = ms_per_call(rounds, [&] {
    if (client.get("bench/ours").size() != size) std::abort();
  });
  return timing;
}

Timing provider_round(ObjectStorageProvider& provider, std::size_t size, int rounds) {
  const json::value output(std::string(size, 'x'));
  provider.store("t:bench", output);
  Timing timing;
  timing.put_ms = ms_per_call(rounds, [&] { provider.store("t:bench", output); });
  timing.get_ms = ms_per_call(rounds, [&] {
    if (provider.retrieve("t:bench").as_string().size() != size) std::abort();
  });
  return timing;
}

std::optional<Timing> theirs(const std::string& endpoint, std::size_t size, int rounds) {
  const std::string command = "node " + std::string(TARN_SOURCE_DIR) + "/tests/interop/s3_peer.mjs bench " + endpoint +
                              " bench-object-store " + std::to_string(size) + " " + std::to_string(rounds) +
                              " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[512];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  const json::value result = json::parse(out);
  return Timing{result.at("put_ms").to_number<double>(), result.at("get_ms").to_number<double>()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
  auto& moto = interop::MotoPeer::shared();
  if (!moto.skip_reason().empty()) {
    std::fprintf(stderr, "%s\n", moto.skip_reason().c_str());
    return 1;
  }
  auto client =
      std::make_shared<MinioObjectStorage>(MinioConfig{moto.endpoint(), "testing", "testing", "bench-object-store", false});
  ObjectStorageProvider provider(client, "tool_outputs");
  std::printf("%-8s %-22s %10s %10s\n", "size", "client", "store ms", "fetch ms");
  for (std::size_t size : {std::size_t{1024}, std::size_t{1024 * 1024}}) {
    const int n = size > 100000 ? std::max(5, rounds / 4) : rounds;
    const Timing mine = ours(*client, size, n);
    const Timing pickled = provider_round(provider, size, n);
    const auto js = theirs(moto.endpoint(), size, n);
    const char* label = size == 1024 ? "1 KB" : "1 MB";
    std::printf("%-8s %-22s %10.3f %10.3f\n", label, "ours (S3 layer)", mine.put_ms, mine.get_ms);
    std::printf("%-8s %-22s %10.3f %10.3f\n", label, "ours (provider)", pickled.put_ms, pickled.get_ms);
    if (js) {
      std::printf("%-8s %-22s %10.3f %10.3f\n", label, "@aws-sdk/client-s3", js->put_ms, js->get_ms);
      std::printf("%-8s %-22s %10.2f %10.2f\n", label, "ratio ours/js", mine.put_ms / js->put_ms,
                  mine.get_ms / js->get_ms);
    } else {
      std::printf("%-8s %-22s (node with @aws-sdk/client-s3 unavailable: npm ci in tests/interop)\n", label, "");
    }
  }
  return 0;
}
