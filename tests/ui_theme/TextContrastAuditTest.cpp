// The check the window pictures are held to: it finds a text that falls short wherever it is
// drawn (a label, a selected row, a picker), lets a disabled control and large text pass as
// the guidelines do, and counts a thin weight as a fault of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "tests/fixtures/qt/TextContrastAudit.h"
#include "ui/theme/QtTheme.h"

namespace quillfern {
namespace {

// The colour replaces only WindowText, the role a label draws its text with, in a copy of the
// label's palette. The parent owns the label, so no caller deletes it.
QLabel* label(const QString& text, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
  return l;
}

// The texts the check finds fault with in a white window holding `fill`'s widgets.
QStringList faultsIn(const std::function<void(QWidget&, QVBoxLayout&)>& fill) {
  // The window and all that `fill` puts in it die on return; the faults leave as plain strings.
  QWidget window;
  QPalette p = window.palette();
  p.setColor(QPalette::Window, Qt::white);
  window.setPalette(p);
  window.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&window);
  fill(window, *column);
  // Size, show and one round of events come before the grab, so the layout has placed the widgets
  // by the time they are painted and measured.
  window.resize(320, 240);
  window.show();
  QApplication::processEvents();
  const auto report = test::auditTextContrast(window, window.grab().toImage());
  // A check that measured nothing would report no faults and make every case expecting none pass,
  // so at least one text must have been looked at.
  EXPECT_GT(report.measured, 0);
  QStringList faults;
  for (const auto& f : report.faults) faults << f.what;
  return faults;
}

TEST(TextContrastAudit, FindsTheTextsThatFallShortWhereverTheyAreDrawn) {
  const struct {
    const char* name;
    std::function<void(QWidget&, QVBoxLayout&)> fill;
    QStringList faults;
  } kCases[] = {
      {"a dark label passes, the system grey does not (3.3:1)",
       [](QWidget& w, QVBoxLayout& c) {
         // On white this blue reaches about 12:1, far over the 4.5:1 for normal text, while the
         // grey of the next label stops at 3.3:1.
         c.addWidget(label("Indexed just now", QColor(0x1A, 0x36, 0x5D), &w));
         c.addWidget(label("Last week", QColor(0x8E, 0x8E, 0x93), &w));
       },
       {"QLabel \"Last week\""}},
      {"grey text passes when it is large",
       [](QWidget& w, QVBoxLayout& c) {
         // The grey that failed as normal text: at 20 points it counts as large, where 3:1 is
         // enough, and 3.3:1 clears that.
         auto* big = label("Welcome", QColor(0x8E, 0x8E, 0x93), &w);
         QFont f = big->font();
         f.setPointSize(20);
         big->setFont(f);
         c.addWidget(big);
       },
       {}},
      {"a disabled control is exempt",
       [](QWidget& w, QVBoxLayout& c) {
         // About 1.7:1 on white, which would be a fault on an enabled label. The role is set for
         // all colour groups, so the disabled label is drawn in it too.
         auto* off = label("Not yet", QColor(0xC8, 0xC8, 0xC8), &w);
         off->setEnabled(false);
         c.addWidget(off);
         // An enabled text that passes gives the check something to measure beside the exempt one.
         c.addWidget(label("Link an account", Qt::black, &w));
       },
       {}},
      {"a thin weight is a fault however dark",
       [](QWidget& w, QVBoxLayout& c) {
         // Black on white is 21:1, so only the weight can bring the fault.
         auto* thin = label("The plan for the quarter", Qt::black, &w);
         QFont f = thin->font();
         f.setWeight(QFont::Thin);
         thin->setFont(f);
         c.addWidget(thin);
       },
       {"QLabel \"The plan for the quarter\""}},
      {"white on the accent's selection falls short (4.0:1), on the theme's passes",
       [](QWidget& w, QVBoxLayout& c) {
         // Both lists are alike but for the selection colour, and the selected row's text is that
         // colour's name, so the reported fault tells which list failed.
         for (const QColor& selection : {QColor(0x00, 0x7A, 0xFF), selectionColor()}) {
           auto* list = new QListWidget(&w);
           QPalette p = list->palette();
           p.setColor(QPalette::Highlight, selection);
           p.setColor(QPalette::HighlightedText, Qt::white);
           list->setPalette(p);
           list->addItem(selection.name());
           list->addItem("other");
           list->setCurrentRow(0);
           c.addWidget(list);
         }
       },
       {"QListWidget \"#007aff\""}},
      {"a picker's text, beside its icon",
       [](QWidget& w, QVBoxLayout& c) {
         auto* picker = new QComboBox(&w);
         picker->addItem("This computer");
         QPalette p = picker->palette();
         // A combo box takes its text from ButtonText, not WindowText, so this case reaches a role
         // the labels do not.
         p.setColor(QPalette::ButtonText, QColor(0xB0, 0xB0, 0xB0));
         picker->setPalette(p);
         c.addWidget(picker);
       },
       {"QComboBox \"This computer\""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(faultsIn(c.fill), c.faults);
  }
}

}  // namespace
}  // namespace quillfern
