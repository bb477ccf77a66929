/*
 * Checks where and in what order coroutines parked on a WakeSignal go on after a notification, a
 * cancellation or the end of their loop. A test spawns its waiters on an io_context and polls it
 * so that they park, then notifies and compares what they recorded with the expected order.
 * Parking comes first because a notification sent with no waiter is kept for the next wait, which
 * would then not suspend. The thread that runs the loop also runs the waiters, so their notes need
 * no lock.
 */
#include "tarn_agents/platform/aio/wake_signal.hpp"

#include "tarn_agents/platform/aio/ambient_executor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace asio = boost::asio;

using aio::awaitable;

namespace {

// Waits once and records how the wait ended, and whether it went on with
// the thread ambient value its executor gives.
awaitable<void> wait_and_note(aio::WakeSignal& signal, std::vector<std::string>& notes, std::string name,
                              aio::Ambient expected = nullptr) {
  try {
    co_await signal.wait();
    notes.push_back(name + (aio::thread_ambient() == expected ? " woken" : " woken under another value"));
  } catch (const boost::system::system_error& e) {
    // Cancellation arrives as operation_aborted; any other system error gets its own note, so a
    // comparison cannot mistake one for the other.
    notes.push_back(name + (e.code() == asio::error::operation_aborted ? " cancelled" : " failed"));
  }
}

TEST(WakeSignal, ResumesAWaiterOfTheNotifiersLoopInPlaceAndOtherExecutorsThroughTheirLoop) {
  struct Case {
    const char* name;
    bool strand;
    // The waiter's executor sets a thread ambient value the notifier lacks:
    // as a loop's small wrapper, or as the wrapper of any executor.
    enum { none, loop_wrapped, any_wrapped } ambient;
    // What the notifier asks for, passed to notify(); expect_in_place is what must come of it. The
    // two differ for the strand: in place is asked for, but the waiter's executor is not the
    // loop's own, so it is queued.
    bool in_place;
    bool expect_in_place;
  };
  for (const Case c : {Case{"same loop", false, Case::none, true, true}, Case{"strand", true, Case::none, true, false},
                       Case{"through the loop asked for", false, Case::none, false, false},
                       Case{"same loop, with an ambient value", false, Case::loop_wrapped, true, true},
                       Case{"same loop, any executor with an ambient value", false, Case::any_wrapped, true, true},
                       Case{"through the loop, with an ambient value", false, Case::loop_wrapped, false, false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context loop;
    aio::WakeSignal signal;
    std::vector<std::string> notes;
    aio::executor ex = loop.get_executor();
    if (c.strand) ex = asio::make_strand(loop);
    aio::Ambient value = c.ambient != Case::none ? std::make_shared<int>(7) : nullptr;
    if (c.ambient == Case::loop_wrapped) ex = aio::with_ambient(ex, value);
    if (c.ambient == Case::any_wrapped) ex = aio::AmbientExecutor(ex, value);
    asio::co_spawn(ex, wait_and_note(signal, notes, "waiter", value), asio::detached);
    loop.poll();  // the waiter parks
    // Notifying from a handler makes the notifier run on the loop's thread, without which no
    // waiter could be resumed in place. The note after notify() shows which happened: a waiter
    // resumed inside the call writes before it, a queued one after the handler has ended.
    asio::post(loop, [&] {
      signal.notify(c.in_place);
      notes.push_back("notify returned");
    });
    loop.run();
    const std::vector<std::string> in_place{"waiter woken", "notify returned"};
    const std::vector<std::string> queued{"notify returned", "waiter woken"};
    EXPECT_EQ(notes, c.expect_in_place ? in_place : queued);
  }
}

TEST(WakeSignal, WakesAWaiterOnAnotherThreadThroughItsOwnLoop) {
  asio::io_context loop;
  aio::WakeSignal signal;
  std::vector<std::string> notes;
  asio::co_spawn(loop, wait_and_note(signal, notes, "waiter"), asio::detached);
  loop.poll();
  std::thread other([&] { signal.notify(); });
  other.join();
  // The notifying thread has been joined, so an empty list proves that it queued the waiter
  // instead of running it on its own stack.
  EXPECT_TRUE(notes.empty());
  loop.run();
  EXPECT_EQ(notes, std::vector<std::string>{"waiter woken"});
}

TEST(WakeSignal, KeepsOneNotificationForTheNextWaitUnlessReset) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "kept");
    asio::io_context loop;
    aio::WakeSignal signal;
    std::vector<std::string> notes;
    signal.notify();
    signal.notify();  // still one
    if (reset) signal.reset();
    asio::co_spawn(loop, wait_and_note(signal, notes, "first"), asio::detached);
    asio::co_spawn(loop, wait_and_note(signal, notes, "second"), asio::detached);
    // A parked coroutine counts as work of the loop, so run() would block here for good; poll()
    // returns once nothing is ready.
    loop.poll();
    EXPECT_EQ(notes, reset ? std::vector<std::string>{} : std::vector<std::string>{"first woken"});
    signal.notify();
    loop.poll();
    // Kept: "first" took the one stored notification, so this one reaches "second". Reset: both
    // were parked, and the older, "first", gets it.
    EXPECT_EQ(notes.back(), reset ? "first woken" : "second woken");
  }
}

