#include "tarn_agents/storage/providers/pickle.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

// Opcodes, as CPython's pickle module names them.
enum Op : unsigned char {
  MARK = '(',
  STOP = '.',
  NONE = 'N',
  NEWTRUE = 0x88,
  NEWFALSE = 0x89,
  BININT = 'J',
  BININT1 = 'K',
  BININT2 = 'M',
  LONG1 = 0x8a,
  BINFLOAT = 'G',
  SHORT_BINUNICODE = 0x8c,
  BINUNICODE = 'X',
  BINUNICODE8 = 0x8d,
  EMPTY_LIST = ']',
  APPEND = 'a',
  APPENDS = 'e',
  EMPTY_DICT = '}',
  SETITEM = 's',
  SETITEMS = 'u',
  PROTO = 0x80,
  FRAME = 0x95,
  MEMOIZE = 0x94,
  BINPUT = 'q',
  LONG_BINPUT = 'r',
  BINGET = 'h',
  LONG_BINGET = 'j',
};

// ---- writing ----

class Writer {
 public:
  void value(const json::value& v) {
    switch (v.kind()) {
      case json::kind::null: op(NONE); break;
      case json::kind::bool_: op(v.get_bool() ? NEWTRUE : NEWFALSE); break;
      case json::kind::int64: integer(v.get_int64()); break;
      case json::kind::uint64: unsigned_integer(v.get_uint64()); break;
      case json::kind::double_: {
        op(BINFLOAT);
        const auto bits = std::bit_cast<std::uint64_t>(v.get_double());
        for (int shift = 56; shift >= 0; shift -= 8) byte(static_cast<unsigned char>(bits >> shift));
        break;
      }
      case json::kind::string: text(v.get_string()); break;
      case json::kind::array: list(v.get_array()); break;
      case json::kind::object: dict(v.get_object()); break;
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void op(unsigned char code) { out_ += static_cast<char>(code); }
  void byte(unsigned char b) { out_ += static_cast<char>(b); }
  void little(std::uint64_t n, int bytes) {
    for (int i = 0; i < bytes; ++i) byte(static_cast<unsigned char>(n >> (8 * i)));
  }

  void integer(std::int64_t n) {
    if (n >= 0 && n < 256) {
      op(BININT1);
      byte(static_cast<unsigned char>(n));
    } else if (n >= 0 && n < 65536) {
      op(BININT2);
      little(static_cast<std::uint64_t>(n), 2);
    } else if (n >= INT32_MIN && n <= INT32_MAX) {
      op(BININT);
      little(static_cast<std::uint64_t>(n), 4);
    } else {
      // Two's complement, little-endian, as few bytes as keep the sign.
      int bytes = 8;
      while (bytes > 1) {
        const std::int64_t shifted = n >> (8 * (bytes - 1) - 1);
        if (shifted != 0 && shifted != -1) break;
        --bytes;
      }
      op(LONG1);
      byte(static_cast<unsigned char>(bytes));
      little(static_cast<std::uint64_t>(n), bytes);
    }
  }

  void unsigned_integer(std::uint64_t n) {
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return integer(static_cast<std::int64_t>(n));
    // Above 2**63 the sign needs a ninth byte.
    op(LONG1);
    byte(9);
    little(n, 8);
    byte(0);
  }

  void text(std::string_view s) {
    // Text that is not UTF-8 cannot be a Python str; it is written as the
    // decoder would read it, with replacement characters.
    std::string sanitized;
    if (!common::utf8_is_valid(s)) {
      sanitized = common::utf8_sanitize(s);
      s = sanitized;
    }
    if (s.size() < 256) {
      op(SHORT_BINUNICODE);
      byte(static_cast<unsigned char>(s.size()));
    } else if (s.size() <= UINT32_MAX) {
      op(BINUNICODE);
      little(s.size(), 4);
    } else {
      op(BINUNICODE8);
      little(s.size(), 8);
    }
    out_.append(s);
  }

  // Items go in batches of 1000 between MARK and APPENDS / SETITEMS, as
  // CPython writes them.
  void list(const json::array& items) {
    op(EMPTY_LIST);
    std::size_t i = 0;
    while (i < items.size()) {
      const std::size_t n = std::min<std::size_t>(1000, items.size() - i);
      if (n == 1) {
        value(items[i]);
        op(APPEND);
      } else {
        op(MARK);
        for (std::size_t k = 0; k < n; ++k) value(items[i + k]);
        op(APPENDS);
      }
      i += n;
    }
  }

  void dict(const json::object& entries) {
    op(EMPTY_DICT);
    auto it = entries.begin();
    std::size_t left = entries.size();
    while (left > 0) {
      const std::size_t n = std::min<std::size_t>(1000, left);
      if (n > 1) op(MARK);
      for (std::size_t k = 0; k < n; ++k, ++it) {
        text(it->key());
        value(it->value());
      }
      op(n > 1 ? SETITEMS : SETITEM);
      left -= n;
    }
  }

  std::string out_;
};

// ---- reading ----

// A value under construction. Containers are shared, as the memo shares them
// in Python: a list fetched from the memo and the one on the stack are the
// same list.
struct Node;
using NodePtr = std::shared_ptr<Node>;
struct Node {
  std::variant<json::value, std::vector<NodePtr>, std::vector<std::pair<std::string, NodePtr>>> content;
};

[[noreturn]] void fail(std::size_t position, const std::string& what) {
  throw common::ValueError(fmt::format("{} at byte {}", what, position));
}

const char* opcode_name(unsigned char code) {
  switch (code) {
    case 'c': return "GLOBAL";
    case 0x93: return "STACK_GLOBAL";
    case 'R': return "REDUCE";
    case 'b': return "BUILD";
    case 0x81: return "NEWOBJ";
    case 0x92: return "NEWOBJ_EX";
    case 'i': return "INST";
    case 'o': return "OBJ";
    case 'P': return "PERSID";
    case 'Q': return "BINPERSID";
    case 0x82: case 0x83: case 0x84: return "EXT";
    case 'B': case 'C': case 0x8e: case 0x96: return "bytes";
    case 0x97: case 0x98: return "out-of-band buffer";
    case ')': case 't': case 0x85: case 0x86: case 0x87: return "tuple";
    case 0x8f: case 0x90: case 0x91: return "set";
    default: return "unsupported";
  }
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data), node_budget_(16 * data.size() + 1024) {}
  // A pickle may make a container hold itself: emptying every container
  // breaks such cycles, so that no node outlives the reader.
  ~Reader() {
    for (const auto& node : containers_) node->content = json::value();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  json::value run() {
    while (true) {
      if (pos_ >= data_.size()) fail(pos_, "Pickle data ends before its STOP opcode");
      const std::size_t at = pos_;
      const auto code = static_cast<unsigned char>(data_[pos_++]);
      switch (code) {
        case PROTO: {
          const unsigned version = byte();
          if (version < 2 || version > 5) fail(at, fmt::format("Unsupported pickle protocol {}", version));
          break;
        }
        case FRAME: {
          const std::uint64_t size = little(take(8));
          if (size > data_.size() - pos_) fail(at, "Pickle frame is longer than the data");
          break;
        }
        case STOP: {
          if (stack_.size() != 1 || !marks_.empty()) fail(at, "Pickle stack is not one value at STOP");
          if (pos_ != data_.size()) fail(pos_, "Trailing data after the pickle's STOP opcode");
          return finish(stack_.back(), 0);
        }
        case NONE: push(json::value(nullptr)); break;
        case NEWTRUE: push(json::value(true)); break;
        case NEWFALSE: push(json::value(false)); break;
        case BININT1: push(json::value(static_cast<std::int64_t>(byte()))); break;
        case BININT2: push(json::value(static_cast<std::int64_t>(little(take(2))))); break;
        case BININT: {
          const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(little(take(4))));
          push(json::value(static_cast<std::int64_t>(n)));
          break;
        }
        case LONG1: push(long_value(at, take(byte()))); break;
        case BINFLOAT: {
          std::uint64_t bits = 0;
          for (unsigned char b : take(8)) bits = (bits << 8) | b;
          push(json::value(std::bit_cast<double>(bits)));
          break;
        }
        case SHORT_BINUNICODE: push(text(at, take(byte()))); break;
        case BINUNICODE: push(text(at, take(little(take(4))))); break;
        case BINUNICODE8: push(text(at, take(little(take(8))))); break;
        case EMPTY_LIST: container(Node{std::vector<NodePtr>{}}); break;
        case EMPTY_DICT: container(Node{std::vector<std::pair<std::string, NodePtr>>{}}); break;
        case MARK: marks_.push_back(stack_.size()); break;
        case APPEND: {
          NodePtr item = pop(at);
          append(at, top(at), {std::move(item)});
          break;
        }
        case APPENDS: {
          std::vector<NodePtr> items = pop_to_mark(at);
          append(at, top(at), std::move(items));
          break;
        }
        case SETITEM: {
          NodePtr value = pop(at);
          NodePtr key = pop(at);
          set_items(at, top(at), {std::move(key), std::move(value)});
          break;
        }
        case SETITEMS: {
          std::vector<NodePtr> items = pop_to_mark(at);
          if (items.size() % 2 != 0) fail(at, "SETITEMS with an odd number of items");
          set_items(at, top(at), std::move(items));
          break;
        }
        case MEMOIZE: memo_[memo_.size()] = top(at); break;
        case BINPUT: memo_[byte()] = top(at); break;
        case LONG_BINPUT: memo_[little(take(4))] = top(at); break;
        case BINGET: fetch(at, byte()); break;
        case LONG_BINGET: fetch(at, little(take(4))); break;
        default:
          fail(at, fmt::format("Refused pickle opcode 0x{:02x} ({}): only plain data is read", code,
                               opcode_name(code)));
      }
    }
  }

 private:
  std::string_view take(std::uint64_t n) {
    if (n > data_.size() - pos_) fail(pos_, "Pickle data ends inside an opcode's argument");
    const std::string_view part = data_.substr(pos_, n);
    pos_ += n;
    return part;
  }
  unsigned byte() { return static_cast<unsigned char>(take(1)[0]); }
  static std::uint64_t little(std::string_view bytes) {
    std::uint64_t n = 0;
    for (std::size_t i = bytes.size(); i > 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[i - 1]);
    return n;
  }

  json::value long_value(std::size_t at, std::string_view bytes) {
    if (bytes.empty()) return json::value(std::int64_t{0});
    const bool negative = static_cast<unsigned char>(bytes.back()) & 0x80;
    if (bytes.size() == 9 && !negative && bytes.back() == 0) return json::value(little(bytes.substr(0, 8)));
    if (bytes.size() > 8) fail(at, "Pickled integer does not fit in 64 bits");
    std::uint64_t n = little(bytes);
    if (negative && bytes.size() < 8) n |= ~std::uint64_t{0} << (8 * bytes.size());
    return json::value(static_cast<std::int64_t>(n));
  }

  json::value text(std::size_t at, std::string_view bytes) {
    if (!common::utf8_is_valid(bytes)) fail(at, "Pickled text is not valid UTF-8");
    return json::value(json::string(bytes));
  }

  void container(Node node) {
    containers_.push_back(std::make_shared<Node>(std::move(node)));
    stack_.push_back(containers_.back());
  }

  void push(json::value v) { stack_.push_back(std::make_shared<Node>(Node{std::move(v)})); }

  NodePtr& top(std::size_t at) {
    if (stack_.empty() || (!marks_.empty() && marks_.back() == stack_.size())) fail(at, "Pickle stack underflow");
    return stack_.back();
  }
  NodePtr pop(std::size_t at) {
    NodePtr item = top(at);
    stack_.pop_back();
    return item;
  }
  std::vector<NodePtr> pop_to_mark(std::size_t at) {
    if (marks_.empty()) fail(at, "Pickle opcode needs a MARK that is not there");
    const std::size_t mark = marks_.back();
    marks_.pop_back();
    std::vector<NodePtr> items(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(mark)),
                               std::make_move_iterator(stack_.end()));
    stack_.resize(mark);
    return items;
  }

