#pragma once
// The texts of the line, unplug and power faults on the command lines of q9flash and q9sim.
// Each Parse function leaves its output alone and says what is wrong when the text is not
// understood; each Problem function is the same check for a command-line validator (empty
// when the text is fine).
#include <optional>
#include <string>
#include <string_view>

#include "sim/machine/machine_options.h"

namespace q9::sim {

// KIND@N: KIND drop, flip or garbage for the host's bytes, rx-drop, rx-flip or rx-garbage
// for the machine's; N the byte of that stream, counted from 0.
bool ParseLineFault(std::string_view text, LineFault& fault, std::string* error);
std::string LineFaultProblem(const std::string& text);

// S: a moment in simulated seconds from the machine's start.
bool ParseSimSeconds(std::string_view text, SimTime& at, std::string* error);
std::string SimSecondsProblem(const std::string& text);

// S or S:OFF: the power goes at S and, with OFF, comes back OFF seconds later.
bool ParsePowerCut(std::string_view text, SimTime& at, std::optional<SimTime>& offFor,
                   std::string* error);
std::string PowerCutProblem(const std::string& text);

}  // namespace q9::sim
