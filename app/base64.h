#pragma once
// Base64 (RFC 4648, the standard alphabet, with padding), for images carried inside a job
// file. The decoder is strict: one text stands for one byte string only, so a changed
// character either fails to decode or changes the bytes (and with them their SHA-256).
#include <optional>
#include <string>
#include <string_view>

namespace q9 {

std::string Base64Encode(std::string_view bytes);

// The bytes, or nothing for text that is not canonical base64: a length that is not a
// multiple of four, a character outside the alphabet (white space included), padding
// anywhere but at the end, or padding bits that are not zero.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace q9
