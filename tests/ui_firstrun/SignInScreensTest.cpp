// The sign-in window's pages, typed into and clicked as a person would, against the real
// session and a local stand-in of the maker's service.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QTest>

#include "tests/fixtures/qt/TextContrastAudit.h"
#include "tests/ui_firstrun/SignInFixture.h"
#include "ui/firstrun/qt/EmailConfirmationView.h"
#include "ui/firstrun/qt/EmailInputView.h"
#include "ui/firstrun/qt/ManageUserView.h"
#include "ui/firstrun/qt/PinInputView.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

using test::ScriptedReply;
using test::spinUntil;

// Opens the sign-in window, types, pastes and clicks in its pages, and checks both what the
// widgets show and what the view model holds. The model's path drives the page stack, so a test
// reaches a page either through the widgets or by pushing a step onto the model. Server answers
// reach the pages as Qt's loop is spun, which is why checks on a running request come straight
// after the click. The picture tests at the end save each page and check that its text is
// readable.
class SignInScreensTest : public test::SignInFixture {
 protected:
  // Waits until the window is active by default, because the focus checks depend on it. Pass false
  // for a window that is expected to close itself on opening, as that wait would then fail.
  std::unique_ptr<ManageUserView> openWindow(bool waitActive = true) {
    ManageUserView::Environment e;
    e.login = loginEnvironment();
    // Reads page_ at each call, so a test can change it while the window is open.
    e.pageToNavigateTo = [this] { return page_; };
    auto view = std::make_unique<ManageUserView>(std::move(e));
    view->resize(480, 460);
    view->show();
    view->activateWindow();
    if (waitActive) {
      EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    return view;
  }
  // The window on its PIN page (the login request answered).
  PinInputView* toPinPage(ManageUserView& view) {
    server().script("/v1/userLogin", ScriptedReply(200));
    // Fills the model directly instead of typing; the confirmation step is pushed first so that
    // the answer lands above it.
    view.viewModel().setEmail("ada@example.com");
    view.viewModel().push(LoginStep::emailConfirmation);
    view.viewModel().requestLogin();
    // The e-mail page is the root and is not counted: confirmation is 1, the PIN page 2.
    EXPECT_TRUE(spinUntil([&] { return view.stack()->depth() == 2; }));
    auto* page = dynamic_cast<PinInputView*>(view.stack()->top());
    // An ASSERT cannot be used in a function that returns a value, so callers check the returned
    // pointer for null themselves.
    EXPECT_NE(page, nullptr);
    // Callers read the focus straight away, so pending events are run first.
    test::spinBriefly();
    return page;
  }
  std::optional<std::string> page_;
};

TEST_F(SignInScreensTest, TheAddressDecidesWhetherContinueAndReturnGoOn) {
  auto view = openWindow();
  EmailInputView* page = view->emailPage();
  EXPECT_EQ(QApplication::focusWidget(), page->field());
  EXPECT_FALSE(page->continueButton()->isEnabled());
  QTest::keyClicks(page->field(), "ada@example.c");
  EXPECT_FALSE(page->continueButton()->isEnabled());
  // Return must obey the same rule as the disabled button and push nothing.
  QTest::keyClick(page->field(), Qt::Key_Return);
  EXPECT_TRUE(view->viewModel().path().empty());
  QTest::keyClicks(page->field(), "om");
  EXPECT_TRUE(page->continueButton()->isEnabled());
  // The address is valid by now, so it is the Shift modifier alone that keeps Return from going
  // on.
  QTest::keyClick(page->field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(view->viewModel().path().empty());
  QTest::keyClick(page->field(), Qt::Key_Return);
  ASSERT_EQ(view->viewModel().path(), std::vector{LoginStep::emailConfirmation});
  // The loop is not spun in between: the page is on the stack as soon as the step is pushed.
  auto* confirm = dynamic_cast<EmailConfirmationView*>(view->stack()->top());
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->emailLabel()->text(), "ada@example.com");
  EXPECT_TRUE(view->stack()->backButton()->isVisible());

  // Back: the address is still there.
  QTest::mouseClick(view->stack()->backButton(), Qt::LeftButton);
  EXPECT_TRUE(view->viewModel().path().empty());
  // Depth 0 is the e-mail page itself, which was kept beneath the confirmation page together with
  // its field.
  EXPECT_EQ(view->stack()->depth(), 0);
  EXPECT_EQ(page->field()->text(), "ada@example.com");
  EXPECT_FALSE(view->stack()->backButton()->isVisible());
}

TEST_F(SignInScreensTest, ConfirmationStaysPressableWhileItsRequestRunsAndShowsItsError) {
  server().script("/v1/userLogin", ScriptedReply(500, R"({"message":"Mail service down"})")
                                       .after(std::chrono::milliseconds(300)));
  auto view = openWindow();
  view->viewModel().setEmail("ada@example.com");
  view->viewModel().push(LoginStep::emailConfirmation);
  auto* confirm = dynamic_cast<EmailConfirmationView*>(view->stack()->top());
  ASSERT_NE(confirm, nullptr);
  // The 300 ms delay keeps the request running while the next three checks are made.
  QTest::mouseClick(confirm->continueButton(), Qt::LeftButton);
  EXPECT_TRUE(confirm->continueButton()->isEnabled());
  EXPECT_TRUE(confirm->indicator()->isVisible());
  EXPECT_FALSE(confirm->errorLine()->isVisible());
  ASSERT_TRUE(spinUntil([&] { return confirm->errorLine()->isVisible(); }));
  EXPECT_EQ(confirm->errorLine()->text(), "Mail service down");
  EXPECT_FALSE(confirm->indicator()->isVisible());
  // A failed request opens no PIN page; the person stays on the confirmation page and can press
  // again.
  EXPECT_EQ(view->stack()->depth(), 1);
}

TEST_F(SignInScreensTest, BoxesTakeOneNumberCharacterAndPassTheFocusOn) {
  auto view = openWindow();
  PinInputView* pin = toPinPage(*view);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->focusedField(), 0);
  EXPECT_EQ(QApplication::focusWidget(), pin->box(0));

