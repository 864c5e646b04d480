#pragma once
// Turns an answer's body bytes into text the way browsers do: a byte-order
// mark first, then the Content-Type's charset by its WHATWG label, else
// UTF-8. Bytes that do not decode become U+FFFD; decoding never fails.
// Every encoding of the Encoding Standard is decoded as itself (the
// legacy ones through ICU's converters); an unknown label reads as UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::update {

// The charset parameter of a Content-Type value, when the value is visible
// ASCII and tabs and parses as a media type.
std::optional<std::string> content_type_charset(std::string_view content_type);
// The name of the encoding a WHATWG label names ("windows-1252" for
// "latin1", "Shift_JIS" for "sjis"); nullopt for a label it does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The body as UTF-8 text.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);

// At most `max_bytes` of `text`, cut where a UTF-8 character starts, with
// "\u2026" after a cut.
std::string shortened_text(std::string_view text, std::size_t max_bytes);

// Helpers shared with the rest of the update client.
bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvelle::update
