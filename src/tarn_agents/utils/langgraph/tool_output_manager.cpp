#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <tuple>
#include <vector>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/storage/providers/memory.hpp"
#include "tarn_agents/utils/langgraph/detail/tool_output_index.hpp"
#include "tarn_agents/utils/langgraph/detail/tool_output_log.hpp"
#include "tarn_agents/utils/langgraph/detail/tool_output_size.hpp"

namespace tarn_agents {

namespace {

// `max_age_minutes` as a duration, kept within what the clock's duration can
// hold (about 290 years either way).
std::chrono::system_clock::duration max_age_of(const ToolOutputConfig& config) {
  using Duration = std::chrono::system_clock::duration;
  constexpr auto limit = std::chrono::duration_cast<std::chrono::minutes>(Duration::max()).count() - 1;
  const auto minutes = std::clamp<std::int64_t>(config.max_age_minutes, -limit, limit);
  return std::chrono::duration_cast<Duration>(std::chrono::minutes(minutes));
}

// Below this many held outputs the tables stay in the processor's caches,
// where asking for them ahead only costs time.
constexpr std::size_t PREFETCHED_FROM = std::size_t{1} << 15;

// An expired output taken out of the table, with what orders the sweep's
// report of it.
struct ExpiredOutput {
  std::uint64_t thread_rank = 0;
  std::uint64_t stored_order = 0;
  std::string thread_id;
  std::string call_id;
};

}  // namespace

boost::json::object ToolOutputStorageStats::to_json() const {
  return {{"total_outputs", total_outputs},
          {"total_size_bytes", total_size_bytes},
          {"external_storage_count", external_storage_count},
          {"memory_storage_count", memory_storage_count},
          {"storage_provider_type", storage_provider_type}};
}

ToolOutputManager::ToolOutputManager(ToolOutputConfig config, ToolOutputClock clock)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      storage_provider_(config_.storage_provider ? config_.storage_provider
                                                 : std::make_shared<InMemoryStorageProvider>()),
      in_memory_(dynamic_cast<InMemoryStorageProvider*>(storage_provider_.get())),
      records_(std::make_unique<ToolOutputIndex>()) {}

ToolOutputManager::~ToolOutputManager() = default;

ToolOutputTime ToolOutputManager::now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

std::string ToolOutputManager::get_storage_key(std::string_view thread_id, std::string_view call_id) {
  std::string key;
  key.reserve(thread_id.size() + 1 + call_id.size());
  key.append(thread_id).append(":").append(call_id);
  return key;
}

bool ToolOutputManager::is_external_storage() const { return in_memory_ == nullptr; }

void ToolOutputManager::prefetch_data(std::string_view thread_id, std::string_view call_id) const {
  // The usual short keys are hinted without allocating; longer ones are not.
  std::array<char, 64> key{};
  if (in_memory_ == nullptr || thread_id.size() + 1 + call_id.size() > key.size()) return;
  char* end = std::copy(thread_id.begin(), thread_id.end(), key.data());
  *end++ = ':';
  end = std::copy(call_id.begin(), call_id.end(), end);
  in_memory_->prefetch(std::string_view(key.data(), static_cast<std::size_t>(end - key.data())));
}

void ToolOutputManager::prefetch_output(std::string_view thread_id, std::string_view call_id) const {
  if (records_->size() < PREFETCHED_FROM) return;
  records_->prefetch(thread_id, call_id);
  prefetch_data(thread_id, call_id);
}

void ToolOutputManager::prefetch_store(const StoreOutputParams& params, bool evicts) const {
  if (records_->size() < PREFETCHED_FROM) return;
  prefetch_output(params.thread_id, params.call_id);
  const auto* oldest = evicts ? records_->oldest() : nullptr;
  if (oldest == nullptr) return;
  records_->prefetch_oldest();
  prefetch_data(oldest->thread_id(), oldest->record.call_id);
}

void ToolOutputManager::store_output(StoreOutputParams params) {
  std::lock_guard lock(lock_);
  const auto& log = tool_output_logger();
  const auto capacity = static_cast<std::size_t>(std::max(config_.max_stored_outputs, 0));
  try {
    prefetch_store(params, records_->size() >= capacity);
    if (records_->find(params.thread_id, params.call_id) != nullptr) {
      log.warning("Overwriting existing tool output for call_id: " + params.call_id +
                  " in thread: " + params.thread_id);
      cleanup_single_output(params.call_id, params.thread_id);
    }
    const std::int64_t size_bytes = calculate_output_size(params.data);
    if (records_->size() >= capacity) evict_oldest();

    try {
      const std::string key = get_storage_key(params.thread_id, params.call_id);
      if (log.is_enabled_for(logkit::DEBUG)) log.debug("Storing data with key: " + key);
      storage_provider_->store(key, std::move(params.data));
      if (log.is_enabled_for(logkit::DEBUG)) {
        log.debug("Stored in " + storage_provider_->class_name() + " for " + params.call_id +
                  " (thread: " + params.thread_id + "): " + std::to_string(size_bytes) + " bytes");
      }
    } catch (const StorageError& e) {
      log.error("Storage error for " + params.call_id + " in thread " + params.thread_id + ": " + e.what());
      throw;
    } catch (...) {
      log.error("Unexpected error storing output for " + params.call_id + " in thread " + params.thread_id + ": " +
                common::exception_message(std::current_exception()));
      throw;
    }

    records_->insert(params.thread_id, ToolOutput{.call_id = params.call_id,
                                                  .tool_name = std::move(params.tool_name),
                                                  .timestamp = now(),
                                                  .size_bytes = size_bytes,
                                                  .tool_args = std::move(params.tool_args),
                                                  .data = nullptr,
                                                  .data_description = std::move(params.description),
                                                  .tags = std::move(params.tags),
                                                  .agent_name = std::move(params.agent_name)});
    total_size_bytes_ += size_bytes;
    ++call_count_;
    if (config_.cleanup_interval > 0 && call_count_ % config_.cleanup_interval == 0) cleanup_expired();

    if (log.is_enabled_for(logkit::DEBUG)) {
      log.debug("Stored output for " + params.call_id + " (thread: " + params.thread_id +
                "): " + std::to_string(size_bytes) + " bytes in " + storage_provider_->class_name() +
                ", total: " + std::to_string(records_->size()) + " outputs (" + std::to_string(total_size_bytes_) +
                " bytes)");
    }
  } catch (...) {
    log.error("Failed to store tool output for " + params.call_id + " in thread " + params.thread_id + ": " +
              common::exception_message(std::current_exception()));
    throw;
  }
}

std::optional<ToolOutput> ToolOutputManager::get_output(std::string_view call_id, std::string_view thread_id) {
  std::lock_guard lock(lock_);
  const auto& log = tool_output_logger();
  prefetch_output(thread_id, call_id);
  const ToolOutput* record = records_->find(thread_id, call_id);
  if (record == nullptr) {
    if (log.is_enabled_for(logkit::DEBUG)) {
      log.debug("Call ID " + std::string(call_id) + " not found in thread " + std::string(thread_id));
    }
    return std::nullopt;
  }
  try {
    const std::string key = get_storage_key(thread_id, call_id);
    if (log.is_enabled_for(logkit::DEBUG)) log.debug("Retrieving data with key: " + key);
    return record->with_data(storage_provider_->retrieve(key));
  } catch (const common::KeyError&) {
    log.warning("Data missing for " + std::string(call_id) + " in thread " + std::string(thread_id) +
                ", cleaning up metadata");
    // The record goes with its size, so the byte total keeps matching the
    // records held; the provider holds nothing to delete.
    if (const auto size_bytes = records_->erase(thread_id, call_id)) total_size_bytes_ -= *size_bytes;
  } catch (const StorageError& e) {
    log.error("Storage error retrieving " + std::string(call_id) + " from thread " + std::string(thread_id) + ": " +
              e.what());
  } catch (...) {
    log.error("Unexpected error retrieving " + std::string(call_id) + " from thread " + std::string(thread_id) +
              ": " + common::exception_message(std::current_exception()));
  }
  return std::nullopt;
}

bool ToolOutputManager::has_outputs(std::optional<std::string_view> thread_id) {
  std::lock_guard lock(lock_);
  if (thread_id && !thread_id->empty()) return records_->has_thread(*thread_id);
  return !records_->empty();
}

void ToolOutputManager::cleanup_single_output(const std::string& call_id, const std::string& thread_id) {
  forget_record(call_id, thread_id);
  delete_stored_data(call_id, thread_id);
}

void ToolOutputManager::forget_record(const std::string& call_id, const std::string& thread_id) {
  if (const auto size_bytes = records_->erase(thread_id, call_id)) total_size_bytes_ -= *size_bytes;
}

void ToolOutputManager::delete_stored_data(const std::string& call_id, const std::string& thread_id) {
  try {
    storage_provider_->delete_key(get_storage_key(thread_id, call_id));
  } catch (...) {
    tool_output_logger().warning("Failed to delete " + call_id + " from thread " + thread_id +
                                 " storage: " + common::exception_message(std::current_exception()));
  }
}

void ToolOutputManager::cleanup_expired() {
  const auto max_age = max_age_of(config_);
  // Records are ordered by timestamp, so the expired ones are a prefix: each
  // is taken from the front, which leaves the table at once. Each test reads
  // the clock itself, so a record that comes of age during the sweep goes too.
  std::vector<ExpiredOutput> expired;
  while (const auto* oldest = records_->oldest()) {
    if (!oldest->record.is_expired(max_age, now())) break;
    // The thread's creation rank is read before its last record goes.
    expired.push_back({.thread_rank = oldest->thread_rank(),
                       .stored_order = oldest->stored_order,
                       .thread_id = oldest->thread_id(),
                       .call_id = oldest->record.call_id});
    forget_record(expired.back().call_id, expired.back().thread_id);
  }
  // Their data go, and the log tells of them, thread by thread in the order
  // the threads were created, each thread's outputs in the order stored.
  std::sort(expired.begin(), expired.end(), [](const ExpiredOutput& a, const ExpiredOutput& b) {
    return std::tie(a.thread_rank, a.stored_order) < std::tie(b.thread_rank, b.stored_order);
  });
  const auto& log = tool_output_logger();
  for (const ExpiredOutput& output : expired) {
    delete_stored_data(output.call_id, output.thread_id);
    if (log.is_enabled_for(logkit::DEBUG)) {
      log.debug("Cleaned up expired output: " + output.call_id + " from thread " + output.thread_id);
    }
  }
  if (!expired.empty() && log.is_enabled_for(logkit::DEBUG)) {
    log.debug("Cleaned up " + std::to_string(expired.size()) + " expired outputs across all threads");
  }
}

void ToolOutputManager::evict_oldest() {
  // Records under an empty thread or call id are evicted like any other, so
  // that they can never hold the store above its capacity.
  const auto* oldest = records_->oldest();
  if (oldest == nullptr) return;
  const std::string call_id = oldest->record.call_id;
  const std::string thread_id = oldest->thread_id();
  // As `cleanup_single_output`, without looking the record up again.
  total_size_bytes_ -= records_->erase_oldest();
  delete_stored_data(call_id, thread_id);
  const auto& log = tool_output_logger();
  if (log.is_enabled_for(logkit::DEBUG)) log.debug("Evicted oldest output: " + call_id + " from thread " + thread_id);
}

void ToolOutputManager::clear_all() {
  std::lock_guard lock(lock_);
  const auto& log = tool_output_logger();
  try {
    storage_provider_->clear();
  } catch (const common::NotImplementedError&) {
    records_->for_each([&](const std::string& thread_id, const ToolOutput& record) {
      try {
        storage_provider_->delete_key(get_storage_key(thread_id, record.call_id));
      } catch (...) {
        log.warning("Failed to delete " + record.call_id + " from thread " + thread_id +
                    " during clear_all: " + common::exception_message(std::current_exception()));
      }
    });
  } catch (...) {
    log.error("Failed to clear storage: " + common::exception_message(std::current_exception()));
  }
  records_->clear();
  total_size_bytes_ = 0;
  log.info("Cleared all stored outputs");
}

ToolOutputStorageStats ToolOutputManager::get_storage_stats() {
  std::lock_guard lock(lock_);
  const auto total = static_cast<std::int64_t>(records_->size());
  const std::int64_t external = is_external_storage() ? total : 0;
  return {.total_outputs = total,
          .total_size_bytes = total_size_bytes_,
          .external_storage_count = external,
          .memory_storage_count = total - external,
          .storage_provider_type = storage_provider_->class_name()};
}

std::int64_t ToolOutputManager::call_count() {
  std::lock_guard lock(lock_);
  return call_count_;
}

}  // namespace tarn_agents
