// The machine check in words: its lines, its verdict and the next step.
#include <cstdio>

#include "serial/machine_check.h"
#include "serial/mcu_identity.h"

namespace q9 {
namespace {


std::string Hex8(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string Seconds(uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

const char* Polarity(bool inverted) { return inverted ? "inverted" : "normal"; }

int Count(const MachineCheck& c, SyncAnswer answer) {
  int n = 0;
  for (const SyncAttempt& a : c.attempts) n += a.answer == answer ? 1 : 0;
  return n;
}

// What came back in all, when nothing answered ACK: the most telling answer first.
SyncAnswer Worst(const MachineCheck& c) {
  for (SyncAnswer answer : {SyncAnswer::Nack, SyncAnswer::Echo, SyncAnswer::Garbage})
    if (Count(c, answer) > 0) return answer;
  return SyncAnswer::Silence;
}

std::string Adapter(const PortDetails& a) {
  std::string text;
  auto add = [&text](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (!a.vendorId.empty()) add("usb " + a.vendorId + ":" + a.productId);
  add(a.manufacturer);
  add(a.product);
  if (!a.serial.empty()) add("serial " + a.serial);
  if (!a.driver.empty()) add("driver " + a.driver);
  if (!a.friendlyName.empty()) add("\"" + a.friendlyName + "\"");
  if (a.latencyTimerMs >= 0) add("latency timer " + std::to_string(a.latencyTimerMs) + " ms");
  return text.empty() ? "no USB adapter behind it (a built-in port, or a pseudo-terminal)" : text;
}

std::string Machine(const MachineCheck& c) {
  std::string text = c.chipKind == 2 ? "GD32" : "STM32";
  text += ", bootloader " + Hex8(c.bootloaderVersion);
  if (c.flashKiB) text += ", " + std::to_string(*c.flashKiB) + " KiB flash";
  if (c.readProtected) text += ", read-protected";
  return text;
}

}  // namespace

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  char byte[4];
  for (uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02X", b);
    if (!text.empty()) text += ' ';
    text += byte;
  }
  return text;
}

std::vector<std::string> MachineCheck::Lines() const {
  std::vector<std::string> lines;
  if (!opened) {
    lines.push_back("port: cannot open " + port + ": " + OpenErrorReason(openError));
  } else {
    lines.push_back("port: " + port + " opened at 256000 bit/s, 8 data bits, even parity");
  }
  if (!holder.empty()) lines.push_back("port: in use by " + holder);
  lines.push_back("adapter: " + Adapter(adapter));
  if (adapter.latencyTimerMs > 1)
    lines.push_back("adapter: every answer waits up to " + std::to_string(adapter.latencyTimerMs) +
                    " ms in the adapter; write 1 into its latency_timer under "
                    "/sys/bus/usb-serial/devices (root, or a udev rule) for 1 ms");
  if (!opened) return lines;

  const SyncAttempt* last = attempts.empty() ? nullptr : &attempts.back();
  if (answered && last) {
    lines.push_back("sync: 0x7F answered by ACK after " + std::to_string(last->afterMs) +
                    " ms with DTR " + Polarity(dtrInverted) + " (attempt " +
                    std::to_string(attempts.size()) + " of " + std::to_string(kCheckSyncs) + ")");
    lines.push_back("bootloader: version " + Hex8(bootloaderVersion) + ", commands " + HexBytes(commands));
    if (!unrecognised.empty())
      lines.push_back(std::string("bootloader: ") + kNotQ9Bootloader + " (" + unrecognised + ")");
    if (productId) {
      char id[8];
      std::snprintf(id, sizeof id, "0x%04X", *productId);
      lines.push_back(std::string("mcu: product ID ") + id + ", taken as " +
                      (chipKind == 2 ? "GD32" : "STM32"));
    }
    lines.push_back("flash: " + (flashKiB ? std::to_string(*flashKiB) + " KiB" : "size not readable"));
    lines.push_back("unique ID: " + (uniqueId ? UniqueIdText(*uniqueId) : std::string("not readable")));
    lines.push_back(readProtected ? "read protection: on (Read Memory refused); a Download lifts "
                                    "it, which erases the MCU's flash"
                                  : "read protection: off (Read Memory answered)");
    lines.push_back("option bytes: " + (optionBytes.empty() ? "not readable" : HexBytes(optionBytes)));
  } else if (!attempts.empty()) {
    lines.push_back("sync: " + std::to_string(attempts.size()) + " tries of 0x7F, DTR normal and "
                    "inverted in turn, each after a reset into the bootloader, over " +
                    Seconds(triedMs));
    for (size_t i = 0; i < attempts.size(); ++i) {
      const SyncAttempt& a = attempts[i];
      std::string text = "try " + std::to_string(i + 1) + " (DTR " + Polarity(a.dtrInverted) + "): ";
      text += a.bytes.empty() ? "nothing came back"
                              : HexBytes(a.bytes) + " after " + std::to_string(a.afterMs) + " ms";
      lines.push_back("sync: " + text);
    }
  }
  if (stopped) lines.push_back("check: stopped");
  return lines;
}

std::string MachineCheck::Verdict() const {
  if (stopped) return kStoppedText;
  if (!opened) return std::string("ERROR! cannot open: ") + OpenErrorReason(openError);
  if (answered && !unrecognised.empty()) return std::string("ERROR! ") + kNotQ9Bootloader + ": " + unrecognised;
  if (answered) return "OK! " + Machine(*this);
  switch (Worst(*this)) {
    case SyncAnswer::Nack: return "ERROR! a bootloader answers NACK: it was not reset";
    case SyncAnswer::Echo: return "ERROR! no answer: what is sent comes straight back";
    case SyncAnswer::Garbage: return "ERROR! no answer: bytes that are no bootloader's came back";
    case SyncAnswer::Ack:
    case SyncAnswer::Silence: break;
  }
  return "ERROR! no answer: nothing came back";
}

std::string MachineCheck::NextStep() const {
  if (Ok() || stopped) return {};
  if (answered)
    return "check that the port is the machine's: another device answers on it; name the machine's port, as "
           "`q9flash ports` lists it";
  if (!opened) {
    switch (openError) {
      case OpenError::PermissionDenied:
        return "add your user to the dialout group (sudo usermod -aG dialout $USER) and log "
               "in again";
      case OpenError::Busy:
        return (holder.empty() ? std::string("close the program") : "end " + holder) +
               " that holds the port, then check again";
      case OpenError::NotFound:
        return "plug the adapter in, or name the port as `q9flash ports` lists it";
      case OpenError::NotASerialPort: return "name a serial port, as `q9flash ports` lists it";
      case OpenError::None:
      case OpenError::Other: break;
    }
    return "name a serial port, as `q9flash ports` lists it";
  }
  switch (Worst(*this)) {
    case SyncAnswer::Nack:
      return "the reset line does not reach the MCU: check that DTR is wired to its reset "
             "(NRST), then power the machine off and on and check again";
    case SyncAnswer::Echo:
      return "TX and RX are bridged (a loop-back plug, or TX wired to RX on the same side): "
             "wire the adapter's TX to the machine's RX (PA10) and its RX to the machine's TX "
             "(PA9)";
    case SyncAnswer::Garbage:
      return "a wrong speed, a noisy line or the machine's own program talking: check that RTS "
             "drives BOOT0 so that the bootloader starts, shorten or shield the cable, and "
             "connect the ground";
    case SyncAnswer::Ack:
    case SyncAnswer::Silence: break;
  }
  return "check that the machine is powered, that RTS drives BOOT0 and DTR the reset (NRST), "
         "and that TX and RX are not swapped; a charge-only USB cable carries no data";
}

}  // namespace q9
