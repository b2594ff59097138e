// The welcome's state without its page: the walk through the two steps and the login item,
// what the probes answer, and the sync row following the preference.
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/presentation/Activity.h"
#include "app/presentation/WelcomeModel.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovik {
namespace {

class WelcomeModelTest : public ::testing::Test {
protected:
    WelcomeModelTest() {
        test::offscreenApplication();
        activity.setShowsWelcome(true);
        activity.setWelcomeStep(1);
    }

    std::unique_ptr<WelcomeModel> make(WelcomeServices services = {}) {
        services.standard = &standard;
        auto model = std::make_unique<WelcomeModel>(activity, preferences, std::move(services));
        QObject::connect(model.get(), &WelcomeModel::changed, [this] { ++changes; });
        return model;
    }

    test::TempDir dir;
    Preferences preferences{dir.path() / "shared.json"};
    Preferences standard{dir.path() / "standard.json"};
    Activity activity;
    int changes = 0;
};

TEST_F(WelcomeModelTest, BeginWithAFailingLoginItemKeepsTheWelcomeAndTheReason) {
    int writes = 0;
    WelcomeServices services;
    services.setLoginItem = [&](bool) {
        if (++writes == 1) throw std::runtime_error("Permission denied");
    };
    auto model = make(std::move(services));
    model->back();
    EXPECT_EQ(model->step(), 1) << "step 1 has no way back";
    model->next();
    EXPECT_EQ(model->step(), 2);
    model->back();
    EXPECT_EQ(model->step(), 1);
    model->next();

    model->setOpenAtLogin(true);
    model->next();
    EXPECT_EQ(model->loginFailure(), "Permission denied");
    EXPECT_FALSE(model->openAtLogin()) << "the wish goes with the failure";
    EXPECT_TRUE(activity.showsWelcome());
    EXPECT_EQ(model->step(), 2);

    // "Begin" again without the wish ends the welcome and writes nothing more.
    model->next();
    EXPECT_FALSE(activity.showsWelcome());
    EXPECT_EQ(writes, 1);
}

TEST_F(WelcomeModelTest, TheAccessRowsFollowTheProbesAnswers) {
    struct Case {
        bool microphone;
        bool paste;
        Permissions::State shown;
    };
    for (const Case& row :
         {Case{true, false, Permissions::State::allowed}, Case{false, true, Permissions::State::denied}}) {
        WelcomeServices services;
        services.microphone = [&] { return row.microphone; };
        services.pasteAllowed = [&] { return row.paste; };
        auto model = make(std::move(services));
        model->next();
        EXPECT_EQ(model->microphone(), Permissions::State::unknown) << "nothing is shown before the server answers";
        EXPECT_TRUE(model->showsLater());
        model->poll();
        ASSERT_TRUE(test::processEventsUntil([&] { return model->pollsAnswered() == 1; }));
        EXPECT_EQ(model->microphone(), row.shown);
        EXPECT_EQ(model->pasteAllowed(), row.paste);
        EXPECT_FALSE(model->soundServerUnreachable());
        EXPECT_EQ(model->showsLater(), !row.microphone) << "the later line stays until the microphone is allowed";
        activity.setWelcomeStep(1);
    }
}

TEST_F(WelcomeModelTest, TheSyncRowReadsThePreferenceAgainAtEachPoll) {
    WelcomeServices services;
    services.microphone = [] { return true; };
    auto model = make(std::move(services));
    EXPECT_FALSE(model->syncOn());
    EXPECT_EQ(model->syncAvailability(), SyncFolder::Availability::noAccount) << "no sync folder to look at";

    preferences.setBool(PreferenceKey::iCloudSync, true);
    changes = 0;
    model->poll();
    EXPECT_TRUE(model->syncOn());
    EXPECT_GE(changes, 1) << "the page hears of a preference set elsewhere";
    ASSERT_TRUE(test::processEventsUntil([&] { return model->pollsAnswered() == 1; }));

    preferences.setBool(PreferenceKey::iCloudSync, false);
    model->poll();
    activity.setSync = [](bool) { return false; };
    model->switchSyncOn();
    EXPECT_FALSE(model->syncOn()) << "a switch the application refuses leaves the row off";
    activity.setSync = [](bool on) { return on; };
    model->switchSyncOn();
    EXPECT_TRUE(model->syncOn());
}

}  // namespace
}  // namespace tovik
