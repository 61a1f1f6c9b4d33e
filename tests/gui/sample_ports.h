#pragma once
// Ports as the system describes them, for the port list's tests: a built-in UART (no USB
// device behind it) and an FTDI adapter.
#include "serial/port_details.h"

namespace q9::gui::test {

inline PortDetails PlainPort(const char* name) {
  PortDetails d;
  d.name = name;
  return d;
}

inline PortDetails UsbPort(const char* name, const char* maker = "", const char* product = "",
                           const char* serial = "") {
  PortDetails d = PlainPort(name);
  d.vendorId = "0403";
  d.productId = "6001";
  d.manufacturer = maker;
  d.product = product;
  d.serial = serial;
  return d;
}

}  // namespace q9::gui::test
