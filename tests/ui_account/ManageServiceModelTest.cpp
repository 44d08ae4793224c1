// The manage-account pane: ticks against what is stored, saving (events, pauses, the stored
// record), re-authorising, the status section and deleting.
#include <gtest/gtest.h>

#include "tests/ui_account/AccountWindowFixture.h"
#include "ui/account/AccountManagerModel.h"
#include "ui/account/ManageServiceModel.h"

namespace quillfern {
namespace {

using Lines = std::vector<std::string>;

// The window model is a member, so it outlives the pane and its selection can be checked after the
// pane is dropped. The registry holds the truth: a pane works on a copy of the record, and the
// tests compare the two.
class ManageServiceModelTest : public test::AccountWindowFixture {
 protected:
  // The window with `account` selected, and the pane it shows for it.
  std::shared_ptr<ManageServiceModel> pane(const Service& account) {
    // The account must be linked before this is called: the window is loaded first and then told
    // to select it, and the selected entry is dereferenced without a check. A second call in the
    // same test replaces the window as well as the pane.
    window = AccountManagerModel::create(environment());
    window->appeared();
    window->select(account.id);
    auto model = ManageServiceModel::create(environment(), *window->selectedEntry(),
                                            window->reloadOperation());
    model->loadSelectedService();
    return model;
  }
  // Reads the registry afresh and is empty once the account is deleted, so a test that uses -> on
  // it relies on the account still being there.
  std::optional<Service> stored(const Uuid& id) { return registry.findService(id); }
  // The text PaneEventLog makes of such a post: the event's name, the account's id and the
  // source's number, joined by colons.
  std::string source(const Service& s, std::int64_t n) {
    return "source_deletion:" + s.idText() + ":" + std::to_string(n);
  }

