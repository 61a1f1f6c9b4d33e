#include "gui/form_services.h"

#include <memory>

#include "app/carried_flash_tool.h"
#include "app/download_command.h"
#include "images/load_file.h"
#include "serial/phase_context.h"
#include "serial/system_port.h"

namespace q9::gui {
namespace {

// The targets live as long as the services: the simulated machine keeps what earlier
// Downloads wrote into it. Only one Download runs at a time.
struct Targets {
  bool simulator = false;
  MakeTarget makeSimulated;
  std::unique_ptr<DownloadTarget> system;
  std::unique_ptr<DownloadTarget> simulated;

  DownloadTarget& For(const std::string& port) {
    if (IsSimulated(port)) return *simulated;
    if (!system) system = MakeSystemTarget();
    return *system;
  }
  // Whether `port` runs on the simulated machine (built here on first use).
  bool IsSimulated(const std::string& port) {
    if (!simulator || port != kSimulatedPortName) return false;
    if (!simulated && makeSimulated) simulated = makeSimulated();
    return simulated != nullptr;
  }
};

}  // namespace

std::unique_ptr<DownloadTarget> MakeBuiltInMachine() { return MakeSimulatedTarget({}, nullptr); }

FormServices ProgramServices(bool simulator, MakeTarget makeSimulated) {
  FormServices services;
  services.discoverPorts = [simulator] {
    std::vector<std::string> items = DiscoverPorts();
    if (simulator) items.push_back(kSimulatedPortName);
    return items;
  };
  services.loadFile = [](ImageStore& store, Ui& ui) {
    LoadChosenFile(store, ui, store.openFileName);
  };
  services.saveAs = [](ImageStore& store, Ui& ui, const FormServices::ChooseName& chooseName) {
    Saveas1Click(store, ui, chooseName);
  };
  auto targets = std::make_shared<Targets>();
  targets->simulator = simulator;
  targets->makeSimulated = std::move(makeSimulated);
  services.describePorts = [] { return DescribeSystemPorts(); };
  services.runDownload = [targets](DownloadJob& job) {
    const std::string& port = job.setting.port.name;
    job.setting.simulated = targets->IsSimulated(port);
    if (!job.setting.simulated) job.setting.port = DescribeSystemPort(port);
    job.setting.checks.ramFlashTool = CarriedRamFlashTool();
    DownloadTarget& target = targets->For(port);
    return RunJournaledDownload(job.store, job.ui, target.Ports(), target.TargetClock(), job.link,
                                CarriedFlashTool(), job.setting);
  };
  services.checkMachine = [targets](const std::string& port, const StopRequest& stop) {
    const bool simulated = targets->IsSimulated(port);
    PortDetails details;
    details.name = port;
    if (simulated) details.product = "the built-in simulated machine";
    if (!simulated) details = DescribeSystemPort(port);
    DownloadTarget& target = targets->For(port);
    MachineCheck check = CheckMachine(port, {target.Ports(), target.TargetClock(), &stop, details});
    if (!simulated && check.openError == OpenError::Busy) check.holder = DescribePortHolder(port);
    return check;
  };
  return services;
}

}  // namespace q9::gui
