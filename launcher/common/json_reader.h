// A strict reader for JSON that comes from outside (files, the site, the manifest).
//
// nlohmann-json alone skips a byte-order mark, keeps the last of two repeated keys and turns
// 1.0 and over-large integers into floats without saying so. This reader keeps every object
// member in document order (so a record can refuse a repeated field while a map keeps the later
// entry), keeps the number's kind, refuses a byte-order mark and caps nesting depth.
// Pure functions and plain values; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace velmoran::json {

// Arrays and objects nested this deep (counting the outermost) are refused.
inline constexpr std::size_t MAX_DEPTH = 128;

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // document order, repeated keys kept

struct Null {};
struct NegativeInteger { int64_t value; };  // integers below 0 (no fraction, no exponent)
struct Real { double value; };              // anything written with a fraction or an exponent,
                                            // and integers beyond 2^64 - 1

class Value {
 public:
  using Storage = std::variant<Null, bool, uint64_t, NegativeInteger, Real, std::string, Array,
                               Object>;

  Value() = default;
  template <class T>
  explicit Value(T&& v) : storage_(std::forward<T>(v)) {}

  template <class T> bool is() const { return std::holds_alternative<T>(storage_); }
  template <class T> const T& get() const { return std::get<T>(storage_); }
  template <class T> T& get() { return std::get<T>(storage_); }
  const Storage& storage() const { return storage_; }

  // JSON's name for the kind of this value ("object", "string", ...), for reader errors.
  std::string_view kind_name() const;

 private:
  Storage storage_;
};

// Exactly one JSON value, optionally surrounded by blanks, tabs, line feeds and carriage
// returns. The error text is the reader's own description (callers map it to their message).
Result<Value> parse(std::string_view text);

// Reads the fields of a record written either as an object (by key; unknown keys skipped, a
// known key twice or a missing one refused) or as an array of exactly as many values in field
// order. `type_name` names the record in errors, e.g. "struct Preferences".
class Record {
 public:
  static Result<Record> read(const Value& value, std::string_view type_name,
                             std::span<const std::string_view> fields);
  static Result<Record> read(const Value& value, std::string_view type_name,
                             std::initializer_list<std::string_view> fields) {
    return read(value, type_name, std::span<const std::string_view>(fields.begin(), fields.size()));
  }

  // The value of field i, in the order the fields were named.
  const Value& field(std::size_t i) const { return *fields_[i]; }

 private:
  std::vector<const Value*> fields_;
};

// Scalar readers. Each refuses every other kind: 4.0 and 4e0 are not integers.
Result<uint64_t> read_u64(const Value& value);
Result<uint32_t> read_u32(const Value& value);
Result<bool> read_bool(const Value& value);
Result<std::string> read_string(const Value& value);

}  // namespace velmoran::json
