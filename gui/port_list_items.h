#pragma once
// The port list's order and its drop-down: USB serial adapters first, then the other ports,
// each group in the order found; beside each adapter's name the drop-down shows its maker,
// product and serial number, while the box's text stays the port's name.
#include <QStyledItemDelegate>
#include <string>
#include <vector>

#include "serial/port_details.h"

namespace q9::gui {

// The item data role that holds a port's description in the list.
inline constexpr int kPortDescriptionRole = Qt::UserRole + 1;

// `names` in the list's order: those `details` know as USB devices first, the rest after,
// each group in its own order.
std::vector<std::string> UsbAdaptersFirst(const std::vector<std::string>& names,
                                          const std::vector<PortDetails>& details);

// "FTDI FT232R USB UART, serial A50285BI"; empty for a port that is not a USB device.
std::string AdapterDescription(const PortDetails& port);

// Draws an item's description in grey after its name.
class PortItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace q9::gui
