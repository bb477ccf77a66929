#pragma once
// The model of the benchmark: a Chat Completions endpoint (POST
// /v1/chat/completions, HTTP/1.1 with keep-alive) that costs next to nothing
// per request, so that the model's side stays far from being the limit.
// After a fixed delay it answers a conversation without a tool result yet
// with one call of the "lookup" tool, and one with a tool result with
// "Done.", from bodies serialised once. The request is not parsed: a tool
// result is told by its role field in the request's text.
//
// A server of its own rather than net::Server: it stands in for a remote
// model, so only its answers matter, and it does no more per request than
// read it, wait and answer (no routing, no watchdogs, no handler task, no
// timer per request). Each thread runs an epoll loop and a listening socket
// of its own on the shared port; as the delay is the same for every
// request, its answers fall due in the order they were asked for, so a
// queue holds them. The loop sleeps until the first is due (or half a
// millisecond at most) and then takes what its sockets have, rather than
// waiting on them: a waiting loop is woken from inside the client's send,
// which a model on another machine would not cost its clients. The delay
// runs from when the kernel received the request, so when the loop reads it
// makes no difference. A connection's requests are answered one after
// another.

#include <chrono>
#include <memory>

namespace bench {

class CheapModel {
 public:
  CheapModel(std::chrono::milliseconds delay, int threads);
  ~CheapModel();
  CheapModel(const CheapModel&) = delete;
  CheapModel& operator=(const CheapModel&) = delete;

  // Listens on an ephemeral loopback port; the port.
  int start();
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench
