#include "gui/form_fonts.h"

#include <QStringList>

namespace q9::gui {

QFont FormFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);  // a VCL height of -11: character height in pixels
  return font;
}

QFont SongTiFont(int pixelHeight) {
  QFont font;
  font.setFamilies({QString::fromUtf8("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                    QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN")});
  font.setStyleHint(QFont::Serif);
  font.setPixelSize(pixelHeight);
  return font;
}

}  // namespace q9::gui
