#pragma once
// Memory per stored task: many `message/send` requests whose agent leaves a
// task like a tool-using agent's (status updates with step metadata, a tool
// call and its result, the answer as an artifact), each with its own text;
// the server's resident memory before and after, each reading taken after
// the server settled (a garbage collection for node, malloc_trim for ours).

#include <functional>

namespace bench {

struct StoredTasks {
  int tasks = 0;
  int failures = 0;
  double task_json_bytes = 0;  // mean size of a task's JSON as answered
  long rss_before_kb = 0;
  long rss_after_kb = 0;
  double seconds = 0;

  double kb_per_task() const { return tasks ? static_cast<double>(rss_after_kb - rss_before_kb) / tasks : 0.0; }
};

StoredTasks run_stored_tasks(int port, int tasks, int connections, const std::function<long()>& rss_kb);

}  // namespace bench
