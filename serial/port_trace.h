#pragma once
// A trace of everything a Download does on its port, for the support desk: each byte sent
// and received, each change of the line's settings and of DTR and RTS, each purge, open and
// close, as a text line with the time on the Download's clock, the phase and the direction:
//
//      0.912 mcu        > 31 CE
//      0.913 mcu        < 79
//
// Bytes go 32 to a line; a read that got nothing says so. The ports an opener hands out
// are wrapped; nothing else changes.
#include <memory>
#include <string>

#include "serial/opener_wrapper.h"
#include "serial/serial_port.h"

namespace q9 {

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // One whole line, without its line break; may be called from several threads.
  virtual void Write(const std::string& line) = 0;
};

class TracingOpener : public OpenerWrapper {
 public:
  // `label` starts every line when several ports share one sink (empty otherwise).
  TracingOpener(PortOpener& inner, Clock& clock, TraceSink& sink, std::string label = {});

  // The phase the following lines belong to ("flash-tool", "q9-flash", "mcu").
  void SetPhase(std::string phase) { phase_ = std::move(phase); }

  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose,
                                   OpenError* error) override;

  // A line of the trace, stamped with the time and the phase.
  void Note(const std::string& text);
  // "> 31 CE" lines for what was sent ('>') or received ('<').
  void Bytes(char direction, const uint8_t* data, size_t n);

 private:
  Clock& clock_;
  TraceSink& sink_;
  std::string label_;
  std::string phase_;
  uint32_t startMs_;
};

}  // namespace q9
