// The add-account pane: what each service offers, the notes, and linking through the account
// hub with its failures.
#include <gtest/gtest.h>

#include "runtime/DiagnosticLog.h"
#include "tests/ui_account/AccountWindowFixture.h"
#include "ui/account/AccountManagerModel.h"
#include "ui/account/AddNewServiceModel.h"

namespace quillfern {
namespace {
namespace add_new_service_model_test {

using Note = AddNewServiceModel::BottomNote;

// These tests drive the pane's model without widgets. Sign-in outcomes and setting changes arrive
// through the main queue, so they are checked after drainMainQueue() or finishGoogle(), which
// drains it too. The callbacks write to the counters of this fixture, so a model must not outlive
// the test.
class AddNewServiceModelTest : public test::AccountWindowFixture {
 protected:
  // The pane as the window builds it, with a reload that is counted.
  std::shared_ptr<AddNewServiceModel> pane() {
    // The first number is the service the pane is asked to open on, here Google. It is a wish: the
    // pane opens on another service when Google cannot be linked, as a later test shows.
    auto model = AddNewServiceModel::create(environment(), 1, 0, false, [this] { ++reloads; });
    model->setChangeCallback([this] { ++redraws; });
    model->loadServiceCodes();
    return model;
  }
  static std::vector<std::string> labels(const AddNewServiceModel& model) {
    std::vector<std::string> names;
    for (const auto& [n, label] : model.availableServiceSources()) names.push_back(label);
    return names;
  }
  // The numbers offered for the current service, to compare with the ticked ones; the table of
  // cases then need not repeat them.
  static std::set<std::int64_t> all(const AddNewServiceModel& model) {
    std::set<std::int64_t> numbers;
    for (const auto& [n, label] : model.availableServiceSources()) numbers.insert(n);
    return numbers;
  }

