#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace sorvan::base {

// Member order is part of every record's format, so objects keep insertion order.
using Json = nlohmann::ordered_json;

// No white space between tokens: the form the page receives.
std::string to_compact_json(const Json& value);
// Two-space indentation, "key": value, [] for empty arrays: the console form.
std::string to_pretty_json(const Json& value);
// An absent optional text is null.
Json optional_text(const std::optional<std::string>& text);

}  // namespace sorvan::base
