#pragma once
// The artifacts of a whole sub-agent stream. A graph sub-agent attaches an
// artifact to the first event after it appears (its tool result), so its
// final record alone would drop it; the delegation collects them from every
// record and hands them on with the final one.

#include "tarn_agents/agent/tool_managers/delegation_sub_agent.hpp"

#include <boost/json/array.hpp>

#include <set>
#include <string>

namespace tarn_agents {

class DelegationStreamArtifacts {
 public:
  // Adds the record's artifacts that were not seen yet (by data, name and
  // MIME type), in order.
  void collect(const A2AStreamRecord& record);
  // Gives `final_record` all collected artifacts; nothing changes when there
  // are none.
  void attach_to(A2AStreamRecord& final_record) const;

  const boost::json::array& all() const noexcept { return all_; }

 private:
  boost::json::array all_;
  std::set<std::string> seen_;
};

}  // namespace tarn_agents
