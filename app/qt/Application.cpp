#include "app/qt/Application.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>  // QtFolderPicker keeps one in a QPointer
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AppLog.h"
#include "app/AppServices.h"
#include "app/ApplicationBuild.h"
#include "app/GlobalShortcuts.h"
#include "app/HandOverMessage.h"
#include "app/LastOpenedView.h"
#include "app/qt/AppDelegate.h"
#include "app/qt/FirstRunScenes.h"
#include "app/qt/GlobalShortcutPump.h"
#include "app/qt/MenubarWiring.h"
#include "app/qt/QtMainQueue.h"
#include "app/qt/QuitOnSignal.h"
#include "app/qt/SceneOpener.h"
#include "app/qt/SettingsScene.h"
#include "app/qt/WindowCatalogue.h"
#include "core/ServiceRegistry.h"
#include "platform/MachineHardware.h"
#include "platform/SecondInstanceChannel.h"
#include "platform_x11/X11KeyGrabber.h"
#include "runtime/AppConfiguration.h"
#include "runtime/MainQueue.h"
#include "storage/SqliteProcessSettings.h"
#include "sync/qt/QtFolderPicker.h"
#include "sync/webview/SignInUrlSchemes.h"
#include "sync/webview/SignInWebViewOpener.h"
#include "ui/account/qt/AccountManagerView.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/SymbolTable.h"

namespace quillfern {
namespace {

// Messages of the channel wait here until the delegate can take them.
struct HandOverInbox {
  AppDelegate* delegate = nullptr;
  std::vector<std::string> waiting;