  // A digit in box 2 moves the focus to box 3.
  pin->box(2)->setFocus();
  // Boxes are numbered from 0 and can be filled in any order; the ones before this are still
  // empty.
  QTest::keyClicks(pin->box(2), "7");
  EXPECT_EQ(pin->box(2)->text(), "7");
  EXPECT_EQ(pin->focusedField(), 3);
  EXPECT_EQ(QApplication::focusWidget(), pin->box(3));

  // A letter is dropped, and a held digit stays.
  QTest::keyClicks(pin->box(3), "x");
  EXPECT_EQ(pin->box(3)->text(), "");
  EXPECT_EQ(pin->focusedField(), 3);
  // The key is sent to box 2 although box 3 has the focus.
  QTest::keyClicks(pin->box(2), "q");
  EXPECT_EQ(pin->box(2)->text(), "7");

  // A second digit keeps the leftmost; select and retype replaces.
  QTest::keyClicks(pin->box(2), "8");
  // The box would read "78" and is cut back to its first character, "7". With the text selected,
  // the "9" below replaces it instead.
  EXPECT_EQ(pin->box(2)->text(), "7");
  pin->box(2)->selectAll();
  QTest::keyClicks(pin->box(2), "9");
  EXPECT_EQ(pin->box(2)->text(), "9");
  EXPECT_EQ(pin->pins()[2], "9");

  // A digit in box 4, the last, leaves no box focused.
  pin->box(4)->setFocus();
  QTest::keyClicks(pin->box(4), "1");
  EXPECT_FALSE(pin->focusedField().has_value());
  for (int i = 0; i < PinInputView::kBoxes; ++i) EXPECT_FALSE(pin->box(i)->hasFocus()) << i;
  // The PIN is the boxes joined in order, with empty ones adding nothing: "9" from box 2 and "1"
  // from box 4 give "91". Its length, not its last box, tells whether it is complete.
  EXPECT_EQ(view->viewModel().loginState().pin, "91");

  // Deleting keeps the focus where it was and leaves "Verify" disabled.
  pin->box(2)->setFocus();
  QTest::keyClick(pin->box(2), Qt::Key_Backspace);
  EXPECT_EQ(pin->box(2)->text(), "");
  EXPECT_EQ(pin->focusedField(), 2);
  // Only the "1" in box 4 is left.
  EXPECT_EQ(view->viewModel().loginState().pin, "1");
  EXPECT_FALSE(pin->verifyButton()->isEnabled());
}

