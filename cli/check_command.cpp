// check: a look at each machine that writes nothing (serial/machine_check.h), all ports at
// the same time, each on a thread of its own. Its lines, then one verdict line per port and
// what to do next; with --json one object per port.
#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/json_output.h"
#include "cli/commands.h"
#include "cli/download_options.h"
#include "app/download_target.h"
#include "serial/mcu_identity.h"
#ifdef Q9_WITH_SIM
#include "sim/machine/machine_options.h"
#endif
#include "cli/port_reader.h"
#include "cli/stop_signals.h"
#include "serial/machine_check.h"
#include "serial/system_port.h"

namespace q9::cli {
namespace {

struct CheckOptions {
  std::vector<std::string> ports;
  bool json = false;
  SimulationOptions sim;
};

const char* AnswerName(SyncAnswer answer) {
  switch (answer) {
    case SyncAnswer::Ack: return "ack";
    case SyncAnswer::Nack: return "nack";
    case SyncAnswer::Echo: return "echo";
    case SyncAnswer::Garbage: return "garbage";
    case SyncAnswer::Silence: break;
  }
  return "nothing";
}


// The port opened, but another program has it open too and nothing answered: that program
// may have read the answers, so no wiring is to blame before it is closed.
bool SharedWithAnotherReader(const MachineCheck& c) {
  return c.opened && !c.answered && !c.stopped && !c.holder.empty();
}

std::string VerdictOf(const MachineCheck& c) {
  if (SharedWithAnotherReader(c))
    return "ERROR! in use by " + c.holder + " as well, which may take what the machine answers";
  return c.Verdict();
}

std::string NextStepOf(const MachineCheck& c) {
  if (SharedWithAnotherReader(c))
    return "end " + c.holder + " (or close the port in it), then check again";
  return c.NextStep();
}

nlohmann::ordered_json CheckJson(const MachineCheck& c) {
  nlohmann::ordered_json out;
  out["port"] = c.port;
  const std::string verdict = VerdictOf(c);
  out["result"] = c.stopped ? std::string(kStoppedText) : c.Ok() ? "OK!" : "ERROR!";
  out["verdict"] = verdict;
  out["next"] = NextStepOf(c);
  out["opened"] = c.opened;
  if (!c.opened) out["open-error"] = OpenErrorReason(c.openError);
  out["holder"] = c.holder.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(c.holder);
  const PortDetails& a = c.adapter;
  out["adapter"] = {{"vendor-id", a.vendorId},         {"product-id", a.productId},
                    {"manufacturer", a.manufacturer},  {"product", a.product},
                    {"serial", a.serial},              {"driver", a.driver},
                    {"latency-timer-ms", a.latencyTimerMs >= 0 ? nlohmann::ordered_json(a.latencyTimerMs)
                                                               : nlohmann::ordered_json()}};
  auto syncs = nlohmann::ordered_json::array();
  for (const SyncAttempt& s : c.attempts)
    syncs.push_back({{"dtr", s.dtrInverted ? "inverted" : "normal"},
                     {"answer", AnswerName(s.answer)},
                     {"bytes", HexBytes(s.bytes)},
                     {"ms", s.afterMs}});
  out["syncs"] = syncs;
  out["tried-seconds"] = c.triedMs / 1000.0;
  if (c.answered) {
    out["dtr"] = c.dtrInverted ? "inverted" : "normal";
    out["bootloader-version"] = c.bootloaderVersion;
    out["commands"] = HexBytes(c.commands);
    out["product-id"] = c.productId ? nlohmann::ordered_json(*c.productId) : nlohmann::ordered_json();
    out["mcu"] = c.chipKind == 2 ? "GD32" : "STM32";
    out["flash-kib"] = c.flashKiB ? nlohmann::ordered_json(*c.flashKiB) : nlohmann::ordered_json();
    out["unique-id"] = c.uniqueId ? nlohmann::ordered_json(UniqueIdText(*c.uniqueId)) : nlohmann::ordered_json();
    out["read-protected"] = c.readProtected;
    out["option-bytes"] = c.optionBytes.empty() ? nlohmann::ordered_json()
                                                : nlohmann::ordered_json(HexBytes(c.optionBytes));
  }
  out["lines"] = c.Lines();
  return out;
}

MachineCheck CheckPort(const std::string& port, const CheckOptions& options, bool simulated) {
  std::string error;
  std::unique_ptr<DownloadTarget> target =
      simulated ? MakeSimulatedTarget(options.sim, &error) : MakeSystemTarget();
  if (!target) throw CLI::ValidationError("simulated machine", error);
  PortDetails details;
  details.name = port;
  if (simulated) details.product = "the built-in simulated machine";
  if (!simulated) details = DescribeSystemPort(port);
  const CheckContext ctx{target->Ports(), target->TargetClock(), &ProcessStopRequest(), details};
  MachineCheck check = CheckMachine(port, ctx);
  if (!simulated && check.openError == OpenError::Busy) check.holder = DescribePortHolder(port);
  if (!simulated && check.opened && !check.answered && !check.stopped)
    if (const auto reader = OtherReaderOf(port)) check.holder = PortHolderText(*reader);
  return check;
}

int RunChecks(const CheckOptions& options, bool withSimulator) {
  std::set<std::string> seen;
  for (const auto& port : options.ports)
    if (!(withSimulator && port == kSimulatedPortName) && !seen.insert(port).second)
      throw CLI::ValidationError("--port", port + " is given twice");
  CatchStopSignals();
  std::vector<MachineCheck> checks(options.ports.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < options.ports.size(); ++i)
    threads.emplace_back([&, i] {
      const std::string& port = options.ports[i];
      checks[i] = CheckPort(port, options, withSimulator && port == kSimulatedPortName);
    });
  for (auto& thread : threads) thread.join();

  const bool several = checks.size() > 1;
  bool allOk = true;
  auto all = nlohmann::ordered_json::array();
  for (const MachineCheck& check : checks) {
    allOk = allOk && check.Ok();
    if (options.json) {
      all.push_back(CheckJson(check));
      continue;
    }
    const std::string prefix = several ? check.port + ": " : "";
    for (const auto& line : check.Lines()) std::cout << prefix << line << "\n";
    if (const std::string next = NextStepOf(check); !next.empty())
      std::cout << prefix << "next: " << next << "\n";
  }
  if (options.json) {
    std::cout << DumpJson(several ? all : all[0]) << "\n";
  } else {
    for (const MachineCheck& check : checks)
      std::cout << "check: " << check.port << " " << VerdictOf(check) << "\n";
  }
  std::cout.flush();
  if (const int stopped = StopExitStatus(); stopped != 0) return stopped;
  return allOk ? 0 : 1;
}

}  // namespace

void AddCheckCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<CheckOptions>();
  auto* cmd = app.add_subcommand(
      "check", "Look at a machine without writing anything: its port, adapter and bootloader");
  cmd->add_option("--port", options->ports,
                  "serial port to look at; repeat to look at several machines at once")
      ->type_name("PORT")
      ->required()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_flag("--json", options->json, "print one JSON object per port");
  auto simOptions = std::make_shared<std::vector<CLI::Option*>>();
#ifdef Q9_WITH_SIM
  constexpr bool kWithSimulator = true;
  SimulationOptions& sim = options->sim;
  const char* group = "Simulated machine (--port sim)";
  simOptions->push_back(cmd->add_option("--sim-mcu", sim.mcu, "simulated MCU")
                            ->check(CLI::IsMember({"stm32", "gd32", "stm32v3"}))
                            ->group(group));
  simOptions->push_back(cmd->add_option("--sim-dtr", sim.dtr, "simulated reset wiring")
                            ->check(CLI::IsMember({"normal", "inverted"}))
                            ->group(group));
  simOptions->push_back(
      cmd->add_flag("--sim-protected", sim.readProtected, "simulated flash is read-protected")
          ->group(group));
  simOptions->push_back(
      cmd->add_flag("--sim-dead", sim.dead, "simulated MCU never answers")->group(group));
  simOptions->push_back(cmd->add_option("--sim-unique-id", sim.uniqueId,
                                        "the simulated MCU's unique ID, 24 hex digits")
                            ->check(CLI::Validator(q9::sim::UniqueIdProblem, "HEX"))
                            ->group(group));
#else
  constexpr bool kWithSimulator = false;
#endif
  cmd->footer(
      "Exit codes:\n"
      "  0    every machine answered\n"
      "  1    a port did not open or a machine did not answer\n"
      "  2    the command line was not understood\n"
      "  130  stopped by Ctrl+C (SIGINT); 143 by SIGTERM, 129 by SIGHUP\n"
      "\n"
      "Examples:\n"
      "  q9flash check --port /dev/ttyUSB0\n"
      "  q9flash check --port /dev/ttyUSB0 --port /dev/ttyUSB1 --json\n");
  cmd->callback([options, simOptions, &exitCode] {
    const bool anySimulated = std::find(options->ports.begin(), options->ports.end(),
                                        kSimulatedPortName) != options->ports.end();
    for (const CLI::Option* option : *simOptions)
      if (option->count() > 0 && !(kWithSimulator && anySimulated))
        throw CLI::ValidationError(option->get_name(), "only for the simulated machine (--port sim)");
    exitCode = RunChecks(*options, kWithSimulator);
  });
}

}  // namespace q9::cli
