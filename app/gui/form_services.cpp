#include "app/gui/form_services.h"

namespace q9::gui {

FormServices ProgramServices(bool simulator) {
  FormServices services;
  services.discoverPorts = [simulator] {
    std::vector<std::string> items{"no COM"};
    if (simulator) items.push_back("sim");
    return items;
  };
  return services;
}

}  // namespace q9::gui
