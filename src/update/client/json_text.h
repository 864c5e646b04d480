#pragma once
// JSON as the update client writes and reads it: compact text with object
// members in byte order of their keys, and a reader with a nesting limit and
// errors of the form "{message} at line {line} column {column}".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvelle::update {

// Arrays and objects may nest this deep; one level more is an error.
inline constexpr int MAX_JSON_DEPTH = 127;

std::string write_compact(const nlohmann::json& value);
Result<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace orvelle::update
