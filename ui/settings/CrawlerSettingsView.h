// The Crawling tab: how often each kind of source is crawled, the largest file fetched, how
// far back a crawl reaches, whether images are crawled, and the two-hour pause. Each control
// writes its one setting the moment the user changes it (no Save step); while a key is absent
// the control shows its default and nothing is written. The crawler reads the settings on its
// next pass and times the pause itself, so a pause that lapses while the tab is open simply
// disappears from it.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "ui/settings/SettingsWindowState.h"

namespace quillfern {

class CrawlerSettingsView : public QWidget {
 public:
  // The values shown while a key is absent.
  struct Defaults {
    std::int64_t docCrawlFrequency = 1800;      // seconds
    std::int64_t mailCrawlFrequency = 1800;     // seconds
    std::int64_t messageCrawlFrequency = 300;   // seconds
    std::int64_t calendarCrawlFrequency = 300;  // seconds
    std::int64_t maxFileSize = 50;              // megabytes
    std::int64_t maxCrawlAgeMonths = 60;
    bool canCrawlImages = false;
    bool crawlingPaused = false;
    double crawlPauseTime = 0;  // seconds since 1970
  };

  static constexpr std::int64_t kFrequencyChoices[] = {300, 600, 900, 1800, 3600, 7200, 18000};
  static constexpr std::int64_t kFilesizeLimitChoices[] = {10, 20, 50, 100, 250, 500};
  // 10000 stands for no age limit.
  static constexpr std::int64_t kMaxCrawlAgeChoices[] = {6, 12, 18, 24, 60, 10000};

  // `state` is the window's and outlives the tab; `hub` null: the shared hub.
  CrawlerSettingsView(UserData settings, SettingsWindowState& state, Defaults defaults,
                      QuillfernNotificationCenter* hub = nullptr, QWidget* parent = nullptr);

  // "30 minutes", "1 hours" (whole hours from 3600 seconds on).
  static QString frequencyLabel(std::int64_t seconds);
  // "6 months", "2 years", "5 years", and the long text for anything else (no limit).
  static QString crawlAgeLabel(std::int64_t months);
  static QString fileSizeLabel(std::int64_t megabytes);

  // The pause button: paused from now, shown at once, announced to the crawler. Pressing it
  // again while paused starts the pause again from the new time.
  void pauseCrawling();
  // "Resume": running again, announced; the pause time stays as it was.
  void resumeCrawling();
  // The shown pause time from the stored one.
  void updatePauseTimeString();

  // For tests, which click and pick as a person would.
  QComboBox* picker(std::string_view key) const;
  QCheckBox* imagesBox() const { return images_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* resumeButton() const { return resume_; }
  QLabel* pausedLine() const { return pausedLine_; }

 private:
  struct Picker {
    std::string_view key;
    std::int64_t fallback;
    QComboBox* box;
  };

  void addPicker(QFormLayout* form, const char* label, std::string_view key, std::int64_t fallback,
                 std::span<const std::int64_t> choices, QString (*labelFor)(std::int64_t));
  void showPicker(const Picker& picker);
  void showPauseState();
  void onSettingChanged(const std::string& key);

  UserData settings_;
  SettingsWindowState& state_;
  Defaults defaults_;
  QuillfernNotificationCenter& hub_;
  std::vector<Picker> pickers_;
  QCheckBox* images_ = nullptr;
  QPushButton* pause_ = nullptr;
  QWidget* pausedRow_ = nullptr;  // the paused line and "Resume"
  QLabel* pausedLine_ = nullptr;
  QPushButton* resume_ = nullptr;
  QLabel* runningSpacer_ = nullptr;  // keeps the paused row's space while running
  std::int64_t shownMaxCrawlAge_;    // to tell a raised limit from a lowered one
};

}  // namespace quillfern
