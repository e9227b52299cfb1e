#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

namespace sorvan::base {
namespace {

TEST(Json, KeepsMemberOrderInBothForms) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["alpha"] = "x";
  j["list"] = Json::array();
  j["nested"] = Json::object();
  j["nested"]["b"] = true;
  EXPECT_EQ(to_compact_json(j), R"({"zeta":1,"alpha":"x","list":[],"nested":{"b":true}})");
  EXPECT_EQ(to_pretty_json(j),
            "{\n  \"zeta\": 1,\n  \"alpha\": \"x\",\n  \"list\": [],\n  \"nested\": {\n"
            "    \"b\": true\n  }\n}");
}

TEST(Json, FloatsShortestWithFractionNonFiniteNull) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {59.5, "59.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact_json(Json(c.value)), c.text);
}

TEST(Json, OptionalTextAndEscapes) {
  EXPECT_EQ(to_compact_json(optional_text(std::nullopt)), "null");
  EXPECT_EQ(to_compact_json(optional_text("a\"\\\n\x01")), R"("a\"\\\n\u0001")");
  EXPECT_EQ(to_compact_json(Json("\xFF")), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(to_compact_json(Json(int64_t{-5})), "-5");
}

}  // namespace
}  // namespace sorvan::base
