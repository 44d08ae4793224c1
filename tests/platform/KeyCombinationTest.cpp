/*
 * Checks the reading of shortcut text into a modifier mask plus a key name, and the writing back.
 * The reading test is a table in which nullopt marks text that parse must refuse. The writing test
 * formats built values, then sends texts already in the written form through parse and text, and
 * they must come back unchanged.
 */
#include <gtest/gtest.h>

#include "platform/KeyCombination.h"

namespace quillfern::platform {
namespace {

TEST(KeyCombinationTest, ReadsTheRecordedFormAndHandEditedVariants) {
  const struct {
    const char* text;
    std::optional<KeyCombination> expected;
  } kCases[] = {
      {"Meta+Shift+K", KeyCombination{kModifierMeta | kModifierShift, "K"}},
      {"shift+meta+k", KeyCombination{kModifierMeta | kModifierShift, "K"}},
      {"Super+Shift+K", KeyCombination{kModifierMeta | kModifierShift, "K"}},
      {"Ctrl+Alt+F12", KeyCombination{kModifierCtrl | kModifierAlt, "F12"}},
      {"Ctrl+space", KeyCombination{kModifierCtrl, "Space"}},
      {"Ctrl++", KeyCombination{kModifierCtrl, "+"}},
      {"Alt+,", KeyCombination{kModifierAlt, ","}},
      {"F5", KeyCombination{0, "F5"}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"Ctrl+K+J", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F36", std::nullopt},
      {"Ctrl+Kay", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KeyCombination::parse(c.text), c.expected);
  }
}

TEST(KeyCombinationTest, WritesModifiersInTheRecorderOrder) {
  // The mask holds no order, so the order expected below can come only from text().
  const KeyCombination all{kModifierShift | kModifierAlt | kModifierCtrl | kModifierMeta, "K"};
  EXPECT_EQ(all.text(), "Meta+Ctrl+Alt+Shift+K");
  EXPECT_EQ((KeyCombination{kModifierMeta | kModifierShift, "K"}).text(), "Meta+Shift+K");
  // "Ctrl++" is the awkward one: the first plus separates, the second is the key.
  for (const char* text : {"Meta+Ctrl+Alt+Shift+K", "Ctrl++", "Alt+PgDown", "Esc"}) {
    SCOPED_TRACE(text);
    const auto parsed = KeyCombination::parse(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->text(), text);
  }
}

}  // namespace
}  // namespace quillfern::platform
