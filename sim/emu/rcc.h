#pragma once
// Reset and clock control and the flash interface's access control register: the clock
// tree as the program sets it up, from which the emulator takes the core and bus clocks.
#include <cstdint>
#include <optional>
#include <string>

namespace q9::sim {

class Rcc {
 public:
  static constexpr uint32_t kCr = 0x00, kCfgr = 0x04, kCir = 0x08, kApb2Rstr = 0x0C,
                            kApb1Rstr = 0x10, kAhbEnr = 0x14, kApb2Enr = 0x18, kApb1Enr = 0x1C,
                            kBdcr = 0x20, kCsr = 0x24;
  static constexpr uint32_t kHsiHz = 8'000'000, kHseHz = 8'000'000;
  // APB2 enable bits
  static constexpr uint32_t kAfioEn = 1u << 0, kIopaEn = 1u << 2, kUsart1En = 1u << 14;
  // AHB enable bits
  static constexpr uint32_t kDma1En = 1u << 0, kCrcEn = 1u << 6;

  explicit Rcc(bool crystal) : crystal_(crystal) { Reset(); }
  void Reset();

  uint32_t Read(uint32_t offset) const;
  void Write(uint32_t offset, uint32_t value, uint32_t mask);
  uint32_t ReadAcr() const { return acr_ | ((acr_ & 0x10) << 1); }  // PRFTBS follows PRFTBE
  void WriteAcr(uint32_t value, uint32_t mask) { acr_ = ((acr_ & ~mask) | (value & mask)) & 0x1F; }

  uint32_t Sysclk() const;
  uint32_t Hclk() const;
  uint32_t Pclk2() const;
  uint32_t FlashLatency() const { return acr_ & 7; }
  bool PrefetchOn() const { return acr_ & 0x10; }
  uint32_t Apb2Enabled() const { return apb2enr_; }
  uint32_t AhbEnabled() const { return ahbenr_; }
  // A clock the flash cannot follow with the configured wait states, as a message.
  std::optional<std::string> FlashLatencyProblem() const;

 private:
  bool HseReady() const { return (cr_ & (1u << 16)) && crystal_; }
  bool PllReady() const;
  uint32_t PllHz() const;
  void UpdateSwitch();

  bool crystal_;
  uint32_t cr_ = 0, cfgr_ = 0, cir_ = 0, ahbenr_ = 0, apb2enr_ = 0, apb1enr_ = 0;
  uint32_t sws_ = 0;  // the clock actually driving the system
  uint32_t acr_ = 0;
};

}  // namespace q9::sim
