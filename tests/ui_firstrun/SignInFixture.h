// What the sign-in tests share: a real session with the maker's service against a local
// server (the question tests' MakerService), and a spin of Qt's loop until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "tests/search/QuestionFixture.h"
#include "ui/firstrun/LoginViewModel.h"

namespace quillfern::test {

// Runs Qt's loop until `done` holds (bounded, for a failing test only).
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

inline void spinBriefly() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class SignInFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MakerService::available()) GTEST_SKIP() << "needs the session bus that test.sh starts";
    maker_ = std::make_unique<MakerService>();
  }
  void TearDown() override {
    if (!maker_) return;
    maker_->server.interruptDelays();
    // Answers still on their way reach the loop before the session goes.
    spinUntil([this] {
      return maker_->server.waitForReplies(maker_->server.requests().size(),
                                           std::chrono::milliseconds(0));
    });
    spinBriefly();
  }

  LoginViewModel::Environment loginEnvironment() const {
    LoginViewModel::Environment e;
    e.userManager = maker_->userManager.get();
    return e;
  }
  RecordingHttpServer& server() { return maker_->server; }
  UserManager& session() { return *maker_->userManager; }
  static std::string bodyEmail(const RecordedRequest& request) {
    return nlohmann::json::parse(request.body).value("email", "?");
  }

  std::unique_ptr<MakerService> maker_;
};

}  // namespace quillfern::test
