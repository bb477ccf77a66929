#pragma once
// Where a request body's JSON nodes are made while it is built: one block
// per body, taken from those the thread kept from its earlier bodies, so a
// body costs one small allocation instead of one per node, and freeing it
// returns its block whole. A body lives from its building until its text is
// written, so a thread rarely holds more than one.
//
// The storage is shared: a value copied or moved out of the body keeps the
// block alive (it is not reused before the last value made in it is gone).

#include <boost/json/storage_ptr.hpp>

namespace tarn_agents::tarn_inference::transport {

boost::json::storage_ptr request_nodes();

}  // namespace tarn_agents::tarn_inference::transport