  std::shared_ptr<AccountManagerModel> window;
};

TEST_F(ManageServiceModelTest, TicksFollowTheStoredSourcesAndSaveShowsWhileTheyDiffer) {
  const auto account = link(1, "me@example.com", {0, 1});
  auto model = pane(account);
  EXPECT_EQ(model->availableServiceSources().size(), 4u);
  EXPECT_EQ(model->enabledServiceSources(), (std::set<std::int64_t>{0, 1}));
  EXPECT_FALSE(model->showSaveButton());
  model->sourceSelectionChanged(1, false);
  EXPECT_TRUE(model->showSaveButton());
  // Ticking the source again brings back the stored set {0, 1}, so the save button goes. It
  // depends on the difference between the sets, not on whether something was clicked.
  model->sourceSelectionChanged(1, true);
  EXPECT_FALSE(model->showSaveButton());
  EXPECT_FALSE(model->statusSection());
}

TEST_F(ManageServiceModelTest, SavingFewerSourcesPostsEachRemovalThenStores) {
  const auto account = link(1, "me@example.com", {0, 1});
  // The second account has the same service and sources, so a save that matched by anything but
  // the id would change it too.
  const auto other = link(1, "other@example.com", {0, 1});
  auto model = pane(account);
  model->sourceSelectionChanged(1, false);
  model->saveSourceChanges();
  // The removal is posted first and followed by a pause of 1000 ms, which the log records instead
  // of waiting. Dropping a source needs no new sign-in, so the provider is not asked.
  EXPECT_EQ(events->take(), (Lines{source(account, 1), "sleep:1000"}));
  EXPECT_EQ(stored(account.id)->configuredSources, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(stored(other.id)->configuredSources, (std::vector<std::int64_t>{0, 1}));
  EXPECT_FALSE(model->showSaveButton());
  EXPECT_EQ(window->selectedService(), account.id) << "the account stays selected";
  EXPECT_TRUE(google->requests().empty());
}

TEST_F(ManageServiceModelTest, ASaveKeepsWhatTheCrawlerWroteMeanwhile) {
  const auto account = link(1, "me@example.com", {0, 1});
  auto model = pane(account);
  // The crawl time is written after the pane took its copy. The save therefore has to change the
  // sources in the stored record; writing the pane's copy back would lose the 1234.
  registry.recordServiceCrawlTime(account.idText(), true, 1234, false);
  model->sourceSelectionChanged(0, false);
  model->saveSourceChanges();
  const auto record = stored(account.id);
  EXPECT_EQ(record->configuredSources, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(record->lastCrawlStartTime, 1234);
}

TEST_F(ManageServiceModelTest, AnAddedSourceSignsInAgainAfterTheRemovals) {
  const auto account = link(1, "me@example.com", {0, 1});
  auto model = pane(account);
  model->sourceSelectionChanged(1, false);
  model->sourceSelectionChanged(3, true);
  // From {0, 1} to {0, 3}: source 1 is posted as removed at once, while the addition of 3 needs a
  // sign-in for the whole new set under the same id.
  model->saveSourceChanges();
  EXPECT_EQ(events->take(), (Lines{source(account, 1), "sleep:1000"}));
  ASSERT_EQ(google->requests().size(), 1u);
  EXPECT_EQ(google->requests()[0].id, account.id);
  EXPECT_EQ(google->requests()[0].sources, (std::vector<std::int64_t>{0, 3}));
  EXPECT_EQ(stored(account.id)->configuredSources, (std::vector<std::int64_t>{0, 1}))
      << "nothing is stored before the sign-in succeeds";

  // The grant replaces the record in place, so there is still one account, now with its first
  // crawl marked as unfinished. The earlier take() emptied the log, so what follows is posted by
  // the completion alone.
  finishGoogle(granted(account.id, "me@example.com", {0, 3}));
  const auto list = registry.loadServices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].configuredSources, (std::vector<std::int64_t>{0, 3}));
  EXPECT_EQ(list[0].isInitialCrawlFinished, false);
  EXPECT_EQ(events->take(), (Lines{"clear_alerts:permissionError:" + account.idText()}));
}

TEST_F(ManageServiceModelTest, AReloadedRecordMovesTheTicksOnlyWhileNothingIsEdited) {
  auto account = link(1, "me@example.com", {0}, 1);
  auto model = pane(account);
  // The changes are made to the test's copy and handed to the pane directly; the registry is not
  // touched.
  account.serviceStatus = 0;
  account.configuredSources = {0, 3};
  model->setSelectedService(account);
  EXPECT_FALSE(model->statusSection());
  EXPECT_EQ(model->enabledServiceSources(), (std::set<std::int64_t>{0, 3}));
  // With this tick the pane has an unsaved edit. The next record, with source 0 alone, must leave
  // the ticks at 0, 1 and 3, or the user's choice would vanish during a reload.
  model->sourceSelectionChanged(1, true);
  account.configuredSources = {0};
  model->setSelectedService(account);
  EXPECT_EQ(model->enabledServiceSources(), (std::set<std::int64_t>{0, 1, 3}));
}

TEST_F(ManageServiceModelTest, SavingWithNothingTickedDeletesWithoutAsking) {
  const auto account = link(1, "me@example.com", {0, 1});
  auto model = pane(account);
  model->sourceSelectionChanged(0, false);
  model->sourceSelectionChanged(1, false);
  model->saveSourceChanges();
  // For a service with fixed sources the account's deletion stands for the removal of both: no
  // source is posted and there is no pause.
  EXPECT_EQ(events->take(), (Lines{"service_deletion:" + account.idText()}));
  EXPECT_FALSE(stored(account.id));
  // The entry with code -1 is "Add new", which the window falls back to when the selected account
  // is gone.
  EXPECT_EQ(window->selectedEntry()->serviceCode, -1);
}

TEST_F(ManageServiceModelTest, FoldersAreRemovedByTheirPositionInTheListBeforeTheSave) {
  const Lines folders = {"/srv/a", "/srv/b", "/srv/c"};
  // The posted numbers are positions in the list as it was before the save. Removing the second
  // and third folder posts 1 and then 2; renumbering after the first removal would post 1 twice.
  // Unticking every folder posts them one by one and then deletes the account.
  const struct {
    const char* name;
    std::vector<std::int64_t> untick;
    Lines posted;
    Lines kept;
  } kCases[] = {
      {"second", {1}, {"1", "sleep:1000"}, {"/srv/a", "/srv/c"}},
      {"second and third", {1, 2}, {"1", "sleep:1000", "2", "sleep:1000"}, {"/srv/a"}},
      {"all", {0, 1, 2}, {"0", "sleep:1000", "1", "sleep:1000", "2", "sleep:1000", "deleted"}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // This computer's account has a fixed id, so the record left by the previous case must go
    // before the next is linked.
    registry.editServices([](std::vector<Service>& list) { list.clear(); });
    // take() empties the lines but not these records, so they are cleared by hand.
    events->sourceServices.clear();
    const auto account = link(0, "Local", {}, 0, folders);
    auto model = pane(account);
    EXPECT_TRUE(model->serviceSupportsCustomSelection());
    EXPECT_EQ(model->enabledServiceSources(), (std::set<std::int64_t>{0, 1, 2}));
    for (auto n : c.untick) model->sourceSelectionChanged(n, false);
    EXPECT_TRUE(model->showSaveButton());
    model->saveSourceChanges();
    Lines posted;
    for (const auto& line : events->take()) {
      // Shortens a line to what the table holds: the part after the last colon is the folder's
      // number. Pauses are copied as they are.
      if (line.starts_with("source_deletion:")) {
        posted.push_back(line.substr(line.rfind(':') + 1));
      } else if (line.starts_with("service_deletion:")) {
        posted.push_back("deleted");
      } else {
        posted.push_back(line);
      }
    }
    EXPECT_EQ(posted, c.posted);
    // Each post carries the full old folder list, so a receiver can still look the number up: 2 is
    // "/srv/c" even after "/srv/b" was posted.
    for (const auto& s : events->sourceServices) EXPECT_EQ(s.userConfiguredSources, folders);
    // An empty list means that the account itself is deleted, so there is no record or pane left
    // to check.
    if (c.kept.empty()) {
      EXPECT_FALSE(stored(account.id));
      continue;
    }
    EXPECT_EQ(stored(account.id)->userConfiguredSources, c.kept);
    // The pane lists the kept folders, all ticked, numbered in the stored list again.
    EXPECT_EQ(model->availableServiceSources().size(), c.kept.size());
    EXPECT_EQ(model->enabledServiceSources().size(), c.kept.size());
    // "/srv/a" is kept in both cases that get here, so it is number 0 again after the save.
    EXPECT_EQ(model->availableServiceSources().at(0), "/srv/a");
    EXPECT_FALSE(model->showSaveButton());
  }
}

// Status 1 is the one that offers signing in again. An unlisted number such as 7 gets the general
// text in red, without that offer.
TEST_F(ManageServiceModelTest, AStatusAboveZeroReplacesTheSources) {
  const struct {
    std::int64_t status;
    std::string message;
    StatusColor color;
    bool reauth;
  } kCases[] = {
      {1, "Permission denied. Reauthentication needed", StatusColor::red, true},
      {2, "Temporary error accessing service. Will retry automatically", StatusColor::orange,
       false},
      {7, "Unknown Error", StatusColor::red, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    // The accounts of earlier cases stay linked under the same name; pane() selects by id, so they
    // do not get in the way.
    auto model = pane(link(1, "me@example.com", {0}, c.status));
    const auto section = model->statusSection();
    ASSERT_TRUE(section);
    EXPECT_EQ(section->message, c.message);
    EXPECT_EQ(section->color, c.color);
    EXPECT_EQ(section->reauthNeeded, c.reauth);
  }
  // A service code without a definition gives a pane with nothing to show, and loading it must not
  // fail.
  EXPECT_FALSE(pane(link(12, "later build", {}))->definition()) << "an empty pane";
}

TEST_F(ManageServiceModelTest, AFailedReauthorisationShowsItsTextAndKeepsEverything) {
  const auto account = link(1, "me@example.com", {0, 1}, 1);
  auto model = pane(account);
  model->reauthenticate();
  ASSERT_EQ(google->requests().size(), 1u);
  // Signing in again asks for the sources already stored, with no edit needed.
  EXPECT_EQ(google->requests()[0].sources, (std::vector<std::int64_t>{0, 1}));
  finishGoogle(QuillfernAuthRequestResponse::failure("Insufficient permissions granted"));
  EXPECT_TRUE(model->showAuthErrorMessage());
  EXPECT_EQ(model->authErrorMessage(), "Insufficient permissions granted");
  EXPECT_EQ(model->enabledServiceSources(), (std::set<std::int64_t>{0, 1}));
  // The whole record is compared, so the status is still 1 and the alert is not cleared either.
  EXPECT_EQ(stored(account.id), account);
  EXPECT_TRUE(events->take().empty());
}

TEST_F(ManageServiceModelTest, AReauthorisedAccountKeepsItsOneEntryWhateverItsNameIsNow) {
  // Folders linked under another name: the service reports "Local" now.
  Service old = link(0, "old", {}, 1, {"/srv/a"});
  const auto google1 = link(1, "me@example.com", {0}, 0);
  auto model = pane(old);
  // A cancelled chooser sets the error and leaves both accounts as they were; the second attempt,
  // with a folder chosen, removes the error.
  model->reauthenticate();  // the chooser cancelled
  drainMainQueue();
  EXPECT_TRUE(model->showAuthErrorMessage());
  EXPECT_EQ(registry.loadServices().size(), 2u);
  std::filesystem::create_directories(dir / "Notes");
  picker->answer = std::vector<std::filesystem::path>{dir / "Notes"};
  model->reauthenticate();
  drainMainQueue();
  const auto list = registry.loadServices();
  // The account is matched by its id, not its name: "old" becomes "Local" in the same first place,
  // and no third entry appears.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, old.id);
  EXPECT_EQ(list[0].serviceDisplayName, "Local");
  EXPECT_EQ(list[0].serviceStatus, 0);
  EXPECT_EQ(list[1], google1);
  EXPECT_FALSE(model->showAuthErrorMessage());
  // Just the last event is checked here, so earlier posts do not matter to this test.
  EXPECT_EQ(events->take().back(), "clear_alerts:permissionError:" + old.idText());
}

TEST_F(ManageServiceModelTest, AnOutcomeAfterThePaneWasReplacedIsStillStored) {
  const auto account = link(1, "me@example.com", {0}, 1);
  auto model = pane(account);
  model->reauthenticate();
  // The pane goes away and the window reloads while the sign-in is open. The count is read after
  // that reload, so the one extra reload comes from the outcome.
  model.reset();
  window->loadServiceList();
  const auto before = window->reloadCount();
  finishGoogle(granted(account.id, "me@example.com", {0, 1}));
  EXPECT_EQ(stored(account.id)->serviceStatus, 0);
  // The stored sources are those of the grant, 0 and 1, and not the single one the account had
  // before.
  EXPECT_EQ(stored(account.id)->configuredSources, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(window->reloadCount(), before + 1);
  EXPECT_EQ(events->take(), (Lines{"clear_alerts:permissionError:" + account.idText()}));
}

TEST_F(ManageServiceModelTest, ConfirmingDeletesExactlyThatAccount) {
  // Alerts are cleared for status 1 alone, the permission error; a temporary error, status 2, is
  // deleted without that post.
  const struct {
    std::int64_t status;
    bool clears;
  } kCases[] = {{0, false}, {1, true}, {2, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    const auto keep = link(1, "keep@example.com", {0});
    const auto gone = link(1, "gone@example.com", {0}, c.status);
    auto model = pane(gone);
    model->requestDeletion();
    EXPECT_TRUE(model->showAccountDeletionAlert());
    // Dismissing leaves no trace: nothing is posted and the account is still stored. The question
    // then has to be asked again before the deletion is confirmed.
    model->dismissDeletion();
    EXPECT_TRUE(events->take().empty());
    EXPECT_TRUE(stored(gone.id));
    model->requestDeletion();
    model->confirmDeletion();
    Lines expected{"service_deletion:" + gone.idText()};
    if (c.clears) expected.push_back("clear_alerts:permissionError:" + gone.idText());
    EXPECT_EQ(events->take(), expected);
    EXPECT_FALSE(stored(gone.id));
    EXPECT_EQ(stored(keep.id), keep);
    EXPECT_EQ(window->selectedEntry()->serviceCode, -1);

    // The pane still exists but its account does not. Confirming again must not announce a
    // deletion that does not happen.
    model->confirmDeletion();  // no longer stored
    EXPECT_TRUE(events->take().empty());
    // Empties the list for the next case, which links a new pair.
    registry.editServices([](std::vector<Service>& list) { list.clear(); });
  }
}

TEST_F(ManageServiceModelTest, AnUnreadableStoredListIsNeitherRewrittenNorAnnounced) {
  const auto account = link(1, "me@example.com", {0, 1});
  auto model = pane(account);
  const std::string text = "not json";
  const Bytes garbage(text.begin(), text.end());
  // The stored bytes are spoilt after the pane was loaded, so the pane still holds a valid record
  // and has a change to save and an account to delete.
  settings.setData(kConfiguredServicesKey, garbage);
  model->sourceSelectionChanged(1, false);
  model->saveSourceChanges();
  model->requestDeletion();
  model->confirmDeletion();
  // Neither the save nor the deletion may post an event, since the list they would change cannot
  // be read. The bytes must stay exactly the same: writing a new list over them would replace
  // every stored account.
  EXPECT_TRUE(events->take().empty());
  EXPECT_EQ(settings.getData(kConfiguredServicesKey), garbage);
}

}  // namespace
}  // namespace quillfern