TEST(WakeSignal, NotifyWakesTheOldestWaiterAndNotifyAllTheRest) {
  asio::io_context loop;
  aio::WakeSignal signal;
  std::vector<std::string> notes;
  for (const char* name : {"a", "b", "c"}) asio::co_spawn(loop, wait_and_note(signal, notes, name), asio::detached);
  loop.poll();
  // One notification for three parked waiters: "a" goes on, while "b" and "c" stay parked for
  // notify_all().
  asio::post(loop, [&] { signal.notify(); });
  loop.poll();
  EXPECT_EQ(notes, std::vector<std::string>{"a woken"});
  asio::post(loop, [&] { signal.notify_all(); });
  loop.poll();
  EXPECT_EQ(notes, (std::vector<std::string>{"a woken", "b woken", "c woken"}));
}

TEST(WakeSignal, ACancelledWaiterLeavesWithOperationAbortedAndTakesNoNotification) {
  asio::io_context loop;
  aio::WakeSignal signal;
  std::vector<std::string> notes;
  asio::cancellation_signal cancel;
  asio::co_spawn(loop, wait_and_note(signal, notes, "cancelled"),
                 asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(loop, wait_and_note(signal, notes, "other"), asio::detached);
  loop.poll();
  asio::post(loop, [&] { cancel.emit(asio::cancellation_type::terminal); });
  loop.poll();
  EXPECT_EQ(notes, std::vector<std::string>{"cancelled cancelled"});
  // Were the cancelled waiter still in the queue, it would be the oldest and use up this
  // notification, leaving "other" parked.
  asio::post(loop, [&] { signal.notify(); });
  loop.poll();
  EXPECT_EQ(notes, (std::vector<std::string>{"cancelled cancelled", "other woken"}));
}

// Each link waits on its signal, then notifies the next one: a long chain is
// resumed in place only a few links deep, the rest through the loop, and
// every link is reached.
awaitable<void> link(std::vector<std::unique_ptr<aio::WakeSignal>>& signals, std::size_t i, int& reached) {
  co_await signals[i]->wait();
  ++reached;
  // The last link has no successor, so the chain ends there.
  if (i + 1 < signals.size()) signals[i + 1]->notify();
}

TEST(WakeSignal, AChainOfInPlaceWakeUpsGoesOnThroughTheLoopBeyondAFewLevels) {
  asio::io_context loop;
  std::vector<std::unique_ptr<aio::WakeSignal>> signals;
  for (int i = 0; i < 100; ++i) signals.push_back(std::make_unique<aio::WakeSignal>());
  int reached = 0;
  for (std::size_t i = 0; i < signals.size(); ++i) asio::co_spawn(loop, link(signals, i, reached), asio::detached);
  loop.poll();
  int reached_in_place = -1;
  asio::post(loop, [&] {
    signals[0]->notify();
    // Read as soon as the first notify() returns, so it counts just the links resumed nested
    // inside that call; those handed to the loop have not run yet.
    reached_in_place = reached;
  });
  loop.run();
  // More than 1 means that link 0 resumed link 1 within its own notify(); fewer than 100 means
  // that the nesting stopped before the stack held the whole chain.
  EXPECT_GT(reached_in_place, 1);
  EXPECT_LT(reached_in_place, 100);
  EXPECT_EQ(reached, 100);
}

awaitable<void> wait_then_fail(aio::WakeSignal& signal) {
  co_await signal.wait();
  throw std::runtime_error("waiter failed");
}

TEST(WakeSignal, AFailureOfAWaiterResumedInPlaceLeavesTheLoopNotTheNotifier) {
  asio::io_context loop;
  aio::WakeSignal signal;
  // Rethrowing from the completion handler carries the failure out of loop.run(); detached would
  // drop it.
  asio::co_spawn(loop, wait_then_fail(signal), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  loop.poll();
  bool notify_returned = false;
  asio::post(loop, [&] {
    signal.notify();
    // Stays false if the waiter's exception passes through notify(). run() would throw in that
    // case too, so this flag is what tells the two apart.
    notify_returned = true;
  });
  EXPECT_THROW(loop.run(), std::runtime_error);
  EXPECT_TRUE(notify_returned);
}

// A coroutine that owns the signal it waits on: only the loop's end can
// free it.
struct SignalOwner {
  aio::WakeSignal signal;
  // Points to a flag of the test, which must outlive the loop, since the destructor writes to it
  // while the loop is being destroyed.
  bool* freed;
  ~SignalOwner() { *freed = true; }
};

// Taken by value, so the coroutine's frame keeps the owner, and with it the signal, alive while it
// is parked.
awaitable<void> wait_on_own_signal(std::shared_ptr<SignalOwner> owner) { co_await owner->signal.wait(); }

TEST(WakeSignal, AWaiterStillParkedWhenItsLoopIsDestroyedIsDestroyedWithIt) {
  bool freed = false;
  {
    asio::io_context loop;
    auto owner = std::make_shared<SignalOwner>();
    owner->freed = &freed;
    // Moving gives up the test's own reference; otherwise the owner's release would not show that
    // the frame was destroyed.
    asio::co_spawn(loop, wait_on_own_signal(std::move(owner)), asio::detached);
    loop.poll();
    EXPECT_FALSE(freed);
  }
  EXPECT_TRUE(freed);
}

}  // namespace
