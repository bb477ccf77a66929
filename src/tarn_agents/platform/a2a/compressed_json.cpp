#include "tarn_agents/platform/a2a/detail/compressed_json.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace tarn_agents::a2a {

namespace {

// What tasks repeat, the most frequent last (deflate reaches the end of its
// dictionary with the shortest distances). Changing it makes stored bytes
// unreadable, which is fine: they live only as long as the process.
constexpr std::string_view DICTIONARY =
    R"("auth-required""rejected""failed""canceled","reference_task_ids":[],"extensions":["mimeType":"image/png")"
    R"("file":{"bytes":"uri":"kind":"file","data":{"kind":"data","append":true,"lastChunk":true,)"
    R"("tool_calls":[{"name":"args":{"output":"tool_info":{"id":"execution_time":"status":"running")"
    R"("status":"finished","kind":"agent_thinking_step","kind":"final_response","agent_name":")"
    R"("previous_step_ids":[],"step_id":"time":"thinking_and_activity_info":"total_usage":)"
    R"({"input_tokens":"output_tokens":"total_tokens":"usage_metadata":"references":[])"
    R"("Performing agent tasks""Agent thinking and activity finished""Task completed successfully.")"
    R"("name":"final_response","description":"artifacts":[{"artifactId":")"
    R"("input-required","submitted","working","completed","metadata":{"kind":"status-update","final":)"
    R"("history":[{"kind":"message","role":"user","parts":[{"kind":"text","text":")"
    R"(","messageId":"","taskId":"","contextId":"","timestamp":"20)"
    R"(,"status":{"state":"completed","message":{"kind":"message","role":"agent","parts":[{"kind":"text","text":")"
    R"({"id":"","contextId":"","kind":"task",)";

const Bytef* dictionary_bytes() { return reinterpret_cast<const Bytef*>(DICTIONARY.data()); }

// One deflate and one inflate state per thread, reset between uses: setting
// one up allocates a few hundred kilobytes, too much for every task. The
// deflate's match table is small (memory level 5: 4,096 entries) because a
// reset clears it: the default one (32,768 entries) is 64 kB written per
// task, a third of a task's deflate and its cache, and a task of a few
// kilobytes deflates to the same bytes with the smaller table.
struct Deflater {
  Deflater() { ok = deflateInit2(&stream, 6, Z_DEFLATED, -15, 5, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok) deflateEnd(&stream);
  }
  z_stream stream{};
  bool ok = false;
};

struct Inflater {
  Inflater() { ok = inflateInit2(&stream, -15) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&stream);
  }
  z_stream stream{};
  bool ok = false;
};

}  // namespace

CompressedJson CompressedJson::compress(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2)
    throw common::RuntimeError("a task of " + std::to_string(text.size()) + " bytes is too large to store");
  thread_local Deflater deflater;
  if (!deflater.ok) throw common::RuntimeError("zlib: cannot set up deflate");
  z_stream& z = deflater.stream;
  if (deflateReset(&z) != Z_OK || deflateSetDictionary(&z, dictionary_bytes(), DICTIONARY.size()) != Z_OK)
    throw common::RuntimeError("zlib: cannot reset deflate");
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw common::RuntimeError("zlib: deflate failed");
  const std::size_t size = out.size() - z.avail_out;

  CompressedJson result;
  auto bytes = std::make_shared_for_overwrite<unsigned char[]>(size);
  std::memcpy(bytes.get(), out.data(), size);
  result.bytes_ = std::move(bytes);
  result.size_ = static_cast<std::uint32_t>(size);
  result.text_size_ = static_cast<std::uint32_t>(text.size());
  return result;
}

std::string CompressedJson::text() const {
  if (!bytes_) return {};
  thread_local Inflater inflater;
  if (!inflater.ok) throw common::RuntimeError("zlib: cannot set up inflate");
  z_stream& z = inflater.stream;
  if (inflateReset(&z) != Z_OK || inflateSetDictionary(&z, dictionary_bytes(), DICTIONARY.size()) != Z_OK)
    throw common::RuntimeError("zlib: cannot reset inflate");
  std::string out(text_size_, '\0');
  z.next_in = const_cast<Bytef*>(bytes_.get());
  z.avail_in = size_;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = text_size_;
  const int rc = inflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END || z.avail_out != 0) throw common::RuntimeError("zlib: stored task is damaged");
  return out;
}

}  // namespace tarn_agents::a2a
