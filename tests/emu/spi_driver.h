#pragma once
// Drives a SpiNorChip's pins the way a bit-banging master does in SPI mode 0, with a clock
// the test advances by hand.
#include <cstdint>
#include <vector>

#include "sim/emu/spi_nor_chip.h"

namespace q9::sim::test {

class SpiDriver {
 public:
  explicit SpiDriver(SpiNorChip& chip) : chip_(chip) { Apply(); }

  SimTime now = 0;

  void Select() {
    sck_ = false;
    Apply();
    cs_ = true;
    Apply();
    cs_ = false;
    Apply();
  }
  void Deselect() {
    cs_ = true;
    Apply();
  }
  void Out(uint8_t b) {
    for (int i = 7; i >= 0; --i) {
      sck_ = false;
      Apply();
      mosi_ = ((b >> i) & 1) != 0;
      Apply();
      sck_ = true;
      Apply();
    }
  }
  uint8_t In() {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
      sck_ = false;
      Apply();
      r = static_cast<uint8_t>((r << 1) | (MisoLevel() ? 1 : 0));
      sck_ = true;
      Apply();
    }
    return r;
  }
  // MISO as a pulled-up input sees it.
  bool MisoLevel() const { return chip_.DrivesMiso() ? chip_.Miso() : true; }

  void Command(std::initializer_list<uint8_t> bytes) {
    Select();
    for (uint8_t b : bytes) Out(b);
    Deselect();
  }
  uint8_t Status() {
    Select();
    Out(0x05);
    const uint8_t s = In();
    Deselect();
    return s;
  }
  std::vector<uint8_t> Read(uint32_t addr, size_t n) {
    Select();
    Out(0x03);
    OutAddress(addr);
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = In();
    Deselect();
    return data;
  }
  void Program(uint32_t addr, const std::vector<uint8_t>& data) {
    Command({0x06});
    Select();
    Out(0x02);
    OutAddress(addr);
    for (uint8_t b : data) Out(b);
    Deselect();
  }
  void EraseSector(uint32_t addr) { Erase(0x20, addr); }
  // Any erase command with an address: 0x20 (4 KiB), 0x52 (32 KiB), 0xD8 (64 KiB).
  void Erase(uint8_t opcode, uint32_t addr) {
    Command({0x06});
    Select();
    Out(opcode);
    OutAddress(addr);
    Deselect();
  }
  void OutAddress(uint32_t addr) {
    Out(static_cast<uint8_t>(addr >> 16));
    Out(static_cast<uint8_t>(addr >> 8));
    Out(static_cast<uint8_t>(addr));
  }
  void SetMosi(bool level) {
    mosi_ = level;
    Apply();
  }
  void SetSck(bool level) {
    sck_ = level;
    Apply();
  }
  // Both lines in one step, as one port write would change them.
  void SetSckAndMosi(bool sck, bool mosi) {
    sck_ = sck;
    mosi_ = mosi;
    Apply();
  }

 private:
  void Apply() { chip_.SetPins(cs_, sck_, mosi_, now); }
  SpiNorChip& chip_;
  bool cs_ = true, sck_ = true, mosi_ = true;
};

}  // namespace q9::sim::test
