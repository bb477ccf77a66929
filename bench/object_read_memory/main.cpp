// Peak resident memory of one object read (S3Client::get_object), against
// the object's size, the baseline a reader cannot go below (one copy of the
// body): ratio 1.0 is the body alone, 2.0 a second copy. The store is a
// loopback server on a thread of its own that announces the length and
// writes the body from one small buffer, so its memory does not count. An
// object over the client's bound is refused before its body.
//
//   ./bench_object_read_memory [megabytes ...]   (default 64 500)

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tarn_agents/platform/objstore/s3_client.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
namespace objstore = tarn_agents::objstore;

namespace {

// "VmHWM" (peak) or "VmRSS" (now) of this process, in bytes.
std::uint64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
  }
  return 0;
}

// Lets VmHWM start again from the present resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Answers each GET with `size` bytes of 'z' under their Content-Length.
class LoopbackStore {
 public:
  explicit LoopbackStore(std::uint64_t size) : acceptor_(context_, {asio::ip::address_v4::loopback(), 0}), size_(size) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackStore() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(context_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  void serve() {
    const std::string chunk(1 << 20, 'z');
    while (!stopping_) {
      tcp::socket socket(context_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      std::string request;
      asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size_) +
                               "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      asio::write(socket, asio::buffer(head), ec);
      for (std::uint64_t sent = 0; sent < size_ && !ec;) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size_ - sent));
        asio::write(socket, asio::buffer(chunk.data(), part), ec);
        sent += part;
      }
    }
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::uint64_t size_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void measure(std::uint64_t megabytes, std::uint64_t bound) {
  const std::uint64_t size = megabytes * 1000 * 1000;
  LoopbackStore store(size);
  objstore::S3ClientOptions options;
  options.max_object_size = bound;
  const objstore::S3Client client(store.endpoint(), "key", "secret", false, options);
  reset_peak();
  const std::uint64_t before = status_bytes("VmRSS");
  std::string outcome;
  std::size_t read = 0;
  try {
    read = client.get_object("bucket", "tool_outputs/big").size();
    outcome = "read";
  } catch (const objstore::ObjectTooLargeError&) {
    outcome = "refused";
  }
  const double growth = static_cast<double>(status_bytes("VmHWM") - before);
  std::printf("%5llu MB, bound %5llu MiB: %-7s peak growth %8.1f MB = %.2f x the object%s\n",
              static_cast<unsigned long long>(megabytes), static_cast<unsigned long long>(bound >> 20),
              outcome.c_str(), growth / 1e6, growth / static_cast<double>(size),
              read && read != size ? " (short read!)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {64, 500};
  for (const std::uint64_t megabytes : sizes) {
    measure(megabytes, objstore::DEFAULT_MAX_OBJECT_SIZE);
    measure(megabytes, std::uint64_t(1) << 30);  // a bound raised for this object
  }
}
