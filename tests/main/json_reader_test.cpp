/*
 * Pins the strict JSON reader. parse accepts a single value with surrounding whitespace and
 * refuses anything else, and keeps number kinds and repeated keys exactly as written. Record::read
 * maps either an object or a fixed-length array onto a named list of fields, reporting errors with
 * the record's name.
 */
#include <gtest/gtest.h>

#include "common/json_reader.h"

namespace velmoran::json {
namespace {

TEST(StrictJson, AcceptsAndRefuses) {
  struct Row {
    std::string text;
    bool ok;
  };
  // Refused inputs are a byte-order mark, a second value or trailing text, any NUL byte, a
  // trailing comma, invalid UTF-8 and nesting past 127 levels; 127 nested arrays still parse.
  const Row rows[] = {
      {R"({"a":1})", true},
      {" \t\r\n[1,2] \n", true},
      {"\xEF\xBB\xBF{}", false},
      {"{} {}", false},
      {"{}x", false},
      {std::string("4\0[", 3), false},
      {std::string("{}\0garbage", 10), false},
      {std::string("\0", 1), false},
      {std::string("[\"a\0\"]", 6), false},
      {"", false},
      {"[1,]", false},
      {"\"\xff\"", false},
      {"\"\xC3\xA9\"", true},
      {std::string(127, '[') + std::string(127, ']'), true},
      {std::string(128, '[') + std::string(128, ']'), false},
      {std::string(60000, '['), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse(row.text).has_value(), row.ok) << row.text.substr(0, 40);
  }
}

TEST(StrictJson, KeepsNumberKindsAndRepeatedKeys) {
  // The kind follows the written form. A fraction or exponent makes Real even for a whole value, a
  // minus sign makes NegativeInteger, and 2^64 no longer fits uint64_t, so it becomes Real.
  auto v = parse(R"({"u":4,"f":4.0,"e":4e0,"n":-4,"big":18446744073709551615,"huge":18446744073709551616,"k":1,"k":2})");
  ASSERT_TRUE(v);
  const auto& members = v->get<Object>();
  // Both k members stay, in order; the duplicate is reported only by Record::read.
  ASSERT_EQ(members.size(), 8u);
  EXPECT_TRUE(members[0].second.is<uint64_t>());
  EXPECT_TRUE(members[1].second.is<Real>());
  EXPECT_TRUE(members[2].second.is<Real>());
  EXPECT_TRUE(members[3].second.is<NegativeInteger>());
  EXPECT_EQ(members[4].second.get<uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(members[5].second.is<Real>());
  EXPECT_EQ(members[6].first, "k");
  EXPECT_EQ(members[7].first, "k");
}

TEST(Record, ObjectAndArrayForms) {
  const std::string_view fields[] = {"a", "b"};
  struct Row {
    const char* text;
    const char* error;  // empty when it reads
  };
  // An object may list its fields in any order and carry unknown keys; an array must hold exactly
  // the field count, matched by position.
  const Row rows[] = {
      {R"({"a":1,"b":2})", ""},
      {R"({"b":2,"zz":[1],"a":1})", ""},
      {R"([1,2])", ""},
      {R"([1])", "invalid length 1, expected struct T with 2 elements"},
      {R"([1,2,3])", "invalid length 3, expected struct T with 2 elements"},
      {R"({"a":1})", "missing field `b`"},
      {R"({"a":1,"b":2,"a":1})", "duplicate field `a`"},
      {R"({"A":1,"b":2})", "missing field `a`"},
      {R"("x")", "invalid type: string, expected struct T"},
  };
  for (const auto& row : rows) {
    auto v = parse(row.text);
    ASSERT_TRUE(v);
    auto record = Record::read(*v, "struct T", fields);
    // An empty expected error marks a row that must read, with a = 1 and b = 2.
    if (*row.error == '\0') {
      ASSERT_TRUE(record) << row.text << ": " << record.error();
      EXPECT_EQ(read_u64(record->field(0)).value(), 1u);
      EXPECT_EQ(read_u64(record->field(1)).value(), 2u);
    } else {
      ASSERT_FALSE(record) << row.text;
      EXPECT_EQ(record.error(), row.error);
    }
  }
}

}  // namespace
}  // namespace velmoran::json
