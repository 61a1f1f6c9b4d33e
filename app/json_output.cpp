#include "app/json_output.h"

#include <cstdio>

namespace q9 {
namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

void MakeStringsValid(nlohmann::ordered_json& value) {
  if (value.is_string()) {
    value = EscapeInvalidUtf8(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) MakeStringsValid(item);
  }
}

}  // namespace

std::string EscapeInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length > 0) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
      out += escaped;
      ++at;
    }
  }
  return out;
}

std::string DumpJson(nlohmann::ordered_json value) {
  MakeStringsValid(value);
  return value.dump(2);
}

std::string DumpJsonLine(nlohmann::ordered_json value) {
  MakeStringsValid(value);
  return value.dump();
}

std::string UsageErrorJson(const std::string& error) {
  return DumpJson({{"usage-error", error}});
}

}  // namespace q9
