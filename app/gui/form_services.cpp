#include "app/gui/form_services.h"

#include "images/load_file.h"

namespace q9::gui {

FormServices ProgramServices(bool simulator) {
  FormServices services;
  services.discoverPorts = [simulator] {
    std::vector<std::string> items{"no COM"};
    if (simulator) items.push_back("sim");
    return items;
  };
  services.loadFile = [](ImageStore& store, Ui& ui) {
    LoadChosenFile(store, ui, store.openFileName);
  };
  services.saveAs = [](ImageStore& store, Ui& ui, const FormServices::ChooseName& chooseName) {
    Saveas1Click(store, ui, chooseName);
  };
  return services;
}

}  // namespace q9::gui
