#include "tarn_agents/platform/a2a/event_queue.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarn_agents::a2a {

EventQueue::EventQueue(aio::executor ex) : ex_(ex) {}

void EventQueue::put(Event event) {
  std::vector<std::shared_ptr<EventQueue>> children;
  bool wake = true;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (held_) {
      wake = false;
      woken_while_held_ = true;
    }
    for (auto it = children_.begin(); it != children_.end();) {
      if (auto child = it->lock()) {
        children.push_back(std::move(child));
        ++it;
      } else {
        it = children_.erase(it);
      }
    }
    if (children.empty()) {
      items_.push_back(std::move(event));
    } else {
      items_.push_back(event);
    }
  }
  for (std::size_t i = 0; i < children.size(); ++i) children[i]->put(event);
  if (wake) ready_.notify();
}

aio::awaitable<void> EventQueue::enqueue_event(Event event) {
  put(std::move(event));
  co_return;
}

std::optional<Event> EventQueue::take_first() {
  std::optional<Event> event(std::move(items_.front()));
  items_.pop_front();
  return event;
}

std::optional<Event> EventQueue::try_dequeue_event() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  return take_first();
}

// No event is named in this coroutine: an event held in its frame would make
// the frame too large for the thread's recycled coroutine frames, and the
// frame would come from malloc at every wait.
aio::awaitable<std::optional<Event>> EventQueue::dequeue_event() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!items_.empty()) co_return take_first();
      if (closed_) co_return std::nullopt;
    }
    co_await ready_.wait();
  }
}

std::shared_ptr<EventQueue> EventQueue::tap() {
  auto child = std::make_shared<EventQueue>(ex_);
  std::lock_guard lock(mutex_);
  if (closed_) {
    child->close();
  } else {
    children_.push_back(child);
  }
  return child;
}

void EventQueue::close() {
  std::vector<std::shared_ptr<EventQueue>> children;
  bool wake = true;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (held_) {
      wake = false;
      woken_while_held_ = true;
    }
    for (auto& weak : children_)
      if (auto child = weak.lock()) children.push_back(std::move(child));
    children_.clear();
  }
  for (auto& child : children) child->close();
  if (wake) ready_.notify_all();
}

void EventQueue::hold() {
  std::uint64_t hold = 0;
  {
    std::lock_guard lock(mutex_);
    if (held_) return;
    held_ = true;
    hold = ++holds_;
  }
  // The release for a holder that goes on to wait while holding.
  boost::asio::post(ex_, [weak = weak_from_this(), hold] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->held_ || self->holds_ != hold) return;  // released already
    }
    self->release();
  });
}

void EventQueue::release() {
  {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    held_ = false;
    if (!std::exchange(woken_while_held_, false)) return;
  }
  // Every reader looks: one takes the events, the others find the queue
  // empty and wait again (or, once it is closed, end).
  ready_.notify_all();
}

bool EventQueue::has_events() const {
  std::lock_guard lock(mutex_);
  return !items_.empty();
}

bool EventQueue::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tarn_agents::a2a
