#pragma once
// A look at a machine that writes nothing: whether its port opens, which adapter it is,
// and whether the MCU's ROM bootloader answers, with what it tells of the MCU; when nothing
// answers, what was tried, what came back and what to check next. The look never erases,
// writes or starts anything on the machine: it reads, and at its end resets the MCU into
// its own program. GUI-free: the window shows its lines in its Details panel, the command
// line prints them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_details.h"
#include "serial/serial_port.h"
#include "serial/stop_request.h"

namespace q9 {

// What one sync byte (0x7F) brought back.
enum class SyncAnswer : uint8_t {
  Ack,      // the bootloader, freshly reset
  Nack,     // a bootloader that was running already: it was not reset
  Echo,     // the 0x7F itself: what is sent comes straight back
  Garbage,  // other bytes: a wrong speed, a noisy line, or a program talking
  Silence,  // nothing
};

struct SyncAttempt {
  bool dtrInverted = false;
  SyncAnswer answer = SyncAnswer::Silence;
  std::vector<uint8_t> bytes;  // what came back, the first 16 at most
  uint32_t afterMs = 0;        // from the 0x7F to the first byte back
};

struct MachineCheck {
  std::string port;
  // The port.
  bool opened = false;
  OpenError openError = OpenError::None;
  // Busy: the program that holds it ("PID 1234 (picocom)"), where the system tells; the
  // front end fills it in.
  std::string holder;
  PortDetails adapter;
  // The sync attempts, in order, and how long they took in all.
  std::vector<SyncAttempt> attempts;
  uint32_t triedMs = 0;
  // What the bootloader told, once it answered.
  bool answered = false;
  bool dtrInverted = false;
  uint8_t bootloaderVersion = 0;
  std::vector<uint8_t> commands;  // the command codes Get lists
  std::optional<uint16_t> productId;
  uint8_t chipKind = 0;  // 1 STM32, 2 GD32, as the Download decides it
  std::optional<uint32_t> flashKiB;
  std::optional<std::array<uint8_t, 12>> uniqueId;  // the MCU's, in address order
  bool readProtected = false;  // Read Memory refused
  std::vector<uint8_t> optionBytes;
  // Why what answered is no STM32F1/GD32F1 bootloader (an echo, a peer that acknowledges
  // every byte or only the sync); empty when it is one.
  std::string unrecognised;
  bool stopped = false;

  bool Ok() const { return answered && !stopped && unrecognised.empty(); }
  // "label: text" lines in order, for the Details panel and the command line.
  std::vector<std::string> Lines() const;
  // "OK! GD32, bootloader 0x22, 512 KiB flash" or "ERROR! no answer: ..." or "Stopped".
  std::string Verdict() const;
  // What to do next; empty when the machine answered.
  std::string NextStep() const;
};

struct CheckContext {
  PortOpener& ports;
  Clock& clock;
  const StopRequest* stop = nullptr;
  PortDetails adapter;  // what the system knows of the port, taken before it is opened
};

// How many syncs the look makes: three with each DTR polarity, in turn, as a Download does.
inline constexpr int kCheckSyncs = 6;

MachineCheck CheckMachine(const std::string& port, const CheckContext& ctx);

// Bytes as the check shows them, in its lines and its JSON: "79 1F".
std::string HexBytes(const std::vector<uint8_t>& bytes);

}  // namespace q9
