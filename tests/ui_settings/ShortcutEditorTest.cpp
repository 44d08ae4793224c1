// The recorder over a registry of plain values: what it records, refuses and shows. The real
// registry with its grabs is driven in the shell's tests.
#include <QLineEdit>
#include <QToolButton>

#include "tests/ui_settings/SettingsFixture.h"
#include "ui/settings/KeyboardShortcutEditorView.h"

namespace quillfern {
namespace {

using platform::KeyCombination;
using platform::kModifierAlt;
using platform::kModifierCtrl;
using platform::kModifierMeta;
using platform::kModifierShift;

// Plays the registry with plain members: the recorder reads and changes them through binding(),
// and the tests then compare what was asked, what is in force and how often the grabs were
// suspended.
class ShortcutEditorTest : public test::SettingsFixture {
 protected:
  // The callbacks give, in order, the combination in force, an attempt to change it, and the
  // suspending or resuming of the grabs. They capture the fixture, so it has to outlive the tab.
  ShortcutRecorderBinding binding() {
    return {[this] { return current_; },
            [this](const std::optional<KeyCombination>& c) -> std::expected<void, ShortcutRefusal> {
              // Noted before the refusal is looked at, so refused attempts are counted too;
              // current_ changes only when the attempt is accepted.
              recorded_.push_back(c);
              if (refusal_) return std::unexpected(*refusal_);
              current_ = c;
              return {};
            },
            [this](bool on) { suspensions_.push_back(on); }};
  }
  std::unique_ptr<KeyboardShortcutEditorView> makeTab() {
    auto tab = std::make_unique<KeyboardShortcutEditorView>(binding());
    tab->show();
    // Qt gives keyboard focus only inside the active window, so the tab is made active before a
    // test clicks or types.
    tab->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    return tab;
  }
  // Clicks into the recorder and types one combination.
  static void record(KeyboardShortcutEditorView& tab, Qt::Key key, Qt::KeyboardModifiers mods) {
    QTest::mouseClick(tab.recorder(), Qt::LeftButton);
    settle();
    QTest::keyClick(tab.recorder(), key, mods);
    settle();
  }

