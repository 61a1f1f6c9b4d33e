#pragma once
// The form's two fonts, with fallbacks for machines that lack the Windows originals.
#include <QFont>

namespace q9::gui {

// "MS Sans Serif", 11 pixels: the form, its panel, buttons, port list and gauge.
QFont FormFont();

// "宋体" (SimSun) at the given pixel height: the file-name labels and the status lines.
// Falls back to an installed CJK font such as WenQuanYi Zen Hei.
QFont SongTiFont(int pixelHeight);

}  // namespace q9::gui
