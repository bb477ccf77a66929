// The reader of stored pickles (a bucket may hold anything): any bytes are
// either refused with a ValueError or read into a value that writes back as
// JSON and survives our own pickling unchanged. The reader never builds an
// object, so no input can run code.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/storage/providers/pickle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  boost::json::value value;
  try {
    value = tarn_agents::pickle_loads(bytes);
  } catch (const tarn_agents::common::ValueError&) {
    return 0;
  }
  const std::string text = fuzz::written(value);
  const boost::json::value again = tarn_agents::pickle_loads(tarn_agents::pickle_dumps(value));
  if (fuzz::written(again) != text) fuzz::broken("a value changed through our own pickle", text);
  return 0;
}