  std::optional<KeyCombination> current_ = KeyCombination{kModifierMeta | kModifierShift, "K"};
  // While this is empty, the binding accepts whatever it is asked to record.
  std::optional<ShortcutRefusal> refusal_;
  std::vector<std::optional<KeyCombination>> recorded_;
  // One entry for each call: true when the grabs are suspended, false when they are given back.
  std::vector<bool> suspensions_;
};

TEST_F(ShortcutEditorTest, ShowsTheCombinationInForce) {
  auto tab = makeTab();
  EXPECT_EQ(tab->recorder()->keySequence().toString(QKeySequence::PortableText), "Meta+Shift+K");
  // What the user reads names the Super key as the help texts do.
  auto* field = tab->recorder()->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Super+Shift+K");
  EXPECT_FALSE(tab->message()->isVisible());
  EXPECT_TRUE(recorded_.empty());
}

TEST_F(ShortcutEditorTest, KeepsTheFirstCombinationWithTheGrabsSuspendedMeanwhile) {
  auto tab = makeTab();
  QTest::mouseClick(tab->recorder(), Qt::LeftButton);
  settle();
  EXPECT_EQ(suspensions_, std::vector<bool>{true});
  QTest::keyClick(tab->recorder(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
  // Typed with no settle in between, so it arrives before work queued by the first key is handled;
  // even so, just one combination may reach the registry.
  QTest::keyClick(tab->recorder(), Qt::Key_L, Qt::ControlModifier);  // a second one: ignored
  settle();
  ASSERT_EQ(recorded_.size(), 1u);
  EXPECT_EQ(recorded_[0], (KeyCombination{kModifierCtrl | kModifierAlt, "J"}));
  EXPECT_EQ(suspensions_, (std::vector<bool>{true, false}));
  EXPECT_EQ(tab->recorder()->keySequence().toString(QKeySequence::PortableText), "Ctrl+Alt+J");
  EXPECT_FALSE(tab->message()->isVisible());
}

TEST_F(ShortcutEditorTest, RefusedCombinationKeepsTheOldOneAndSaysWhy) {
  const struct {
    const char* name;
    // Empty means that the registry would accept. The volume key must therefore be refused by the
    // recorder itself, without asking, which is why that row expects no recorded attempt.
    std::optional<ShortcutRefusal> refusal;  // what the registry answers
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* message;
  } kCases[] = {
      {"taken", ShortcutRefusal::takenByAnotherProgram, Qt::Key_J,
       Qt::ControlModifier | Qt::AltModifier,
       "Ctrl+Alt+J is taken by another program. Choose another shortcut."},
      {"no modifier", ShortcutRefusal::noModifier, Qt::Key_J, Qt::ShiftModifier,
       "Shift+J has no Ctrl, Alt or Super key: it would take that key from every program. "
       "Choose another shortcut."},
      {"a key global shortcuts cannot name", std::nullopt, Qt::Key_VolumeUp, Qt::ControlModifier,
       ""},
      {"taken, with the Super key", ShortcutRefusal::takenByAnotherProgram, Qt::Key_J,
       Qt::MetaModifier | Qt::ShiftModifier,
       "Super+Shift+J is taken by another program. Choose another shortcut."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    refusal_ = c.refusal;
    // The fixture serves all the rows, so the attempts of the row before are dropped. current_
    // needs no reset, as no row may change it.
    recorded_.clear();
    auto tab = makeTab();
    record(*tab, c.key, c.modifiers);
    EXPECT_EQ(recorded_.size(), c.refusal ? 1u : 0u);
    EXPECT_EQ(tab->recorder()->keySequence().toString(QKeySequence::PortableText), "Meta+Shift+K");
    EXPECT_TRUE(tab->message()->isVisible());
    // An empty message in the table leaves the wording open; that some message is visible has been
    // checked already.
    if (*c.message != '\0') {
      EXPECT_EQ(tab->message()->text().toStdString(), c.message);
    }
    EXPECT_EQ(current_, (KeyCombination{kModifierMeta | kModifierShift, "K"}));
  }
}

TEST_F(ShortcutEditorTest, ClearButtonRecordsNone) {
  auto tab = makeTab();
  auto* clear = tab->recorder()->findChild<QLineEdit*>()->findChild<QToolButton*>();
  ASSERT_NE(clear, nullptr);
  QTest::mouseClick(clear, Qt::LeftButton);
  settle();
  ASSERT_EQ(recorded_.size(), 1u);
  // Clearing reaches the registry as an attempt with no combination, which differs from no attempt
  // at all: the list holds one entry, and that entry is empty.
  EXPECT_EQ(recorded_[0], std::nullopt);
  EXPECT_TRUE(tab->recorder()->keySequence().isEmpty());
  // Each suspension needs its release: no calls or {true, false} pass, a lone {true} fails.
  EXPECT_EQ(suspensions_.size() % 2, 0u);  // never left suspended
}

TEST(ShortcutKeys, QtCombinationsAsGlobalShortcutsNameThem) {
  const struct {
    // Rows without a combination are a modifier pressed as the key itself and a key that global
    // shortcuts have no name for.
    QKeyCombination qt;
    std::optional<KeyCombination> combination;
  } kCases[] = {
      {Qt::META | Qt::SHIFT | Qt::Key_K, KeyCombination{kModifierMeta | kModifierShift, "K"}},
      {Qt::CTRL | Qt::ALT | Qt::Key_F5, KeyCombination{kModifierCtrl | kModifierAlt, "F5"}},
      {Qt::CTRL | Qt::Key_PageUp, KeyCombination{kModifierCtrl, "PgUp"}},
      {Qt::ALT | Qt::Key_Space, KeyCombination{kModifierAlt, "Space"}},
      {Qt::CTRL | Qt::Key_Comma, KeyCombination{kModifierCtrl, ","}},
      {Qt::CTRL | Qt::Key_Shift, std::nullopt},
      {Qt::CTRL | Qt::Key_VolumeUp, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(QKeySequence(c.qt).toString().toStdString());
    EXPECT_EQ(keyCombinationFromQt(c.qt), c.combination);
    // Where a name exists the way back is checked too: Ctrl+PageUp becomes "PgUp" with Ctrl, and
    // that must give the same Qt sequence again.
    if (c.combination) {
      EXPECT_EQ(keySequenceFor(c.combination), QKeySequence(c.qt));
    }
  }
}

}  // namespace
}  // namespace quillfern
