// list_bucket_objects PREFIX
//
// Lists the objects under PREFIX in the bucket that OBJECT_STORAGE_URL,
// _USER, _PASSWORD, _BUCKET and _SECURE name: one line per object with its
// content type, its "format" metadata and the start of its body. Exits 1
// when there is none or the bucket cannot be read.

#include "examples/common/program.hpp"

#include "tarn_agents/storage/clients/minio_client.hpp"

#include "tarn_agents/platform/common/utf8.hpp"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: list_bucket_objects PREFIX\n";
    return 2;
  }
  return tarn_agents::examples::run_program_status([&] {
    tarn_agents::MinioObjectStorage storage(tarn_agents::MinioConfig::from_env(), /*ensure_bucket=*/false);
    const auto keys = storage.list_objects(argv[1]);
    for (const auto& key : keys) {
      const auto stat = storage.client().stat_object(storage.bucket(), key);
      std::string format = "(none)";
      for (const auto& [name, value] : stat.metadata) {
        if (name == "format") format = value;
      }
      std::cout << "object " << key << "  " << stat.content_type << "  format=" << format << "  "
                << tarn_agents::common::utf8_cut(storage.get(key), 100) << "\n";
    }
    if (keys.empty()) std::cout << "no objects under " << argv[1] << "\n";
    return keys.empty() ? 1 : 0;
  });
}
