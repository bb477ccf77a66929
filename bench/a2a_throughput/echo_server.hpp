#pragma once
// Our A2A server with the benchmark's echo agent, on a free loopback port and
// all cores: a message is answered at once with an agent message of the same
// text; "hold <ms>" opens a task, reports it working and completes it <ms>
// later. Prints "LISTENING <port>" and serves until SIGTERM.

namespace bench {

int serve_echo();

}  // namespace bench