TEST_F(SignInScreensTest, PastingFillsAllFiveOnlyWithFiveNumberCharacters) {
  auto view = openWindow();
  PinInputView* pin = toPinPage(*view);
  ASSERT_NE(pin, nullptr);
  QClipboard* clipboard = QGuiApplication::clipboard();

  // Fewer than five fill nothing, whichever way they come.
  clipboard->setText("12-3 4");
  // Without the hyphen and the space this is 1 2 3 4, one short of five, so the paste is dropped
  // as a whole instead of filling four boxes.
  QTest::keyClick(pin->box(0), Qt::Key_V, Qt::ControlModifier);
  for (int i = 0; i < PinInputView::kBoxes; ++i) EXPECT_EQ(pin->box(i)->text(), "") << i;
  EXPECT_EQ(view->viewModel().loginState().pin, "");
  EXPECT_FALSE(pin->verifyButton()->isEnabled());

  // Ctrl+V of five among other characters.
  clipboard->setText("12-34 5");
  // Here 1 2 3 4 5 remain, one for each box. As after typing in the last box, no box keeps the
  // focus.
  QTest::keyClick(pin->box(0), Qt::Key_V, Qt::ControlModifier);
  QStringList shown;
  for (int i = 0; i < PinInputView::kBoxes; ++i) shown << pin->box(i)->text();
  EXPECT_EQ(shown.join(""), "12345");
  EXPECT_EQ(view->viewModel().loginState().pin, "12345");
  EXPECT_FALSE(pin->focusedField().has_value());
  EXPECT_TRUE(pin->verifyButton()->isEnabled());

  // The context menu's Paste runs the same command.
  clipboard->setText("PIN: 6 7 8 9 0 1");
  // The test owns the menu that makeContextMenu returns, and the pointer deletes it.
  std::unique_ptr<QMenu> menu(pin->box(3)->makeContextMenu());
  // The action is found by its object name, so the check does not depend on the label's wording.
  QAction* paste = nullptr;
  for (QAction* action : menu->actions())
    if (action->objectName() == "edit-paste") paste = action;
  ASSERT_NE(paste, nullptr);
  paste->trigger();
  // Six digits remain, 6 7 8 9 0 1, and the first five are taken. Filling starts at box 0 even
  // though the paste came from box 3, and it replaces the digits already there; box 3 gets the
  // fourth one, 9.
  EXPECT_EQ(view->viewModel().loginState().pin, "67890");
  EXPECT_EQ(pin->box(3)->text(), "9");
}

TEST_F(SignInScreensTest, OtherNumberCharactersCountOnceAndAreSentAsTyped) {
  server().script("/v1/userVerify", ScriptedReply(200, R"({"status":false,"sessionKey":""})"));
  auto view = openWindow();
  PinInputView* pin = toPinPage(*view);
  ASSERT_NE(pin, nullptr);
  // Arabic-Indic three, one half, then ASCII digits; the box after each takes the focus.
  const QString typed = QString::fromUtf8("\u0663\u00BD123");
  // Each of the five characters is a single QChar, so typed[i] is a whole character.
  for (int i = 0; i < PinInputView::kBoxes; ++i) {
    ASSERT_EQ(pin->focusedField(), i);
    // Typed through an input method: a key event with the character and no key code.
    QTest::sendKeyEvent(QTest::Click, pin->box(i), Qt::Key_unknown, QString(typed[i]),
                        Qt::NoModifier);
  }
  EXPECT_EQ(pin->box(0)->text(), QString::fromUtf8("\u0663"));
  EXPECT_EQ(pin->box(1)->text(), QString::fromUtf8("\u00BD"));
  // Completeness is counted in characters: the same text takes 7 bytes in UTF-8, two each for the
  // first two characters.
  ASSERT_TRUE(pin->verifyButton()->isEnabled());
  // No box has the focus after the fifth character, so Return goes to the page itself, which must
  // treat it like "Verify".
  QTest::keyClick(pin, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return pin->errorLine()->isVisible(); }));
  const auto sent = server().requestsTo("/v1/userVerify");
  ASSERT_EQ(sent.size(), 1u);
  // The characters are sent unchanged, not turned into ASCII digits.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body).value("pin", "?"), "\u0663\u00BD123");
  // A wrong PIN keeps the digits.
  EXPECT_EQ(pin->errorLine()->text(), "Incorrect PIN. Try again");
  EXPECT_EQ(pin->box(4)->text(), "3");
  EXPECT_EQ(view->viewModel().loginState().pin, "\u0663\u00BD123");
}

TEST_F(SignInScreensTest, VerifyStaysPressableWhileTheCheckRunsAndSignsIn) {
  server().script("/v1/userVerify", ScriptedReply(200, R"({"status":true,"sessionKey":"S-1"})")
                                        .after(std::chrono::milliseconds(300)));
  auto view = openWindow();
  PinInputView* pin = toPinPage(*view);
  ASSERT_NE(pin, nullptr);
  QGuiApplication::clipboard()->setText("24680");
  QTest::keyClick(pin->box(0), Qt::Key_V, Qt::ControlModifier);
  // The delayed reply leaves the check running while the button and the indicator are looked at.
  QTest::mouseClick(pin->verifyButton(), Qt::LeftButton);
  EXPECT_TRUE(pin->verifyButton()->isEnabled());
  EXPECT_TRUE(pin->indicator()->isVisible());
  ASSERT_TRUE(spinUntil([&] { return view->viewModel().loginCompleted(); }));
  EXPECT_FALSE(pin->indicator()->isVisible());
  EXPECT_TRUE(session().isLoggedIn());
}

