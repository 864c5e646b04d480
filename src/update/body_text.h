#pragma once
// Turns an answer's body bytes into text the way browsers do: a byte-order
// mark first, then the Content-Type's charset by its WHATWG label, else
// UTF-8. Bytes that do not decode become U+FFFD; decoding never fails.
// UTF-8, UTF-16LE, UTF-16BE and windows-1252 (with its labels latin1,
// us-ascii, iso-8859-1, ...) are decoded as such; any other label reads as UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace orvelle::update {

enum class Encoding { utf8, utf16le, utf16be, windows1252 };

// The charset parameter of a Content-Type value, when the value is visible
// ASCII and tabs and parses as a media type.
std::optional<std::string> content_type_charset(std::string_view content_type);
// The encoding a WHATWG label names; nullopt for a label it does not know
// or one this program does not decode.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The body as UTF-8 text.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);

// Helpers shared with the rest of the update client.
bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvelle::update
