#pragma once
// The GUI-free commands behind the window's handlers. The program wires the real ones;
// tests wire what they need to watch.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/download_target.h"
#include "app/journaled_download.h"
#include "ui/ui.h"
#include "images/image_store.h"
#include "serial/link_state.h"
#include "serial/machine_check.h"
#include "serial/port_details.h"
#include "serial/stop_request.h"

namespace q9::gui {

// One Download as the window starts it: run on a worker thread, where `ui` carries
// everything it shows over to the window. Nothing else touches the store meanwhile.
struct DownloadJob {
  ImageStore& store;
  Ui& ui;
  LinkState& link;
  DownloadSetting setting;  // the port (its name is the port list's text), the files
};

struct FormServices {
  // The port list's items, in order: "COM1", "COM3", ..., or the single "no COM"; no item
  // when the ports cannot be listed at all.
  std::function<std::vector<std::string>()> discoverPorts;

  // What the system knows of each port (USB IDs, makers' texts, serial number), for the
  // list's order and its drop-down; none when it cannot tell.
  std::function<std::vector<PortDetails>()> describePorts;

  // Load File once the user has chosen `fileName` (already stored as store.openFileName):
  // reads it by its extension, writes its file-name label and sets the loaded kind.
  std::function<void(ImageStore& store, Ui& ui)> loadFile;

  // Save as: refuses an incomplete set, asks for a name through `chooseName` (nullopt:
  // cancelled), writes the container and then writes Label1.
  using ChooseName = std::function<std::optional<std::string>()>;
  std::function<void(ImageStore& store, Ui& ui, const ChooseName& chooseName)> saveAs;

  // The whole Download, with its journal, ending and record. Runs on a worker thread.
  std::function<JournaledDownload(DownloadJob& job)> runDownload;

  // The whole Download on the port named `port`, where only what it shows is wanted (the
  // window then keeps the journal itself). Runs on a worker thread; `ui` carries everything
  // it shows over to the window. Used when runDownload is not given.
  std::function<void(ImageStore& store, Ui& ui, LinkState& link, const std::string& port)> download;

  // Check machine: a look at the machine on `port` that writes nothing (its port, adapter
  // and bootloader), ended early by `stop`. Runs on a worker thread, never beside a Download.
  std::function<MachineCheck(const std::string& port, const StopRequest& stop)> checkMachine;
};

// The commands of the program. With `simulator`, the port "sim" follows the ports found;
// a Download on it runs against the machine that `makeSimulated` builds (once, on first use).
using MakeTarget = std::function<std::unique_ptr<DownloadTarget>()>;
// The built-in simulated machine as it is by default (nine chips); nullptr in a build
// without it.
std::unique_ptr<DownloadTarget> MakeBuiltInMachine();
FormServices ProgramServices(bool simulator, MakeTarget makeSimulated = MakeBuiltInMachine);

}  // namespace q9::gui
