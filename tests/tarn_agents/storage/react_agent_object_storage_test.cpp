// A ReAct agent whose stored tool outputs live in a bucket of moto_server,
// chosen from the environment: the second tool call passes
// "$tool_output.<call_id>" of the first and receives the value read back
// from the bucket.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <boost/json.hpp>

#include "fakes/openai/fake_openai_server.hpp"
#include "interop/moto_peer.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/storage/providers/pickle.hpp"
#include "tarn_agents/storage/storage.hpp"
#include "tarn_agents/storage/storage_env.hpp"
#include "tarn_agents/utils/langgraph/tool_output_management.hpp"

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace objstore = tarn_agents::objstore;

namespace tarn_agents {
namespace {

namespace json = boost::json;

constexpr const char* REFERENCE_SCRIPT = R"([
  {"tool_calls": [{"name": "fetch_report", "arguments": {"year": 2024}, "id": "call_a"}]},
  {"tool_calls": [{"name": "summarize", "arguments": {"report": "$tool_output.call_a"}, "id": "call_b"}]},
  {"reply": "The report is summarized."}])";

// Passes every call on to the real client and notes the thread it ran on.
class ThreadNotingClient : public BaseObjectStorageClient {
 public:
  explicit ThreadNotingClient(std::shared_ptr<MinioObjectStorage> inner) : inner_(std::move(inner)) {}
  std::vector<std::pair<std::string, std::thread::id>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool object_exists(const std::string& key) override { return note("exists"), inner_->object_exists(key); }
  std::string get(const std::string& key) override { return note("get"), inner_->get(key); }
  void delete_object(const std::string& key) override { note("delete"), inner_->delete_object(key); }

 protected:
  std::string upload_object(const std::string& key, UploadData data, std::optional<std::string> filename,
                            std::optional<std::string> content_type, std::optional<ObjectMetadata> metadata) override {
    note("upload");
    return inner_->upload(key, std::move(data), std::move(filename), std::move(content_type), std::move(metadata));
  }
  std::string presigned_url(const std::string& key, int expires, std::optional<ObjectMetadata> headers) override {
    return inner_->generate_presigned_url(key, expires, std::move(headers));
  }

 private:
  void note(const char* call) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call, std::this_thread::get_id());
  }
  std::shared_ptr<MinioObjectStorage> inner_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> calls_;
};

std::shared_ptr<chat::StructuredTool> returning(std::string name, std::string output,
                                                std::shared_ptr<json::object> seen_args) {
  return chat::StructuredTool::from_function(
      std::move(name), "A tool.", {},
      [output = std::move(output), seen_args](json::object args,
                                              const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        *seen_args = std::move(args);
        co_return output;
      });
}

TEST(ReactAgentOnObjectStorage, AReferenceResolvesFromTheBucket) {
  auto& moto = interop::MotoPeer::shared();
  if (!moto.skip_reason().empty()) GTEST_SKIP() << moto.skip_reason();
  tarn_agents::testing::StorageEnv env;
  env.minio(moto.endpoint(), "react-outputs");
  env.set("OBJECT_STORAGE_USER", "testing");
  env.set("OBJECT_STORAGE_PASSWORD", "testing");
  env.set("TOOL_OUTPUT_STORAGE_TYPE", "object_storage");

  fake_openai::FakeOpenAIServer model(fake_openai::parse_script(json::parse(REFERENCE_SCRIPT)));
  model.start();
  env.set("OPENAI_BASE_URL", model.base_url());
  env.set("OPENAI_API_KEY", "sk-test");

  // From the environment, as an application would build it.
  auto provider = StorageProviderFactory::create_from_env();
  auto* object_storage = dynamic_cast<ObjectStorageProvider*>(provider.get());
  ASSERT_NE(object_storage, nullptr);
  auto minio = std::dynamic_pointer_cast<MinioObjectStorage>(object_storage->client());
  ASSERT_NE(minio, nullptr);
  // The same provider, with the client's calls noted.
  auto noting = std::make_shared<ThreadNotingClient>(minio);
  auto noted_provider = std::make_shared<ObjectStorageProvider>(noting, object_storage->prefix());
  auto manager = std::make_shared<ToolOutputManager>(ToolOutputConfig{.storage_provider = noted_provider});
  ASSERT_TRUE(manager->is_external_storage());

  const std::string report = "Quarterly figures: " + std::string(5000, 'x');
  auto fetch_args = std::make_shared<json::object>();
  auto summarize_args = std::make_shared<json::object>();
  auto fetch = returning("fetch_report", report, fetch_args);
  fetch->store_final_output = true;
  auto summarize = returning("summarize", "Summary: mostly x.", summarize_args);
  LangGraphReactAgent agent("analyst", "Analyse reports.",
                            {.model = "openai/gpt-4o-mini",
                             .tools = ToolList{fetch, summarize},
                             .tool_output_manager = manager});
  RunArgs args{.configurable = std::make_shared<json::value>(json::object{{"thread_id", "t-report"}})};
  AgentRunResult result = agent.run("Summarize the 2024 report.", args);
  EXPECT_EQ(result.get<json::value>("output"), json::value("The report is summarized."));
  EXPECT_EQ(*summarize_args, (json::object{{"report", report}}));

  // The output lives in the bucket under the prefix, thread and call id.
  const auto& s3 = minio->client();
  EXPECT_EQ(s3.get_object("react-outputs", "tool_outputs/t-report:call_a"), pickle_dumps(json::value(report)));
  const auto stat = s3.stat_object("react-outputs", "tool_outputs/t-report:call_a");
  EXPECT_EQ(stat.content_type, "application/octet-stream");
  // (moto drops "storage_key": names with "_" are lost there; the fake
  // checks that one.)
  EXPECT_EQ(stat.metadata, (objstore::Metadata{{"format", "pickle"}}));

  // The upload ran on the blocking-work pool, not on the run's loop (the
  // thread that called `run`).
  const auto calls = noting->calls();
  bool uploaded = false;
  for (const auto& [call, thread] : calls) {
    if (call == "upload") {
      uploaded = true;
      EXPECT_NE(thread, std::this_thread::get_id());
    }
  }
  EXPECT_TRUE(uploaded);
}

}  // namespace
}  // namespace tarn_agents
