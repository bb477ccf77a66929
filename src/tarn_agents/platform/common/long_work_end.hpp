#pragma once
// Whether long work (hashing a large payload, an object store or TLS
// transfer) should end at its next piece because the process is exiting.
//
// Set only when the exit waits for the blocking pool's running jobs before
// OpenSSL's exit clean-up (aio/blocking_pool.hpp): an application that used
// OpenSSL before the library has that clean-up registered, and a job still
// inside OpenSSL when it runs crashes the exit. The library's own long work
// checks this between pieces and fails ("the process is exiting"); an
// application's own long blocking jobs may do the same. Never true on the
// exiting thread itself: what an exit handler or a static's destructor runs
// there comes in sequence with the clean-ups, and runs to its end. Nor in
// a forked child, even one forked from an exit handler.

namespace tarn_agents::common {

bool long_work_should_end() noexcept;

// From the exit, on the exiting thread (aio's blocking pool).
void ask_long_work_to_end() noexcept;

}  // namespace tarn_agents::common
