#pragma once
// The byte-level side of the MCU's ROM serial bootloader: opening the port, the reset and
// boot-mode lines (DTR drives reset, RTS selects the boot mode), synchronisation and the
// AN3155 framing. The flash-tool link reuses the line control and single-byte I/O over
// a port of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "serial/link_state.h"
#include "serial/serial_port.h"
#include "serial/stop_request.h"

namespace q9 {

inline constexpr uint8_t kAck = 0x79;
inline constexpr uint8_t kNack = 0x1F;
inline constexpr uint8_t kSyncByte = 0x7F;
// The bootloader's commands, as the application note numbers them.
inline constexpr uint8_t kCmdGet = 0x00;
inline constexpr uint8_t kCmdGetId = 0x02;
inline constexpr uint8_t kCmdReadMemory = 0x11;
inline constexpr uint8_t kCmdGo = 0x21;
inline constexpr uint8_t kCmdWriteMemory = 0x31;
inline constexpr uint8_t kCmdErase = 0x43;
inline constexpr uint8_t kCmdExtendedErase = 0x44;
inline constexpr uint8_t kCmdReadoutUnprotect = 0x92;

// Write Memory carries at most this many bytes.
inline constexpr size_t kWriteMemoryMaxBytes = 256;
// How often a Write Memory block is offered before its write is given up: once and twice more.
inline constexpr int kWriteMemoryAttempts = 3;

// The MCU families the Download tells apart (LinkState::chipKind).
inline constexpr uint8_t kChipStm32 = 1;
inline constexpr uint8_t kChipGd32 = 2;

// The bootloader port's line settings: 256000 bit/s, 8 data bits, even parity, 1 stop bit.
inline constexpr LineSettings kBootloaderLine{256000, 8, Parity::Even, 1};
// Read: 50 ms after a byte, or 50 * n + 50 ms in all. Write: 20 * n + 500 ms.
inline constexpr Timeouts kBootloaderTimeouts{50, 50, 50, 20, 500};
// The short reset into the bootloader: reset held this long, then this long for the ROM to
// start up before the sync (AN2606: 1.227 ms on the STM32F10xxx; an F4 with bootloader V3.x
// takes 84.59 ms and is reached by the long reset).
inline constexpr uint32_t kQuickResetHoldMs = 10;
inline constexpr uint32_t kQuickResetWaitMs = 20;
// How long WaitAck waits for an ACK before it gives up.
inline constexpr uint32_t kWaitAckLimitMs = 10000;

// Opens `name` for the bootloader, sets 256000 8E1 and purges what was received; the reset
// into the bootloader comes with ActivateBootloader. Returns nullptr when the port cannot be
// opened (the reason in *error when given). The port's waits end early once `stop` is
// requested.
std::unique_ptr<SerialPort> OpenBootloaderPort(PortOpener& ports, const std::string& name,
                                               OpenError* error = nullptr,
                                               const StopRequest* stop = nullptr);

// What ActivateBootloader tried and what came back, for the message when no ACK came.
struct SyncAttempts {
  unsigned resets = 0;          // reset-and-sync attempts made
  bool dtrNormal = false;       // tried with DTR as wired normally
  bool dtrInverted = false;     // and with it inverted
  uint32_t ms = 0;              // from the first reset to the end of the last attempt
  std::vector<uint8_t> answers;  // what came instead of ACK, a byte per attempt at most
};

// What came back first, then what was tried: "no byte came back to 6 syncs after resets into
// the bootloader, DTR normal and inverted, over 3.0 s".
std::string DescribeSyncAttempts(const SyncAttempts& attempts);

class BootloaderLink {
 public:
  static constexpr size_t kReplyCapacity = 65536;

  // Once `stop` is requested, no frame is sent any more and every read and wait ends at
  // once with nothing: a frame is never cut in half, and the sequence that drives the link
  // runs to one of its ends without talking to the machine. The reset pulses run whole,
  // unless the stop is requested a second time (StopRequest::Urgent).
  BootloaderLink(SerialPort& port, Clock& clock, LinkState& link,
                 const StopRequest* stop = nullptr);

  bool Stopped() const { return StopRequested(stop_); }

  // Line control. SetDtr maps the logical level through link.dtrInverted; false holds the
  // MCU in reset, true releases it.
  bool SetRts(bool level);
  bool SetDtr(bool level);
  // A short reset with the boot-mode line set: reset held 10 ms, then 20 ms for the ROM
  // to start up (1.2 ms on an F1, AN2606) before the sync.
  void ResetToBootloaderQuickly();
  void ResetToBootloader();  // the long reset pulse with the boot-mode line set (400 ms)
  void ResetToRun();         // reset pulse with the boot-mode line cleared (190 ms)

