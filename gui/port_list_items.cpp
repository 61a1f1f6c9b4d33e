#include "gui/port_list_items.h"

#include <QPainter>
#include <algorithm>

namespace q9::gui {
namespace {

constexpr int kGap = 12;  // between a name and its description

}  // namespace

std::vector<std::string> UsbAdaptersFirst(const std::vector<std::string>& names,
                                          const std::vector<PortDetails>& details) {
  std::vector<std::string> out = names;
  std::stable_partition(out.begin(), out.end(), [&](const std::string& name) {
    const PortDetails* d = FindPortDetails(details, name);
    return d && !d->vendorId.empty();
  });
  return out;
}

std::string AdapterDescription(const PortDetails& port) {
  if (port.vendorId.empty()) return {};
  std::string text;
  auto add = [&text](const std::string& part, const char* separator) {
    if (part.empty()) return;
    if (!text.empty()) text += separator;
    text += part;
  };
  add(port.manufacturer, " ");
  add(port.product, " ");
  if (text.empty()) text = "USB " + port.vendorId + ":" + port.productId;
  if (!port.serial.empty()) add("serial " + port.serial, ", ");
  return text;
}

void PortItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  const QString description = index.data(kPortDescriptionRole).toString();
  if (description.isEmpty()) return;
  const QString name = index.data(Qt::DisplayRole).toString();
  QRect area =
      option.rect.adjusted(option.fontMetrics.horizontalAdvance(name) + kGap + 4, 0, -2, 0);
  painter->save();
  painter->setPen(option.palette.color(option.state & QStyle::State_Selected
                                           ? QPalette::HighlightedText
                                           : QPalette::PlaceholderText));
  painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                    option.fontMetrics.elidedText(description, Qt::ElideRight, area.width()));
  painter->restore();
}

QSize PortItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  const QString description = index.data(kPortDescriptionRole).toString();
  if (!description.isEmpty())
    size.setWidth(size.width() + kGap + option.fontMetrics.horizontalAdvance(description));
  return size;
}

}  // namespace q9::gui
