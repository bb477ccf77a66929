#pragma once
// An exit handler that runs in its place among the process's own: in the
// reverse order of registration, before every handler registered earlier
// and after every one registered later, whichever module registered them.
//
// std::atexit called from a shared library (the library's own build, or a
// library loaded later) registers the handler under that library: glibc
// runs it only when it finalizes the library, after every handler the
// program registered once it had started, however late the library's was
// registered. A handler that must run before a clean-up registered earlier
// by the program (OpenSSL's, when the program used OpenSSL first) is
// registered here instead.

namespace tarn_agents::aio {

// False when it could not be registered (no memory for the list).
bool run_at_exit(void (*handler)()) noexcept;

}  // namespace tarn_agents::aio
