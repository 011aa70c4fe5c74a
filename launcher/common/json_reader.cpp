#include "common/json_reader.h"

#include <nlohmann/json.hpp>

namespace velmoran::json {
namespace {

// Builds a Value tree from nlohmann's event stream. The parser itself is iterative; the depth
// cap keeps every later walk over the tree shallow as well.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(Value(Null{})); }
  bool boolean(bool v) override { return add(Value(v)); }
  bool number_integer(number_integer_t v) override {
    // nlohmann reports non-negative integers through number_unsigned; keep both safe anyway.
    if (v >= 0) return add(Value(static_cast<uint64_t>(v)));
    return add(Value(NegativeInteger{v}));
  }
  bool number_unsigned(number_unsigned_t v) override { return add(Value(static_cast<uint64_t>(v))); }
  bool number_float(number_float_t v, const string_t&) override { return add(Value(Real{v})); }
  // The lexer's buffer is copied, not moved: a copy takes one allocation of the text's exact
  // size, while moving the buffer away leaves the lexer to grow a new one a doubling at a time
  // for the next text, which cost several allocations a string.
  bool string(string_t& v) override { return add(Value(std::string(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Value(Object{})); }
  bool key(string_t& k) override {
    pending_key_.assign(k);  // copied for the same reason as a string value
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(Array{})); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  Result<Value> finish(bool parsed) {
    if (!parsed || !error_.empty() || !has_root_) {
      return fail(error_.empty() ? std::string("invalid JSON") : error_);
    }
    return std::move(root_);
  }

 private:
  bool fail_with(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // Places a value into the innermost open container (or as the root) and returns where it
  // now lives.
  Value* place(Value&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      has_root_ = true;
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is<Array>()) {
      auto& items = parent.get<Array>();
      items.push_back(std::move(v));
      return &items.back();
    }
    auto& members = parent.get<Object>();
    members.emplace_back(std::move(pending_key_), std::move(v));
    pending_key_.clear();
    return &members.back().second;
  }

  bool add(Value&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Value&& container) {
    if (open_.size() + 1 >= MAX_DEPTH) return fail_with("nesting too deep");
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Value root_;
  bool has_root_ = false;
  // Open containers, outermost first. A pointer stays valid while its container is open:
  // only the innermost open container grows, and it is always the last element of its parent.
  std::vector<Value*> open_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::string_view Value::kind_name() const {
  struct Namer {
    std::string_view operator()(const Null&) const { return "null"; }
    std::string_view operator()(bool) const { return "boolean"; }
    std::string_view operator()(uint64_t) const { return "unsigned integer"; }
    std::string_view operator()(const NegativeInteger&) const { return "integer"; }
    std::string_view operator()(const Real&) const { return "floating point"; }
    std::string_view operator()(const std::string&) const { return "string"; }
    std::string_view operator()(const Array&) const { return "sequence"; }
    std::string_view operator()(const Object&) const { return "map"; }
  };
  return std::visit(Namer{}, storage_);
}

Result<Value> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the value");
  // nlohmann's lexer takes a NUL byte for the end of the input and would accept "4\0[".
  // A NUL belongs nowhere in JSON text (inside a string it must be escaped), so the text is
  // refused whole.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the text");
  TreeBuilder builder;
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  return builder.finish(parsed);
}

Result<Record> Record::read(const Value& value, std::string_view type_name,
                            std::span<const std::string_view> fields) {
  Record record;
  record.fields_.assign(fields.size(), nullptr);
  if (value.is<Array>()) {
    const auto& items = value.get<Array>();
    if (items.size() != fields.size()) {
      return fail("invalid length " + std::to_string(items.size()) + ", expected " +
                  std::string(type_name) + " with " + std::to_string(fields.size()) +
                  (fields.size() == 1 ? " element" : " elements"));
    }
    for (std::size_t i = 0; i < items.size(); ++i) record.fields_[i] = &items[i];
    return record;
  }
  if (!value.is<Object>()) {
    return fail("invalid type: " + std::string(value.kind_name()) + ", expected " +
                std::string(type_name));
  }
  for (const auto& [key, member] : value.get<Object>()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (key != fields[i]) continue;
      if (record.fields_[i] != nullptr) return fail("duplicate field `" + key + "`");
      record.fields_[i] = &member;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (record.fields_[i] == nullptr) return fail("missing field `" + std::string(fields[i]) + "`");
  }
  return record;
}

namespace {
std::unexpected<std::string> wrong_kind(const Value& value, std::string_view expected) {
  return fail("invalid type: " + std::string(value.kind_name()) + ", expected " +
              std::string(expected));
}
}  // namespace

Result<uint64_t> read_u64(const Value& value) {
  if (!value.is<uint64_t>()) return wrong_kind(value, "u64");
  return value.get<uint64_t>();
}

Result<uint32_t> read_u32(const Value& value) {
  if (!value.is<uint64_t>() || value.get<uint64_t>() > UINT32_MAX) return wrong_kind(value, "u32");
  return static_cast<uint32_t>(value.get<uint64_t>());
}

Result<bool> read_bool(const Value& value) {
  if (!value.is<bool>()) return wrong_kind(value, "a boolean");
  return value.get<bool>();
}

Result<std::string> read_string(const Value& value) {
  if (!value.is<std::string>()) return wrong_kind(value, "a string");
  return value.get<std::string>();
}

}  // namespace velmoran::json
