#pragma once
// What a port name stands for, so that two names of one device are told apart before any
// port is opened: the device number on Linux (links such as /dev/serial/by-id names, "./"
// and "//" followed), the COM number on Windows.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace q9 {

// A text that is the same for every name of one device; empty when the name opens nothing
// that can be told (a port that does not exist: its open will say so).
std::string PortIdentity(const std::string& name);

// The COM number of a Windows port name ("COM7", "com7", "\\.\COM7"), as an identity
// ("COM7"); empty for any other name.
std::string ComPortIdentity(const std::string& name);

// The first two of `names` with the same non-empty identity, in the order given.
std::optional<std::pair<std::string, std::string>> FindSamePort(
    const std::vector<std::string>& names, const std::vector<std::string>& identities);

}  // namespace q9
