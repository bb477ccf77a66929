#pragma once
// Context variables for coroutines: a value per execution context, carried
// explicitly (coroutines on Asio have no task-local storage).
//
//   inline const aio::ContextVar<std::string> MODE("mode", "parallel");
//   auto token = MODE.set(ctx, "sequential");   // changes `ctx` only
//   aio::Context child(ctx);                     // a task started from ctx
//   MODE.get(child);                             // "sequential"
//   MODE.set(child, "parallel");                 // invisible to ctx
//   MODE.reset(ctx, token);                      // back to the earlier value
//
// Copying a context gives a new context that starts with the same values, as
// a task started from a context does. The values are copied as they are, so
// a value that is a shared object (a map held by shared_ptr) is one object
// seen and changed by both. A token restores a variable only in the context
// that made it: resetting with a token of another context or of another
// variable is a ValueError, using a token twice a RuntimeError.
//
// A context belongs to one run and is used on that run's serial executor; it
// takes no lock. A copy shares its values with the original until one of the
// two sets or resets a variable (a child per task or step costs one pointer).

#include "tarn_agents/platform/common/errors.hpp"

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarn_agents::aio {

namespace detail {
std::uint64_t next_context_id() noexcept;
std::uint64_t next_context_var_id() noexcept;
}  // namespace detail

template <class T>
class ContextVar;

// Restores a variable to the value it had before one `set`.
class Token {
 public:
  const std::string& var_name() const noexcept { return state_->var_name; }

 private:
  template <class T>
  friend class ContextVar;

  struct State {
    std::uint64_t var_id;
    std::string var_name;
    std::uint64_t context_id;
    std::optional<std::any> previous;  // nothing: the variable was not set
    bool used = false;
  };
  explicit Token(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;  // shared by copies, like one Python token
};

class Context {
 public:
  Context() : id_(detail::next_context_id()) {}
  // A new context that starts with `parent`'s values.
  Context(const Context& parent) : values_(parent.values_), id_(detail::next_context_id()) {}
  Context(Context&& other) noexcept : values_(std::move(other.values_)), id_(other.id_) {
    other.id_ = detail::next_context_id();
  }
  Context& operator=(const Context&) = delete;
  Context& operator=(Context&&) = delete;

  // A child of `parent` for a new task; a fresh empty context when there is
  // no parent.
  static std::shared_ptr<Context> child_of(const std::shared_ptr<Context>& parent) {
    return parent ? std::make_shared<Context>(*parent) : std::make_shared<Context>();
  }

  std::uint64_t id() const noexcept { return id_; }

 private:
  template <class T>
  friend class ContextVar;

  using Values = std::map<std::uint64_t, std::any>;

  // The value set for variable `var_id`, or null.
  const std::any* find(std::uint64_t var_id) const noexcept {
    if (!values_) return nullptr;
    auto it = values_->find(var_id);
    return it == values_->end() ? nullptr : &it->second;
  }
  // The values for changing: copied first while another context shares them.
  Values& own_values() {
    if (!values_) values_ = std::make_shared<Values>();
    else if (values_.use_count() != 1) values_ = std::make_shared<Values>(*values_);
    return *values_;
  }

  std::shared_ptr<Values> values_;  // null: none set
  std::uint64_t id_;
};

template <class T>
class ContextVar {
 public:
  explicit ContextVar(std::string name, T default_value = T{})
      : name_(std::move(name)), default_(std::move(default_value)), id_(detail::next_context_var_id()) {}
  ContextVar(const ContextVar&) = delete;
  ContextVar& operator=(const ContextVar&) = delete;

  const std::string& name() const noexcept { return name_; }

  // The value set in `ctx`, or the default when none was set there.
  T get(const Context& ctx) const {
    const std::any* value = ctx.find(id_);
    return value ? std::any_cast<const T&>(*value) : default_;
  }

  // Sets the value in `ctx` only; the token restores the earlier one.
  Token set(Context& ctx, T value) const {
    auto state = std::make_shared<Token::State>();
    state->var_id = id_;
    state->var_name = name_;
    state->context_id = ctx.id_;
    auto& values = ctx.own_values();
    auto it = values.find(id_);
    if (it != values.end()) {
      state->previous = std::move(it->second);
      it->second = std::move(value);
    } else {
      values.emplace(id_, std::move(value));
    }
    return Token(std::move(state));
  }

  // Gives the variable back the value it had in `ctx` before the `set` that
  // made `token` (unset when it had none).
  void reset(Context& ctx, const Token& token) const {
    auto& s = *token.state_;
    if (s.var_id != id_)
      throw common::ValueError("Token for ContextVar '" + s.var_name +
                               "' was created by a different ContextVar");
    if (s.context_id != ctx.id_)
      throw common::ValueError("Token for ContextVar '" + name_ + "' was created in a different Context");
    if (s.used) throw common::RuntimeError("Token for ContextVar '" + name_ + "' has already been used once");
    s.used = true;
    if (s.previous) {
      ctx.own_values()[id_] = *s.previous;
    } else if (ctx.find(id_)) {
      ctx.own_values().erase(id_);
    }
  }

 private:
  std::string name_;
  T default_;
  std::uint64_t id_;
};

}  // namespace tarn_agents::aio