TEST_F(SignInScreensTest, ClosingMidRequestIsSafeAndANewWindowStartsEmpty) {
  server().script("/v1/userLogin", ScriptedReply(200).after(std::chrono::milliseconds(300)));
  {
    // The window is closed and, at the end of the block, destroyed while its request is still
    // waiting for the delayed reply.
    auto view = openWindow();
    view->viewModel().setEmail("ada@example.com");
    view->viewModel().push(LoginStep::emailConfirmation);
    view->viewModel().requestLogin();
    view->close();
  }
  ASSERT_TRUE(server().waitForReplies(1, std::chrono::seconds(10)));
  // Delivers the late answer now, with no window left to take it.
  test::spinBriefly();
  auto view = openWindow();
  // Each window has a view model of its own, so the address entered in the first one is not
  // carried over.
  EXPECT_EQ(view->viewModel().loginState(), LoginState{});
  EXPECT_EQ(view->stack()->depth(), 0);
  EXPECT_EQ(view->emailPage()->field()->text(), "");
}

TEST_F(SignInScreensTest, APendingPageForAnotherWindowClosesIt) {
  const struct {
    const char* name;
    std::optional<std::string> page;
    bool stays;
  } kCases[] = {
      {"unset", std::nullopt, true},
      {"its own", std::string("manage-user-window"), true},
      {"the assistant", std::string("assistant-window"), false},
      {"the accounts", std::string("account-manager-window"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    page_ = c.page;
    // The cases that close must not wait for activation, so the expected outcome doubles as the
    // waitActive argument.
    auto view = openWindow(c.stays);
    test::spinBriefly();
    EXPECT_EQ(view->isVisible(), c.stays);
    // A window that gives way to another must not ask for the regular policy; one that stays must
    // have asked at least once.
    EXPECT_EQ(view->regularPolicyRequests() > 0, c.stays);
  }
  // Shown and then left for another window: becoming active again closes it.
  page_.reset();
  auto view = openWindow();
  page_ = "assistant-window";
  // The window is already active, so the event is sent by hand to stand for a return to it.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(view.get(), &activate);
  // Spins instead of checking at once, so closing may happen in the handler or in a later event.
  EXPECT_TRUE(spinUntil([&] { return !view->isVisible(); }));
}

// Pictures of the three pages, one process per style (the style is read once per process).
class SignInScreenshots : public SignInScreensTest {
 protected:
  // mkpath also succeeds when the folder already exists, so the picture tests can run in either
  // order.
  static QString path(const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(folder);
    return folder + "/" + name;
  }
  void shoot(InterfaceStyle style, const char* name) {
    // The reader must be installed before the first window opens. It returns false once a style
    // has been read, so when Light and Dark run in one process the later one is skipped.
    if (!installInterfaceStyleReader([style] { return style; }))
      GTEST_SKIP() << "the style of this process was read already";
    // The request is refused on purpose, so that the confirmation page is pictured with an error
    // line.
    server().script("/v1/userLogin",
                    ScriptedReply(400, R"({"message":"This address is not on the beta list"})"));
    auto view = openWindow();
    QTest::keyClicks(view->emailPage()->field(), "ada.lovelace@example.com");
    test::spinBriefly();
    // One grab serves both uses, so the text check looks at exactly the picture that was saved.
    const auto shoot = [&](const QString& file) {
      const QImage picture = view->grab().toImage();
      EXPECT_TRUE(picture.save(path(file)));
      test::expectReadableText(*view, picture, file.toStdString());
    };
    shoot(QString("signin-email-%1.png").arg(name));
    QTest::keyClick(view->emailPage()->field(), Qt::Key_Return);
    auto* confirm = dynamic_cast<EmailConfirmationView*>(view->stack()->top());
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return confirm->errorLine()->isVisible(); }));
    test::spinBriefly();
    shoot(QString("signin-confirmation-error-%1.png").arg(name));
    // The refused request opens no PIN page, so the step is pushed by hand.
    view->viewModel().push(LoginStep::pinEntry);
    auto* pin = dynamic_cast<PinInputView*>(view->stack()->top());
    ASSERT_NE(pin, nullptr);
    test::spinBriefly();
    // Two digits of five show filled and empty boxes in one picture, with the focus moved on to
    // box 2.
    QTest::keyClicks(pin->box(0), "4");
    QTest::keyClicks(pin->box(1), "2");
    test::spinBriefly();
    shoot(QString("signin-pin-%1.png").arg(name));
  }
};

TEST_F(SignInScreenshots, Light) { shoot(InterfaceStyle::Light, "light"); }
TEST_F(SignInScreenshots, Dark) { shoot(InterfaceStyle::Dark, "dark"); }

}  // namespace
}  // namespace quillfern
