#include "gui/form_services.h"

#include <memory>

#include "app/carried_flash_tool.h"
#include "app/download_command.h"
#include "gui/link_backend.h"
#include "images/load_file.h"
#include "serial/phase_context.h"
#include "serial/system_port.h"

namespace q9::gui {
namespace {

// The backends live as long as the services: the simulated machine keeps what earlier
// Downloads wrote into it. Only one Download runs at a time.
struct Backends {
  bool simulator = false;
  MakeBackend makeSimulated;
  std::unique_ptr<LinkBackend> hardware;
  std::unique_ptr<LinkBackend> simulated;

  LinkBackend& For(const std::string& port) {
    if (IsSimulated(port)) return *simulated;
    if (!hardware) hardware = MakeHardwareBackend();
    return *hardware;
  }
  // Whether `port` runs on the simulated machine (built here on first use).
  bool IsSimulated(const std::string& port) {
    if (!simulator || port != kSimulatedPortName) return false;
    if (!simulated && makeSimulated) simulated = makeSimulated();
    return simulated != nullptr;
  }
};

}  // namespace

FormServices ProgramServices(bool simulator, MakeBackend makeSimulated) {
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
  auto backends = std::make_shared<Backends>();
  backends->simulator = simulator;
  backends->makeSimulated = std::move(makeSimulated);
  services.describePorts = [] { return DescribeSystemPorts(); };
  services.runDownload = [backends](DownloadJob& job) {
    const std::string& port = job.setting.port.name;
    job.setting.simulated = backends->IsSimulated(port);
    if (!job.setting.simulated) job.setting.port = DescribeSystemPort(port);
    job.setting.checks.ramFlashTool = CarriedRamFlashTool();
    LinkBackend& backend = backends->For(port);
    return RunJournaledDownload(job.store, job.ui, backend.Ports(), backend.Time(), job.link,
                                CarriedFlashTool(), job.setting);
  };
  services.checkMachine = [backends](const std::string& port, const StopRequest& stop) {
    const bool simulated = backends->IsSimulated(port);
    PortDetails details;
    details.name = port;
    if (simulated) details.product = "the built-in simulated machine";
    if (!simulated) details = DescribeSystemPort(port);
    LinkBackend& backend = backends->For(port);
    MachineCheck check = CheckMachine(port, {backend.Ports(), backend.Time(), &stop, details});
    if (!simulated && check.openError == OpenError::Busy) check.holder = DescribePortHolder(port);
    return check;
  };
  return services;
}

}  // namespace q9::gui