  // Sets the bootloader timeouts, purges, and syncs after a short reset; when that sync is
  // missed (a ROM that starts slowly, the other DTR polarity), it makes up to six attempts
  // after the long reset, flipping link.dtrInverted after each one not answered with ACK.
  bool ActivateBootloader();
  // What the last ActivateBootloader tried.
  const SyncAttempts& LastSync() const { return sync_; }
  bool SendSync();  // purge, 0x7F, ReadAck
  bool ReadAck();   // one byte; true only for ACK
  bool WaitAck();   // reads until ACK, giving up after kWaitAckLimitMs
  // Like WaitAck with a caller's bound in milliseconds; bytes other than ACK are skipped.
  bool WaitAckFor(uint32_t limitMs);
  // Whether the last ReadAck, WaitAck or WaitAckFor got a NACK (a refusal, not silence).
  bool NackSeen() const { return nackSeen_; }

  size_t WriteByte(uint8_t b);
  uint8_t ReadByte();  // 0 when nothing arrived
  size_t ReadReply(size_t n);  // up to n (capped to the buffer) into ReplyBuffer
  // Replies whose length the protocol fixes, read by that length so that they end with
  // their last byte instead of the 50 ms gap after it. Both go into ReplyBuffer with the
  // whole count in ReplyLength; a first byte other than ACK ends the reply (a NACK comes
  // alone).
  // ACK and then n - 1 bytes: 1 for a command's answer, count + 1 for Read Memory's data.
  size_t ReadFixedReply(size_t n);
  // The reply of Get and Get ID: ACK, a count N, N + 1 bytes, ACK.
  size_t ReadCountedReply();
  bool ReplyContains(uint8_t b) const;

  void SendCommand(uint8_t code);      // code, ~code
  void SendAddress(uint32_t address);  // 4 bytes big-endian, XOR of the four
  void SendCount(unsigned n);          // (n - 1) mod 256, its complement
  // Writes the XOR of buffer[0 .. n-2] into buffer[n-1] and sends all n bytes. n >= 1.
  void SendBlock(std::span<uint8_t> buffer);

  // One Write Memory of `data` (1 to kWriteMemoryMaxBytes bytes) at `address`: the command,
  // the address frame, then count, data (padded with 0xFF to whole words) and checksum in
  // one write, each part answered by ACK. A block of another size sends nothing: false.
  bool WriteMemory(uint32_t address, std::span<const uint8_t> data);
  // WriteMemory until one is answered, kWriteMemoryAttempts tries at most and none once
  // stopped. A failed try leaves the bootloader waiting for a command: what it sent is
  // dropped before the next.
  bool WriteMemoryRetried(uint32_t address, std::span<const uint8_t> data);

  const uint8_t* ReplyBuffer() const { return reply_->data(); }
  uint32_t ReplyLength() const { return replyLength_; }

  SerialPort& Port() { return port_; }
  LinkState& Link() { return link_; }

 private:
  size_t NothingRead();  // what a read gives once stopped: no bytes, ReplyLength 0
  void Pause(uint32_t ms);  // a pause between line changes; cut short by an urgent stop
  // One reset by `reset` and a sync after it, kept in sync_.
  bool SyncAfter(void (BootloaderLink::*reset)(), uint32_t start);

  SerialPort& port_;
  Clock& clock_;
  LinkState& link_;
  const StopRequest* stop_;
  std::unique_ptr<std::array<uint8_t, kReplyCapacity>> reply_;
  uint32_t replyLength_ = 0;
  uint8_t lastAckByte_ = 0;  // the byte ReadAck got, ACK or not
  bool nackSeen_ = false;
  SyncAttempts sync_;
};

struct BootloaderIdentity;  // serial/mcu_identity.h

// Get, then Get ID (asked again where its answer was lost or damaged): fills `identity`'s
// version, command list and product ID, and tells the family: kChipGd32 for a bootloader
// below 2.0 (GD32's are 1.x), an STM32F1's 2.2 (taken for a GD32, as the form always has)
// or product 0x0430; kChipStm32 otherwise. 0 when Get's answer did not begin with ACK: no
// MCU bootloader answers, and Get ID is not asked.
uint8_t IdentifyChip(BootloaderLink& link, BootloaderIdentity& identity);

}  // namespace q9
