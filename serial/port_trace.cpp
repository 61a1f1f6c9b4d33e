#include "serial/port_trace.h"

#include <cstdio>

namespace q9 {
namespace {

constexpr size_t kBytesPerLine = 32;

std::string LineText(const LineSettings& s) {
  char text[48];
  std::snprintf(text, sizeof text, "line %u %u%c%u", s.baud, static_cast<unsigned>(s.dataBits),
                s.parity == Parity::Even ? 'E' : 'N', static_cast<unsigned>(s.stopBits));
  return text;
}

std::string TimeoutText(const Timeouts& t) {
  char text[96];
  std::snprintf(text, sizeof text, "timeouts read %u/%u*n+%u ms, write %u*n+%u ms", t.readInterval,
                t.readTotalMultiplier, t.readTotalConstant, t.writeTotalMultiplier,
                t.writeTotalConstant);
  return text;
}

// Passes every call on and writes what reached the line.
class TracingPort : public SerialPort {
 public:
  TracingPort(std::unique_ptr<SerialPort> inner, TracingOpener& trace)
      : inner_(std::move(inner)), trace_(trace) {}
  ~TracingPort() override { Close(); }

  bool SetLineSettings(const LineSettings& s) override {
    trace_.Note(LineText(s));
    return inner_->SetLineSettings(s);
  }
  bool SetTimeouts(const Timeouts& t) override {
    trace_.Note(TimeoutText(t));
    return inner_->SetTimeouts(t);
  }
  bool PurgeReceived() override {
    trace_.Note("purge");
    return inner_->PurgeReceived();
  }
  bool SetRtsLine(bool high) override {
    trace_.Note(high ? "RTS 1" : "RTS 0");
    return inner_->SetRtsLine(high);
  }
  bool SetDtrLine(bool high) override {
    trace_.Note(high ? "DTR 1" : "DTR 0");
    return inner_->SetDtrLine(high);
  }
  size_t Read(uint8_t* buf, size_t n) override {
    const size_t got = inner_->Read(buf, n);
    if (got == 0) trace_.Note("< nothing of " + std::to_string(n));
    else trace_.Bytes('<', buf, got);
    return got;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    const size_t sent = inner_->Write(buf, n);
    trace_.Bytes('>', buf, sent);
    if (sent < n) trace_.Note("> " + std::to_string(n - sent) + " of " + std::to_string(n) + " not sent");
    return sent;
  }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    inner_->Close();
    trace_.Note("close");
  }
  bool Lost() const override { return inner_->Lost(); }
  void WatchStop(const StopRequest* stop) override { inner_->WatchStop(stop); }

 private:
  std::unique_ptr<SerialPort> inner_;
  TracingOpener& trace_;
  bool closed_ = false;
};

}  // namespace

TracingOpener::TracingOpener(PortOpener& inner, Clock& clock, TraceSink& sink, std::string label)
    : OpenerWrapper(inner), clock_(clock), sink_(sink), label_(std::move(label)),
      startMs_(clock.TickMs()) {}

std::unique_ptr<SerialPort> TracingOpener::Open(const std::string& name, PortPurpose purpose,
                                                OpenError* error) {
  OpenError why = OpenError::None;
  std::unique_ptr<SerialPort> port = Inner().Open(name, purpose, &why);
  if (error) *error = why;
  const char* what = purpose == PortPurpose::Bootloader ? "bootloader" : "flash tool";
  if (!port) {
    Note("open " + name + " for the " + what + " failed: " + OpenErrorReason(why));
    return nullptr;
  }
  Note("open " + name + " for the " + what);
  return std::make_unique<TracingPort>(std::move(port), *this);
}

void TracingOpener::Note(const std::string& text) {
  char stamp[48];
  const uint32_t ms = clock_.TickMs() - startMs_;
  std::snprintf(stamp, sizeof stamp, "%10.3f %-10s ", ms / 1000.0, phase_.c_str());
  sink_.Write(label_ + stamp + text);
}

void TracingOpener::Bytes(char direction, const uint8_t* data, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t at = 0; at < n; at += kBytesPerLine) {
    std::string text(1, direction);
    for (size_t i = at; i < n && i < at + kBytesPerLine; ++i) {
      text += ' ';
      text += kHex[data[i] >> 4];
      text += kHex[data[i] & 0xF];
    }
    Note(text);
  }
}

}  // namespace q9
