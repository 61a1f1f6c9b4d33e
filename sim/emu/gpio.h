#pragma once
// GPIO ports A to G of the STM32F1 family: CRL/CRH pin modes, ODR with the bit set/reset
// registers, and IDR, which reads outputs back and inputs from whatever drives the pin.
#include <array>
#include <cstdint>

namespace q9::sim {

enum class Port : uint8_t { A, B, C, D, E, F, G };
inline constexpr unsigned kPortCount = 7;

struct Pin {
  Port port;
  uint8_t bit;
};

enum class PinMode : uint8_t { Analog, InputFloating, InputPull, Output, AltOutput };

// Levels that something outside the MCU drives onto input pins of one port.
struct ExternalDrive {
  uint16_t mask = 0;
  uint16_t levels = 0;
};

class GpioPorts {
 public:
  static constexpr uint32_t kCrl = 0x00, kCrh = 0x04, kIdr = 0x08, kOdr = 0x0C, kBsrr = 0x10,
                            kBrr = 0x14, kLckr = 0x18;

  GpioPorts() { Reset(); }
  void Reset();

  // Register access; `mask` holds the bytes a narrow access touches. Returns true when the
  // levels seen outside the MCU may have changed.
  bool Write(Port p, uint32_t offset, uint32_t value, uint32_t mask);
  uint32_t Read(Port p, uint32_t offset, const ExternalDrive& drive) const;

  PinMode Mode(Pin pin) const;
  // The level of every pin of a port as the board sees it: outputs drive their ODR bit,
  // pulled inputs their pull, floating inputs read high through the board's pull-ups.
  uint16_t OutsideLevels(Port p) const { return state_[Index(p)].outside; }
  bool OutsideLevel(Pin pin) const { return (OutsideLevels(pin.port) >> pin.bit) & 1; }
  uint16_t InputMask(Port p) const { return state_[Index(p)].inputMask; }
  uint16_t OutputMask(Port p) const { return state_[Index(p)].outMask; }
  uint32_t Odr(Port p) const { return state_[Index(p)].odr; }

 private:
  struct State {
    uint32_t crl, crh, odr;
    uint16_t outMask, altMask, pullMask, floatMask, inputMask, outside;
  };
  static unsigned Index(Port p) { return static_cast<unsigned>(p); }
  static void Derive(State& s);
  std::array<State, kPortCount> state_{};
};

}  // namespace q9::sim