  void append(std::size_t at, const NodePtr& target, std::vector<NodePtr> items) {
    auto* list = std::get_if<std::vector<NodePtr>>(&target->content);
    if (!list) fail(at, "Pickle appends to something that is not a list");
    for (auto& item : items) list->push_back(std::move(item));
  }

  void set_items(std::size_t at, const NodePtr& target, std::vector<NodePtr> items) {
    auto* dict = std::get_if<std::vector<std::pair<std::string, NodePtr>>>(&target->content);
    if (!dict) fail(at, "Pickle sets items on something that is not a dict");
    for (std::size_t i = 0; i < items.size(); i += 2) {
      const auto* key = std::get_if<json::value>(&items[i]->content);
      if (!key || !key->is_string()) fail(at, "Pickled dict has a key that is not text");
      dict->emplace_back(std::string(key->get_string()), std::move(items[i + 1]));
    }
  }

  void fetch(std::size_t at, std::uint64_t index) {
    const auto found = memo_.find(index);
    if (found == memo_.end()) fail(at, fmt::format("Pickle memo has no entry {}", index));
    stack_.push_back(found->second);
  }

  // The finished value. A container that holds itself cannot be one, and a
  // container shared many times over is written out each time, so the
  // number of values made is bounded by the size of the data.
  json::value finish(const NodePtr& node, std::size_t depth) {
    if (depth > MAX_DEPTH) fail(pos_, "Pickled value nests too deeply or holds itself");
    if (node_budget_ == 0) fail(pos_, "Pickled value shares its containers too often to be written out");
    --node_budget_;
    if (const auto* scalar = std::get_if<json::value>(&node->content)) return *scalar;
    if (const auto* list = std::get_if<std::vector<NodePtr>>(&node->content)) {
      json::array out;
      out.reserve(list->size());
      for (const auto& item : *list) out.push_back(finish(item, depth + 1));
      return out;
    }
    json::object out;
    const auto& dict = std::get<std::vector<std::pair<std::string, NodePtr>>>(node->content);
    out.reserve(dict.size());
    // A repeated key keeps its first place and its last value, as in Python.
    for (const auto& [key, item] : dict) out[key] = finish(item, depth + 1);
    return out;
  }

  static constexpr std::size_t MAX_DEPTH = 1000;
  std::string_view data_;
  std::size_t pos_ = 0;
  std::vector<NodePtr> stack_;
  std::vector<std::size_t> marks_;
  std::unordered_map<std::uint64_t, NodePtr> memo_;
  std::vector<NodePtr> containers_;
  std::size_t node_budget_;
};

}  // namespace

std::string pickle_dumps(const json::value& value) {
  Writer writer;
  writer.value(value);
  std::string body = writer.take();
  body += static_cast<char>(STOP);
  std::string out;
  out.reserve(body.size() + 11);
  out += static_cast<char>(PROTO);
  out += static_cast<char>(4);
  out += static_cast<char>(FRAME);
  for (int i = 0; i < 8; ++i) out += static_cast<char>(static_cast<std::uint64_t>(body.size()) >> (8 * i));
  out += body;
  return out;
}

json::value pickle_loads(std::string_view data) { return Reader(data).run(); }

}  // namespace tarn_agents
