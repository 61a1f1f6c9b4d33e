// The form as the technician sees it: controls, captions, geometry, fonts, colours, menu,
// and the gauge.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "gui/form1.h"
#include "tests/gui/fake_form_dialogs.h"

namespace q9::gui {
namespace {

class FormControls : public ::testing::Test {
 protected:
  FormServices Services() {
    FormServices s;
    s.discoverPorts = [] { return std::vector<std::string>{"COM3", "COM7"}; };
    return s;
  }
  test::FakeFormDialogs dialogs;
  TForm1 form{Services(), &dialogs};
};

TEST_F(FormControls, CaptionAndOuterGeometry) {
  EXPECT_EQ(form.windowTitle().toStdString(), "Q9Verudi STM32+GD32 baud=25600 V4.3");
  EXPECT_EQ(form.objectName(), "Form1");
  EXPECT_EQ(form.pos(), QPoint(356, 150));
  EXPECT_EQ(form.size(), QSize(462, 379));  // offscreen windows have no frame
}

struct ControlCase {
  const char* name;
  QRect geometry;  // relative to the parent, at 96 dpi
  const char* caption;
};

TEST_F(FormControls, EveryControlAtItsPlaceWithItsCaption) {
  const ControlCase cases[] = {
      {"Label1", {8, 8, 7, 14}, ""},          {"Label2", {8, 32, 7, 14}, ""},
      {"Label3", {24, 176, 10, 19}, ""},      {"Label4", {24, 200, 10, 19}, ""},
      {"Label5", {24, 224, 10, 19}, ""},      {"Panel1", {64, 56, 297, 105}, nullptr},
      {"Button1", {16, 16, 83, 25}, "Search COM"}, {"ComboBox1", {128, 16, 89, 21}, nullptr},
      {"Button2", {16, 64, 81, 25}, "Download"},   {"gProcess", {120, 64, 137, 25}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* w = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), c.geometry);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(label->text().toStdString(), c.caption);
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      EXPECT_EQ(button->text().toStdString(), c.caption);
    }
  }
  // The buttons, the list and the gauge sit on the panel; the labels on the form's client area.
  for (QWidget* child : {static_cast<QWidget*>(form.Button1), static_cast<QWidget*>(form.ComboBox1),
                         static_cast<QWidget*>(form.Button2), static_cast<QWidget*>(form.gProcess)})
    EXPECT_EQ(child->parentWidget(), form.Panel1);
  EXPECT_EQ(form.Label1->parentWidget(), form.centralWidget());
  EXPECT_EQ(form.Panel1->parentWidget(), form.centralWidget());
}

TEST_F(FormControls, FontsAndColours) {
  struct LabelCase {
    QLabel* label;
    int pixelSize;
    QColor colour;
  };
  const LabelCase cases[] = {
      {form.Label1, 14, Qt::black}, {form.Label2, 14, Qt::black}, {form.Label3, 19, Qt::blue},
      {form.Label4, 19, Qt::blue},  {form.Label5, 19, Qt::red},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label->objectName().toStdString());
    EXPECT_EQ(c.label->font().pixelSize(), c.pixelSize);
    EXPECT_EQ(c.label->font().families().first().toStdString(), "宋体");
    EXPECT_EQ(c.label->palette().color(QPalette::WindowText), c.colour);
    // On a machine without SimSun the font falls back to one that draws Chinese text.
    EXPECT_TRUE(QFontMetrics(c.label->font()).inFont(QChar(0x5B8B)))
        << QFontInfo(c.label->font()).family().toStdString();
  }
  EXPECT_EQ(form.font().pixelSize(), 11);
  EXPECT_EQ(form.font().families().first().toStdString(), "MS Sans Serif");
  EXPECT_EQ(form.Button1->font().pixelSize(), 11);
  EXPECT_EQ(form.gProcess->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(form.gProcess->ForeColor, QColor(Qt::blue));
  EXPECT_EQ(form.gProcess->BackColor, QColor(Qt::white));
}

TEST_F(FormControls, MenuFileWithThreeItemsThenAbout) {
  const QList<QAction*> top = form.MainMenu1->actions();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), "File");
  EXPECT_EQ(top[0]->menu(), form.LoadFile1);
  EXPECT_EQ(top[1]->text(), "About");
  EXPECT_EQ(top[1]->menu(), nullptr);
  QStringList items;
  for (QAction* a : form.LoadFile1->actions()) items << a->text();
  EXPECT_EQ(items, QStringList({"Load File", "Save as", "Exit"}));
}

// Two ports the system says nothing about: neither is chosen for the user.
TEST_F(FormControls, StartsWithEmptyLinesGaugeAtZeroAndNoPortChosenForTheUser) {
  EXPECT_EQ(form.gProcess->Progress(), 0);
  EXPECT_EQ(form.gProcess->Text(), "0%");
  EXPECT_TRUE(form.ComboBox1->isEditable());
  EXPECT_EQ(form.ComboBox1->count(), 2);
  EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form.ComboBox1->currentText(), "");
  EXPECT_EQ(form.Store().McuLength, 0u);
  EXPECT_EQ(form.Store().Q9Length, 0u);
  EXPECT_EQ(form.Store().loadedKind, LoadedKind::None);
}

TEST_F(FormControls, LabelsGrowWithTheirText) {
  form.SetStatusLine(1, "Erase Q9 Flash...");
  EXPECT_GT(form.Label3->width(), 10);
  EXPECT_EQ(form.Label3->pos(), QPoint(24, 176));
  form.SetStatusLine(1, "");
  EXPECT_EQ(form.Label3->text(), "");
}

// The gauge stores its value clamped and draws the bar and the percentage.
TEST(Gauge, ClampsAndDrawsTheBar) {
  struct Case {
    int written;
    int shown;
    const char* text;
  };
  const Case cases[] = {{150, 100, "100%"}, {-5, 0, "0%"}, {37, 37, "37%"}, {100, 100, "100%"}};
  TCGauge gauge;
  gauge.resize(137, 25);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    gauge.SetProgress(c.written);
    EXPECT_EQ(gauge.Progress(), c.shown);
    EXPECT_EQ(gauge.Text().toStdString(), c.text);
    const QImage image = gauge.grab().toImage();
    const QColor nearLeft = image.pixelColor(3, 3);
    const QColor nearRight = image.pixelColor(image.width() - 4, 3);
    EXPECT_EQ(nearLeft, c.shown > 5 ? QColor(Qt::blue) : QColor(Qt::white));
    EXPECT_EQ(nearRight, c.shown == 100 ? QColor(Qt::blue) : QColor(Qt::white));
  }
}

}  // namespace
}  // namespace q9::gui
