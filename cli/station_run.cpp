#include "cli/station_run.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/json_output.h"
#include "app/station.h"
#include "app/station_counters.h"
#include "cli/stop_signals.h"
#include "serial/mcu_identity.h"
#include "serial/system_port.h"

namespace q9::cli {
namespace {

std::mutex printing;

void Say(const std::string& prefix, const std::string& text) {
  const std::lock_guard<std::mutex> lock(printing);
  std::cout << prefix << "station: " << text << "\n";
  std::cout.flush();
}

// A target lent to one Download: the station keeps its machine, its port and its clock
// from one unit to the next.
class LentTarget : public DownloadTarget {
 public:
  explicit LentTarget(DownloadTarget& inner) : inner_(inner) {}
  PortOpener& Ports() override { return inner_.Ports(); }
  Clock& TargetClock() override { return inner_.TargetClock(); }
  std::optional<double> SimulatedSeconds() const override { return inner_.SimulatedSeconds(); }
  bool Dump(std::string* error) override { return inner_.Dump(error); }
  OpenError LastOpenError() const override { return inner_.LastOpenError(); }
  bool PortWasOpened() const override { return inner_.PortWasOpened(); }

 private:
  DownloadTarget& inner_;
};

class StationLines : public StationWatch {
 public:
  StationLines(std::string prefix, std::string adapter) : prefix_(std::move(prefix)), adapter_(std::move(adapter)) {}
  void AdapterMissing() override {
    Say(prefix_, "adapter " + adapter_ + " is not connected: plug it in; waiting for it");
  }
  void WaitingForUnit() override { Say(prefix_, "waiting for a machine"); }
  void UnitFound(const std::optional<McuUniqueId>& unit) override {
    Say(prefix_, "machine " + (unit ? UniqueIdText(*unit) : std::string("(its ID kept back)")) + " found: writing");
  }
  void WaitingForRemoval(const std::optional<McuUniqueId>& unit) override {
    Say(prefix_, "take machine " + (unit ? UniqueIdText(*unit) + " " : std::string()) +
                     "away; the next one is written once it is gone");
  }

 private:
  std::string prefix_;
  std::string adapter_;
};

}  // namespace

std::string PortWithSerial(const std::vector<PortDetails>& ports, const std::string& serial) {
  for (const PortDetails& port : ports)
    if (!serial.empty() && port.serial == serial) return port.name;
  return {};
}

int RunStations(const DownloadOptions& options, const SharedDownload& shared, std::vector<Station>& stations) {
  CounterFile counters(options.station.countersFile);
  std::string error;
  if (!counters.Load(&error)) {
    std::fprintf(stderr, "message: Can't use the counters: %s\n", error.c_str());
    return 1;
  }
  const bool several = stations.size() > 1;
  bool allOk = true;
  std::mutex outcome;
  auto run = [&](Station& station) {
    const std::string prefix = several ? station.label + ": " : "";
    StationLines lines(prefix, station.serial.empty() ? station.port : "with serial " + station.serial);
    LinkState link;
    Say(prefix, CountersLine(counters.Of(station.label)));
    StationPlan plan;
    plan.pollMs = options.station.pollMs;
    plan.units = options.station.units;
    plan.port = [&]() -> std::optional<std::string> {
      if (station.serial.empty()) return station.port;
      const std::string port = PortWithSerial(DescribeSystemPorts(), station.serial);
      if (port.empty()) return std::nullopt;
      return port;
    };
    plan.look = [&](const std::string& port) {
      return LookForUnit(station.target->Ports(), station.target->TargetClock(), link, port, shared.stop);
    };
    plan.download = [&](const std::string& port) {
      PortDownload download(port, station.label, prefix, std::make_unique<LentTarget>(*station.target),
                            station.serial, shared);
      download.Run();
      const PortOutcome& ended = download.Outcome();
      std::string why;
      if (!counters.Count(station.label, ended.verdict, &why)) Say(prefix, why);
      {
        const std::lock_guard<std::mutex> lock(printing);
        if (options.json) std::cout << DumpJson(ended.json) << "\n";
        else if (ended.began) std::cout << SummaryLine(station.label, ended) << "\n";
      }
      Say(prefix, CountersLine(counters.Of(station.label)));
      const std::lock_guard<std::mutex> lock(outcome);
      allOk = allOk && ended.Ok();
      return ended.verdict;
    };
    RunStation(plan, station.target->TargetClock(), shared.stop, lines);
  };
  if (stations.size() == 1) {
    run(stations[0]);
  } else {
    std::vector<std::thread> threads;
    for (Station& station : stations) threads.emplace_back([&run, &station] { run(station); });
    for (auto& thread : threads) thread.join();
  }
  const int stopStatus = StopExitStatus();
  if (stopStatus != 0) return stopStatus;
  return allOk ? 0 : 1;
}

}  // namespace q9::cli
