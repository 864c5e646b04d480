#pragma once
// Strict reading of a command's JSON arguments: each record lists its fields
// in the order they are read, and nothing is converted between JSON types.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "common/result.h"
#include "platform/bridge.h"

namespace orvelle::platform {

template <class Record, class T>
struct Field {
    std::string_view key;
    T Record::*member;
    // A further rule the value must meet; returns why it does not.
    std::optional<std::string> (*check)(const T&) = nullptr;
};

// Deduced from the member pointer (and the check), for compilers without
// deduction of aggregate templates.
template <class Record, class T>
Field(std::string_view, T Record::*) -> Field<Record, T>;
template <class Record, class T>
Field(std::string_view, T Record::*, std::optional<std::string> (*)(const T&)) -> Field<Record, T>;

// The rule of window and web view labels.
std::optional<std::string> check_label(const std::string& label);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Each reader stores the value, or returns why it does not fit.
std::optional<std::string> read_value(const nlohmann::json& value, std::string& out);
std::optional<std::string> read_value(const nlohmann::json& value, double& out);
std::optional<std::string> read_value(const nlohmann::json& value, bool& out);
// A JSON number written as an integer from 0 to 255.
std::optional<std::string> read_value(const nlohmann::json& value, std::uint8_t& out);
// A JSON number written as an integer from 0 to 4294967295 (an identifier).
std::optional<std::string> read_value(const nlohmann::json& value, std::uint32_t& out);
// Any JSON value, kept as the page wrote it.
std::optional<std::string> read_value(const nlohmann::json& value, nlohmann::json& out);

// A field that may be left out: an absent key leaves it empty, but a key
// that is present must hold a value of the field's type.
template <class T>
std::optional<std::string> read_value(const nlohmann::json& value, std::optional<T>& out) {
    T read{};
    if (auto reason = read_value(value, read)) return reason;
    out = std::move(read);
    return std::nullopt;
}

template <class T>
inline constexpr bool is_optional_field = false;
template <class T>
inline constexpr bool is_optional_field<std::optional<T>> = true;

// Reads the fields in their declared order; the first that is missing or
// does not fit rejects the whole call.
template <class Args>
Result<Args> read_args(std::string_view command, const Invocation& call) {
    Args args;
    std::optional<std::string> error;
    auto read_field = [&](const auto& field) {
        if (error) return;
        auto& member = args.*(field.member);
        const std::string key(field.key);
        if (call.bytes_payload) {
            error = invalid_args(command, key,
                                 "command " + std::string(command) + " expected a value for key " + key +
                                     " but the IPC call used a bytes payload");
            return;
        }
        // A payload that is not an object holds no key at all.
        auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
        if (!call.args.is_object() || it == call.args.end()) {
            if constexpr (!is_optional_field<std::remove_cvref_t<decltype(member)>>) {
                error = invalid_args(command, key, "command " + std::string(command) + " missing required key " + key);
            }
            return;
        }
        if (auto reason = read_value(*it, member)) {
            error = invalid_args(command, key, *reason);
        } else if (field.check) {
            if (auto problem = field.check(member)) error = invalid_args(command, key, *problem);
        }
    };
    std::apply([&](const auto&... fields) { (read_field(fields), ...); }, Args::fields);
    if (error) return fail(*error);
    return args;
}

// Answers the page with a command's outcome: its value (none for a command
// that returns nothing), or the reason it failed.
template <class T>
void answer(Responder& responder, const Result<T>& outcome) {
    if (!outcome) {
        responder.reject(outcome.error());
    } else if constexpr (std::is_void_v<T>) {
        responder.resolve();
    } else {
        responder.resolve(nlohmann::json(*outcome));
    }
}

}  // namespace orvelle::platform
