// The account window's list: stored order with "Add new" last, row looks, the selection across
// reloads, and reloads on alerts that wait for the window to be active.
#include <gtest/gtest.h>

#include <thread>

#include "tests/ui_account/AccountWindowFixture.h"
#include "ui/account/AccountManagerModel.h"

namespace quillfern {
namespace {

// Exercises the account list model against a registry and an event hub that the fixture supplies.
// Accounts are linked or changed in the registry, and the model shows the change only after a
// reload, called directly or set off by an alert. Alerts are served on the main queue, so the
// tests drain it before looking. While the window is inactive an alert only marks a reload as
// pending, and the next active state carries it out.
class AccountManagerModelTest : public test::AccountWindowFixture {
 protected:
  // The returned model has already loaded its list. Accounts linked before this call are in it;
  // those linked later need a reload.
  std::shared_ptr<AccountManagerModel> window() {
    auto model = AccountManagerModel::create(environment());
    model->appeared();
    return model;
  }
  std::vector<std::string> titles(const AccountManagerModel& model) {
    std::vector<std::string> names;
    for (const auto& s : model.configuredServicesList()) names.push_back(s.serviceDisplayName);
    return names;
  }
  // Drains the queue after posting, so any reload the alert causes is finished on return.
  void alert() {
    postEvent<events::AlertCreated>(hub, "origin");
    drainMainQueue();
  }
};

TEST_F(AccountManagerModelTest, NothingLinkedListsOnlyAddNewSelected) {
  auto model = window();
  ASSERT_EQ(model->configuredServicesList().size(), 1u);
  const auto& entry = model->configuredServicesList().front();
  EXPECT_EQ(entry.serviceDisplayName, "Add new");
  // The code -1 marks the "Add new" entry, and the selection tests below recognise it by that.
  EXPECT_EQ(entry.serviceCode, -1);
  EXPECT_EQ(model->selectedService(), entry.id);
  const auto look = AccountManagerModel::rowLook(entry);
  EXPECT_EQ(look.icon, (ServiceIcon{ServiceIcon::Kind::systemSymbol, "link.badge.plus"}));
  EXPECT_EQ(look.color, StatusColor::label);
}

TEST_F(AccountManagerModelTest, RowsInStoredOrderWithTheirLooks) {
  // The codes 4, 1, 9, 0 and the names follow no sorted order, so the titles can match only if the
  // stored order is kept.
  link(4, "work@example.com", {0}, 2);
  link(1, "me@example.com", {0, 1}, 1);
  link(9, "from a later build", {}, 0);
  link(0, "Local", {}, 7, {"/srv/notes"});
  auto model = window();
  EXPECT_EQ(titles(*model), (std::vector<std::string>{"work@example.com", "me@example.com",
                                                      "from a later build", "Local", "Add new"}));
  // Status 2 gives orange and 1 gives red. Code 9 has no look of its own and falls back to the
  // link symbol, while status 7 in the last row falls back to the plain label colour.
  const struct {
    std::size_t row;
    ServiceIcon icon;
    StatusColor color;
  } kCases[] = {
      {0, {ServiceIcon::Kind::image, "microsoft_logo"}, StatusColor::orange},
      {1, {ServiceIcon::Kind::image, "google_logo"}, StatusColor::red},
      {2, {ServiceIcon::Kind::systemSymbol, "link.badge.plus"}, StatusColor::label},
      {3, {ServiceIcon::Kind::systemSymbol, "desktopcomputer"}, StatusColor::label},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.row);
    const auto look = AccountManagerModel::rowLook(model->configuredServicesList()[c.row]);
    EXPECT_EQ(look.icon, c.icon);
    EXPECT_EQ(look.color, c.color);
  }
}

TEST_F(AccountManagerModelTest, SelectionAcrossReloads) {
  auto model = window();
  // Copies the id out, because the reload replaces the entry it belongs to.
  const Uuid firstAddNew = *model->selectedService();
  model->loadServiceList();
  EXPECT_NE(*model->selectedService(), firstAddNew) << "each reload makes a new Add new";
  EXPECT_EQ(model->selectedEntry()->serviceCode, -1);

  const auto account = link(1, "me@example.com", {0});
  model->loadServiceList();
  EXPECT_EQ(model->selectedEntry()->serviceCode, -1) << "a linked account does not take over";
  model->select(account.id);
  model->loadServiceList();
  EXPECT_EQ(model->selectedService(), account.id) << "a saved account stays selected";

  // The selected id now points to nothing in the list, so the reload has to fall back to "Add new"
  // and not keep a dead selection.
  registry.editServices([](std::vector<Service>& list) { list.clear(); });
  model->loadServiceList();
  EXPECT_EQ(model->selectedEntry()->serviceCode, -1) << "a deleted account gives way";
}

TEST_F(AccountManagerModelTest, AlertsReloadAtOnceOrWhenTheWindowIsActiveAgain) {
  auto model = window();
  const auto account = link(1, "me@example.com", {0});
  // Counts are taken relative to this point, as opening the window has already loaded the list.
  const auto before = model->reloadCount();
  alert();
  EXPECT_EQ(model->reloadCount(), before + 1);
  EXPECT_EQ(model->configuredServicesList().size(), 2u);

  // Changes the stored status without posting an alert. The row still reads 0 further down, which
  // shows that the list is a copy refreshed by reloads alone.
  registry.setServiceStatus(account.id, 1);
  model->onActiveStateChanged(ControlActiveState::inactive);
  alert();
  alert();
  EXPECT_EQ(model->reloadCount(), before + 1);
  EXPECT_TRUE(model->serviceLoadPending());
  EXPECT_EQ(model->configuredServicesList()[0].serviceStatus, 0);
  // Both key and active count as active, so either one releases a waiting reload.
  model->onActiveStateChanged(ControlActiveState::key);
  EXPECT_EQ(model->reloadCount(), before + 2) << "one reload for the alerts that waited";
  EXPECT_FALSE(model->serviceLoadPending());
  EXPECT_EQ(model->configuredServicesList()[0].serviceStatus, 1);

  // Another window closing counts as leaving this one.
  model->onWindowWillClose();
  EXPECT_FALSE(model->isWindowStateActive());
  alert();
  EXPECT_EQ(model->reloadCount(), before + 2);
  model->onActiveStateChanged(ControlActiveState::active);
  EXPECT_EQ(model->reloadCount(), before + 3);
  // Reporting the active state again does not reload by itself; only a pending alert makes it do
  // so.
  model->onActiveStateChanged(ControlActiveState::active);
  EXPECT_EQ(model->reloadCount(), before + 3) << "nothing waits any more";
}

TEST_F(AccountManagerModelTest, AnAlertPostedOnAnotherThreadIsServedOnTheMainQueue) {
  auto model = window();
  const auto before = model->reloadCount();
  // Joined at once, so the post is complete before the count is read. The unchanged count then
  // shows that the reload did not run on the posting thread.
  std::thread([&] { postEvent<events::AlertCreated>(hub, ""); }).join();
  EXPECT_EQ(model->reloadCount(), before);
  drainMainQueue();
  EXPECT_EQ(model->reloadCount(), before + 1);
}

}  // namespace
}  // namespace quillfern