  void deliver(std::string message) {
    if (delegate == nullptr) {
      waiting.push_back(std::move(message));
      return;
    }
    delegate->handleOpenFileNotification(message);
  }
  void open(AppDelegate& d) {
    delegate = &d;
    auto messages = std::move(waiting);
    for (auto& m : messages) d.handleOpenFileNotification(m);
  }
};

bool sendToRunningInstance(const std::string& message) {
  const auto path = platform::SecondInstanceChannel::socketPath(kBundleIdentifier);
  if (!path) {
    appLog("no runtime folder for the hand-over: " + path.error().message());
    return false;
  }
  if (auto sent = platform::sendToFirstInstance(*path, message); !sent) {
    appLog("could not hand over to the running instance: " + sent.error().message());
    return false;
  }
  return true;
}

// A second instance: what it was asked to do goes to the first one.
int handOver(const LockManager& lock, const HandOverMessage& message) {
  if (lock.checkExistingLock()) {
    appLog("cannot write the lock file " + lock.lockFilePath().string());
    return 1;
  }
  if (!message.toggleAssistant && message.urls.empty()) {
    appLog("already running");
    return 0;
  }
  if (!sendToRunningInstance(message.encode())) return 1;
  appLog("handed over to the running instance");
  return 0;
}

// How long a second start waits for an instance that holds the lock without listening: one
// that is quitting (it stops listening first) or still starting.
constexpr auto kLockWait = std::chrono::seconds(5);

enum class LockStanding { taken, handOver, heldOn };

// Takes the lock, or finds an instance that listens for a hand-over, or gives up after
// `kLockWait`.
LockStanding waitForLock(LockManager& lock) {
  const auto socket = platform::SecondInstanceChannel::socketPath(kBundleIdentifier);
  const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (lock.acquireLock()) return LockStanding::taken;
    // Free yet not ours: the file cannot be written, which the hand-over reports.
    if (lock.checkExistingLock()) return LockStanding::handOver;
    if (socket && platform::firstInstanceListening(*socket)) return LockStanding::handOver;
    if (std::chrono::steady_clock::now() >= giveUp) return LockStanding::heldOn;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::vector<std::string> argumentsAfterProgram() {
  std::vector<std::string> arguments;
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());
  return arguments;
}

}  // namespace

int runApplication(int argc, char** argv) {
  platform::keepFreedMemoryForReuse();
  applySqliteProcessSettings();
  installApplicationBundleInfo();
  {
    // The web engine learns the sign-in schemes only before the application object exists.
    const UserData settings;
    registerSignInUrlSchemes({std::string(kBundleIdentifier),
                              settings.getString("googleClientId").value_or(""),
                              settings.getString("dropboxAppKey").value_or("")});
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName("Quillfern");
  QApplication::setApplicationVersion(
      QString::fromUtf8(applicationVersion().data(), applicationVersion().size()));
  QApplication::setDesktopFileName(
      QString::fromUtf8(kBundleIdentifier.data(), kBundleIdentifier.size()));
  // Every window, dialogs and the folder chooser included, carries the application's icon.
  QApplication::setWindowIcon(applicationIcon());
  // The windows come and go; the application lives in the tray until it is told to quit.
  QApplication::setQuitOnLastWindowClosed(false);
  // Before any window: they all read the theme, whichever opens first.
  applyApplicationTheme();

  const auto message =
      HandOverMessage::fromArguments(argumentsAfterProgram(), std::filesystem::current_path());

  // Before any store opens: the upgrade tasks assume nobody else has the databases open.
  auto lock = std::make_unique<LockManager>();
  switch (waitForLock(*lock)) {
    case LockStanding::taken:
      break;
    case LockStanding::handOver:
      return handOver(*lock, message);
    case LockStanding::heldOn: {
      const auto pid = lock->readLockFilePID();
      appLogBesideRunningInstance(
          "not starting: another instance" +
          (pid ? " (process " + std::to_string(*pid) + ")" : std::string()) + " still holds " +
          lock->lockFilePath().string() + " and did not quit within " +
          std::to_string(kLockWait.count()) + " s");
      return 1;
    }
  }
  if (const auto log = openAppLogFile()) appLog("log file " + log->string());

  HandOverInbox inbox;
  std::unique_ptr<platform::SecondInstanceChannel> channel;
  if (const auto path = platform::SecondInstanceChannel::socketPath(kBundleIdentifier); path) {
    auto listening = platform::SecondInstanceChannel::listen(*path, [&inbox](std::string m) {
      postToMain([&inbox, m = std::move(m)]() mutable { inbox.deliver(std::move(m)); });
    });
    if (listening) {
      channel = std::move(*listening);
    } else {
      appLog("not listening for other instances: " + listening.error().message());
    }
  }
  bindMainQueueToQt();
  QuitOnSignal quitOnSignal;

  ServiceEnvironment serviceEnvironment;
  serviceEnvironment.folderPicker = std::make_shared<QtFolderPicker>();
  serviceEnvironment.openBrowser = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
  };
  serviceEnvironment.openSignInWindow = [](SignInWindowRequest request) {
    return openSignInWebView(std::move(request));
  };
  auto services = startServices(serviceEnvironment);

  // Global shortcuts need an X display (XWayland's included); without one the command-line
  // toggle stands in.
  std::shared_ptr<platform::X11KeyGrabber> grabber;
  if (QGuiApplication::platformName() == "xcb") {
    if (auto connected = platform::X11KeyGrabber::connect(); connected) {
      grabber = std::move(*connected);
    }
  }
  GlobalShortcuts shortcuts(UserData(), grabber);
  std::unique_ptr<GlobalShortcutPump> pump;
  if (grabber) pump = std::make_unique<GlobalShortcutPump>(*grabber);

  WindowCatalogue catalogue;
  // The assistant's own view in place of its stand-in; built when the window is, after launch.
  catalogue.setView(kAssistantWindow, [&services] {
    AssistantShell shell;
    shell.navigation.pageToNavigateTo = [] { return LastOpenedView::shared().pageToNavigateTo(); };
    shell.navigation.openWindow = [](const std::string& identifier) {
      if (auto* scenes = SceneOpener::shared()) scenes->open(identifier);
    };
    shell.authHandler = services->authHandler;
    shell.registry = &ServiceRegistry::shared();
    shell.autoUpdater = services->autoUpdater;
    shell.localModelDownloader = services->localModelDownloader;
    return makeAssistantView(services->searchManager, services->conversationHistoryManager,
                             services->realtimeQueryManager, std::move(shell));
  });
  catalogue.setView(kSettingsWindow,
                    [&services, &shortcuts] { return makeSettingsView(*services, &shortcuts); });
  catalogue.setView(kAboutWindow, [&services] { return makeApplicationAboutView(*services); });
  catalogue.setView(kAccountManagerWindow, [&services] {
    AccountWindowEnvironment environment;
    environment.authHandler = services->authHandler;
    return std::make_unique<AccountManagerView>(std::move(environment));
  });
  catalogue.setView(kManageUserWindow, [] { return makeApplicationSignInView(); });
  catalogue.setView(kNuxWindow, [&services, &shortcuts] {
    return makeApplicationNuxView(*services, &shortcuts);
  });
  SceneOpener scenes(catalogue);
  SceneOpener::setShared(&scenes);
  AppDelegate::Environment environment;
  environment.services = services.get();
  environment.shortcuts = &shortcuts;
  environment.catalogue = &catalogue;
  environment.sendToFirstInstance = sendToRunningInstance;
  environment.makePopover = [&services, &shortcuts] {
    return makeApplicationPopover(*services, &shortcuts);
  };
  AppDelegate delegate(std::move(lock), std::move(environment));
  if (!delegate.applicationDidFinishLaunching()) return 0;
  inbox.open(delegate);

  // After the launch, so files of a cold start reach the assistant window.
  if (message.toggleAssistant) {
    delegate.appState()->toggleAssistantWindow();
  } else if (!message.urls.empty()) {
    delegate.applicationOpenURLs(message.urls);
  }

  appLog("running (process " + std::to_string(::getpid()) + ")");
  const int status = QApplication::exec();

  // Not listening first: a second start then waits for the lock instead of handing its work to
  // an instance that is going.
  channel.reset();
  delegate.applicationWillTerminate();
  // Tasks still queued for the loop that is gone are dropped with it.
  bindMainQueue({});
  appLog("quit");
  return status;
}

}  // namespace quillfern
