#pragma once
// JSON as the updater writes it (q9flash's output, the Download record). File and port names
// come from the system and need not be UTF-8, which JSON text must be: bytes that are not
// valid UTF-8 are written as the four characters \xNN instead, so the name stays
// recognisable and the output stays JSON.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace q9 {

// `text` with every byte that is not part of valid UTF-8 written as \xNN.
std::string EscapeInvalidUtf8(std::string_view text);

// The object, indented by two, with the strings in it made valid UTF-8 as above.
std::string DumpJson(nlohmann::ordered_json value);

// The same on one line, for files of one object per line.
std::string DumpJsonLine(nlohmann::ordered_json value);

// What a usage error prints when --json was given.
std::string UsageErrorJson(const std::string& error);

}  // namespace q9
