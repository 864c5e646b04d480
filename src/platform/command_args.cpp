/*
 * Implements the strict JSON readers behind read_args. Each read_value overload accepts only its
 * own JSON type and either stores the value and returns nothing, or leaves the output alone and
 * returns a reason of the form "invalid type: <what was found>, expected <what was wanted>". The
 * unsigned readers also refuse integers outside the target's range, with "invalid value".
 * invalid_args then wraps such a reason with the command and the key.
 */
#include "platform/command_args.h"

#include <limits>
#include <utility>

#include "platform/app.h"

namespace orvelle::platform {

// Passes on label_problem's answer unchanged; its signature is the one Field expects of a check on
// a std::string member.
std::optional<std::string> check_label(const std::string& label) {
    return label_problem(label);
}

// For example, invalid_args("set_fullscreen", "enabled", "missing") gives "invalid args `enabled`
// for command `set_fullscreen`: missing".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

// How a JSON value that does not fit is described in the rejection.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::string: {
            auto text = value.dump();
            // A string whose dump, quotes included, is longer than 40 characters keeps its first
            // 37 and gains "...", so the text is 40 long and the closing quote is lost.
            if (text.size() > 40) text = text.substr(0, 37) + "...";
            return "string " + text;
        }
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::array:
            return "a sequence";
        case nlohmann::json::value_t::object:
            return "a map";
        default:
            return "an unsupported value";
    }
}

std::string mismatch(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// An unsigned integer of the reader's type, written as a JSON integer: a
// number with a fraction or exponent is of the wrong type even when whole.
template <class Unsigned>
std::optional<std::string> read_unsigned(const nlohmann::json& v, Unsigned& out) {
    // to_string gets the maximum after integer promotion, so for std::uint8_t it writes 255, not a
    // character.
    const std::string expected = "an integer from 0 to " + std::to_string(std::numeric_limits<Unsigned>::max());
    // 3.0 and 1e2 fail here even though they are whole, because the parser stores them as floating
    // point.
    if (!v.is_number_integer()) return mismatch(v, expected);
    // The check follows the sign the parser stored. -1 arrives as a signed integer and fails for
    // any unsigned type. 300 is unsigned and fails for std::uint8_t with "invalid value: integer
    // `300`, expected an integer from 0 to 255".
    const bool in_range = v.is_number_unsigned() ? std::in_range<Unsigned>(v.get<std::uint64_t>())
                                                 : std::in_range<Unsigned>(v.get<std::int64_t>());
    if (!in_range) return "invalid value: " + describe(v) + ", expected " + expected;
    // Past the range check the value is non-negative and fits, so reading it as std::uint64_t and
    // narrowing loses nothing.
    out = static_cast<Unsigned>(v.get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace

// The strict readers: nothing is converted between JSON types.
std::optional<std::string> read_value(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return mismatch(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}
std::optional<std::string> read_value(const nlohmann::json& v, double& out) {
    // is_number also accepts integers, so 3 is read as 3.0; only non-numbers are refused.
    if (!v.is_number()) return mismatch(v, "a number");
    out = v.get<double>();
    return std::nullopt;
}
std::optional<std::string> read_value(const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return mismatch(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}
std::optional<std::string> read_value(const nlohmann::json& v, std::uint8_t& out) {
    return read_unsigned(v, out);
}
std::optional<std::string> read_value(const nlohmann::json& v, std::uint32_t& out) {
    return read_unsigned(v, out);
}
std::optional<std::string> read_value(const nlohmann::json& v, nlohmann::json& out) {
    // Never fails: null, or a value of any type, is copied as it is.
    out = v;
    return std::nullopt;
}

}  // namespace orvelle::platform