  int reloads = 0;
  int redraws = 0;
};

TEST_F(AddNewServiceModelTest, EachServiceOffersItsSourcesAllTicked) {
  auto model = pane();
  EXPECT_EQ(model->serviceCodes(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}));
  const struct {
    std::int64_t code;
    std::vector<std::string> sources;
    bool folders;
  } kCases[] = {
      {1, {"Mail", "Drive", "Documents", "Calendar"}, false},
      {2, {}, false},
      {3, {"Groups", "Channels", "Direct Messages"}, false},
      {4, {"Mail", "Drive / Sharepoint", "Calendar"}, false},
      {5, {}, false},
      {6, {}, false},
      {0, {}, true},
  };
  // One model goes through all the cases, so each row also shows that nothing of the previous
  // service's sources is left. Code 0 has no fixed sources and is the one that takes folders
  // instead.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    model->setNewServiceCode(c.code);
    EXPECT_EQ(labels(*model), c.sources);
    EXPECT_EQ(model->selectedServiceSources(), all(*model));
    EXPECT_EQ(model->serviceSupportsCustomSelection(), c.folders);
  }
}

TEST_F(AddNewServiceModelTest, AChangeOfServiceTicksEverythingAgain) {
  auto model = pane();
  ASSERT_EQ(model->newServiceCode(), 1);
  // Unticking 1 leaves 0, 2 and 3. The detour over service 4 forgets that edit, so the return to 1
  // starts with all four ticked.
  model->sourceToggled(1, false);
  EXPECT_EQ(model->selectedServiceSources(), (std::set<std::int64_t>{0, 2, 3}));
  const auto counter = model->serviceSelectionCounter();
  model->setNewServiceCode(4);
  model->setNewServiceCode(1);
  EXPECT_EQ(model->selectedServiceSources(), (std::set<std::int64_t>{0, 1, 2, 3}));
  // The counter goes up by one for each change of service, hence two for the way there and back.
  EXPECT_EQ(model->serviceSelectionCounter(), counter + 2);
}

TEST_F(AddNewServiceModelTest, TheCrawlAgeNoteShowsOnlyWhileNoAgeIsStored) {
  auto model = pane();
  EXPECT_EQ(model->bottomNote(), Note::crawlAge);
  EXPECT_EQ(AddNewServiceModel::crawlAgeNote(),
            "Indexing will ignore all data older than 60 months. This behavior can be changed in "
            "Settings -> Crawling");
  // Zero counts as no age stored, so the note returns for it, while 10000 hides it just as 12
  // does. The same model answers each time, so the note is worked out from the setting on each
  // call and not kept.
  const struct {
    std::int64_t stored;
    Note note;
  } kCases[] = {{12, Note::none}, {10000, Note::none}, {0, Note::crawlAge}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    settings.setInt("maxCrawlAge", c.stored);
    EXPECT_EQ(model->bottomNote(), c.note);
  }
}

TEST_F(AddNewServiceModelTest, TheImageNoteFollowsTheSettingAtOnce) {
  auto model = pane();
  model->setNewServiceCode(0);
  // STREQ compares the characters; a plain EQ would compare the two pointers.
  EXPECT_STREQ(model->folderImageNote(), AddNewServiceModel::kLocalCrawlTextNoImages);
  const int before = redraws;
  settings.setBool("canCrawlImages", true);
  drainMainQueue();
  // The notice of the change comes over the main queue, so the count is read after draining. More
  // than one redraw is allowed.
  EXPECT_GT(redraws, before) << "a value written elsewhere redraws the pane";
  EXPECT_STREQ(model->folderImageNote(), AddNewServiceModel::kLocalCrawlTextImages);
}

TEST_F(AddNewServiceModelTest, AddPassesTheTickedSourcesEveryTime) {
  auto model = pane();
  model->addSelectedService();
  // With everything unticked, the second press still reaches the provider, with an empty list. It
  // also does not wait for the first sign-in, which has not been answered, and it gets an id of
  // its own.
  for (std::int64_t s : {0, 1, 2, 3}) model->sourceToggled(s, false);
  model->addSelectedService();  // nothing ticked: no minimum
  const auto requests = google->requests();
  ASSERT_EQ(requests.size(), 2u) << "each press links again";
  EXPECT_EQ(requests[0].sources, (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_TRUE(requests[1].sources.empty());
  EXPECT_NE(requests[0].id, requests[1].id);
  // Each press is recorded with the service's name, whether or not a sign-in later succeeds.
  EXPECT_EQ(eventsNamed("newServiceAddition"), (std::vector<std::string>{"Google", "Google"}));
}

TEST_F(AddNewServiceModelTest, AServiceWithoutItsClientIdSaysSoBeforeAndAfterAdd) {
  google->missingSetting = "googleClientId";
  std::vector<std::string> logged;
  // The sink writes into the vector above, so the vector is declared first and is destroyed after
  // it.
  ScopedDiagnosticSink sink([&](std::string_view line) { logged.emplace_back(line); });
  // Asked to open on Google, the pane opens on the first service it can link.
  auto model = pane();
  // Code 0 is this computer, which needs no client id.
  EXPECT_EQ(model->newServiceCode(), 0);
  EXPECT_TRUE(model->canAdd());
  EXPECT_NE(model->bottomNote(), Note::error);
  EXPECT_EQ(model->serviceLabel(1), "Google (not set up)");
  EXPECT_EQ(model->serviceLabel(0), "This computer");
  // The service stays selectable although it cannot be linked: choosing it shows the reason and
  // turns adding off.
  model->setNewServiceCode(1);
  EXPECT_EQ(model->bottomNote(), Note::error);
  EXPECT_EQ(model->errorMessage(), "Linking Google accounts is not set up in this build");
  EXPECT_FALSE(model->canAdd());
  // The words for the user name no setting; the log does, once.
  EXPECT_EQ(logged, std::vector<std::string>{"Google is not configured: set googleClientId"});
  // The call is made although canAdd() is false, because the model itself has to refuse and not
  // rely on a disabled button.
  model->addSelectedService();
  drainMainQueue();
  EXPECT_TRUE(google->requests().empty()) << "no sign-in starts";
  EXPECT_EQ(model->errorMessage(), "Linking Google accounts is not set up in this build");
  model->setNewServiceCode(0);
  EXPECT_TRUE(model->canAdd());
  model->setNewServiceCode(1);
  // Google was chosen twice by now and Add was tried once, yet the log still holds the one line.
  EXPECT_EQ(logged.size(), 1u);
  EXPECT_EQ(reloads, 0);
  // Choosing a service that can be linked takes the error away.
  model->setNewServiceCode(0);
  EXPECT_NE(model->bottomNote(), Note::error);
}

TEST_F(AddNewServiceModelTest, ALinkedAccountIsStoredAndTheWindowReloads) {
  auto model = pane();
  model->addSelectedService();
  // The model makes up the id and hands it to the provider. The answer carries the same id, and
  // the stored record is expected under it.
  const auto id = google->requests().at(0).id;
  finishGoogle(granted(id, "me@example.com", {0, 1}));
  // finishGoogle() drains the main queue, so both the storing and the reload are done when it
  // returns.
  EXPECT_EQ(reloads, 1);
  EXPECT_FALSE(model->showErrorMessage());
  const auto stored = registry.loadServices();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, id);
  EXPECT_EQ(stored[0].serviceDisplayName, "me@example.com");
  EXPECT_EQ(stored[0].configuredSources, (std::vector<std::int64_t>{0, 1}));
}

TEST_F(AddNewServiceModelTest, FailuresShowTheirTextUntilTheServiceChanges) {
  auto model = pane();
  // The second response claims success but carries service code -1. It has to be treated as a
  // failure, with its diagnostic text shown and nothing stored.
  const struct {
    const char* name;
    QuillfernAuthRequestResponse response;
  } kCases[] = {
      {"cancelled", QuillfernAuthRequestResponse::failure("Account linking aborted by user")},
      {"code -1 with success", {Uuid::random(), -1, "x", true, {0}, {}, "Unknown service"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    model->addSelectedService();
    finishGoogle(c.response);
    EXPECT_EQ(model->bottomNote(), Note::error);
    EXPECT_EQ(model->errorMessage(), c.response.diagnosticMessage);
    EXPECT_EQ(reloads, 0);
    // Another service clears the error, and the crawl-age note comes back. Returning to 1
    // afterwards gives the next case a clean start on the same model.
    model->setNewServiceCode(4);
    EXPECT_EQ(model->bottomNote(), Note::crawlAge);
    model->setNewServiceCode(1);
  }
  EXPECT_TRUE(registry.loadServices().empty());
}

TEST_F(AddNewServiceModelTest, FoldersOfThisComputerJoinOneLocalAccount) {
  auto model = pane();
  model->setNewServiceCode(0);
  picker->answer = std::nullopt;  // the chooser cancelled
  model->addSelectedService();
  drainMainQueue();
  EXPECT_EQ(model->bottomNote(), Note::error);
  // A cancelled chooser gives an error without text. Whether there is an error must therefore be
  // read from the note's kind, not from the message being non-empty.
  EXPECT_EQ(model->errorMessage(), "") << "an empty red line";
  EXPECT_TRUE(registry.loadServices().empty());

  // The folders have to exist, since std::filesystem::canonical() in the checks below throws for a
  // missing path.
  std::filesystem::create_directories(dir / "Notes");
  std::filesystem::create_directories(dir / "Papers");
  picker->answer = std::vector<std::filesystem::path>{dir / "Notes"};
  model->addSelectedService();
  drainMainQueue();
  EXPECT_EQ(reloads, 1);
  // A new pane stands for the one the window would build after its reload; the first folder must
  // come from the registry, not from the old pane.
  auto second = pane();
  second->setNewServiceCode(0);
  picker->answer = std::vector<std::filesystem::path>{dir / "Papers"};
  second->addSelectedService();
  drainMainQueue();

  const auto stored = registry.loadServices();
  // Two links give one record, because this computer's account has a fixed id. The second folder
  // is appended after the first instead of replacing it.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].serviceDisplayName, "Local");
  EXPECT_EQ(stored[0].idText(), kLocalAccountId);
  EXPECT_EQ(stored[0].userConfiguredSources,
            (std::vector<std::string>{std::filesystem::canonical(dir / "Notes").string(),
                                      std::filesystem::canonical(dir / "Papers").string()}));
}

TEST_F(AddNewServiceModelTest, AnOutcomeAfterThePaneWasReplacedStillReloadsTheWindow) {
  auto window = AccountManagerModel::create(environment());
  window->appeared();
  // The pane gets the window's own reload operation instead of the counting one, so that the
  // reload can be seen on the window after the pane is gone.
  auto model = AddNewServiceModel::create(environment(), 1, 0, false, window->reloadOperation());
  model->loadServiceCodes();
  model->addSelectedService();
  const auto id = google->requests().at(0).id;
  // This drops the test's reference to the pane while the sign-in is still open. The outcome must
  // not depend on the pane being alive, or the account would be granted but never listed.
  model.reset();  // the window reloaded meanwhile
  const auto before = window->reloadCount();
  finishGoogle(granted(id, "me@example.com", {0}));
  EXPECT_EQ(window->reloadCount(), before + 1);
  // The two entries are the new account and "Add new".
  EXPECT_EQ(window->configuredServicesList().size(), 2u);
}

}  // namespace add_new_service_model_test
}  // namespace
}  // namespace quillfern
