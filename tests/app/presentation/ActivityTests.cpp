#include "app/presentation/Activity.h"
#include "app/shell/LaunchDecisions.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace tovik {
namespace {

using Field = Activity::Field;

std::vector<Field> changesOf(Activity& activity, const std::function<void()>& change) {
    std::vector<Field> fields;
    auto connection = QObject::connect(&activity, &Activity::changed, [&](Field field) { fields.push_back(field); });
    change();
    QObject::disconnect(connection);
    return fields;
}

TEST(Activity, OnlyADifferentValueIsAnnounced) {
    Activity activity;
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<Field> announced;
    };
    const std::vector<Case> cases = {
        {"same Bool", [&] { activity.setIsRecording(false); }, {}},
        {"same text", [&] { activity.setTranscriptionStatus(""); }, {}},
        {"none to 0", [&] { activity.setTranscriptionFraction(0.0); }, {Field::transcriptionFraction}},
        {"0 to 0", [&] { activity.setTranscriptionFraction(0.0); }, {}},
        {"0 to none", [&] { activity.setTranscriptionFraction(std::nullopt); }, {Field::transcriptionFraction}},
        {"none title to empty", [&] { activity.setRecordingTitle(std::string()); }, {Field::recordingTitle}},
        {"new step", [&] { activity.setWelcomeStep(2); }, {Field::welcomeStep}},
        {"same names", [&] { activity.setTemplateNames({}); }, {}},
        {"other order", [&] { activity.setTemplateNames({"b", "a"}); }, {Field::templateNames}},
        {"reordered names", [&] { activity.setTemplateNames({"a", "b"}); }, {Field::templateNames}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(changesOf(activity, testCase.change), testCase.announced) << testCase.what;
    }
    EXPECT_EQ(activity.templateNames(), (std::vector<std::string>{"a", "b"}));
}

TEST(Activity, DownloadingSetAndFinishing) {
    Activity activity;
    const std::filesystem::path file = "/tmp/x/a.m4a";
    auto set = activity.downloading();
    set.insert(file);
    EXPECT_EQ(changesOf(activity, [&] { activity.setDownloading(set); }), std::vector<Field>{Field::downloading});
    // Inserting a file that is there already announces nothing.
    EXPECT_TRUE(changesOf(activity, [&] { activity.setDownloading(set); }).empty());
    // Finishing always announces, also for a file that was not being fetched.
    EXPECT_EQ(changesOf(activity, [&] { activity.finishDownloading("/tmp/other.m4a"); }),
              std::vector<Field>{Field::downloading});
    EXPECT_EQ(activity.downloading().size(), 1u);
    activity.finishDownloading(file);
    EXPECT_TRUE(activity.downloading().empty());
}

TEST(Activity, ActionsDoNothingUntilInstalled) {
    Activity activity;
    EXPECT_FALSE(activity.setSync(true));
    EXPECT_EQ(activity.level(), 0.0f);
    activity.toggleRecording();
    activity.transcribe("/tmp/a.m4a");
}

TEST(Activity, TemplateNamesAreStoredOnlyWhenTheyChange) {
    test::offscreenApplication();
    Activity activity;
    std::vector<std::string> listed = {"Notulen", "Samenvatting"};
    activity.listTemplates = [&](const Activity::Path&) { return listed; };
    const auto refresh = [&] {
        int announced = 0;
        auto connection = QObject::connect(&activity, &Activity::changed, [&] { ++announced; });
        bool done = false;
        activity.refreshTemplateNames([&] { done = true; });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_TRUE(done);
        QObject::disconnect(connection);
        return announced;
    };
    EXPECT_EQ(refresh(), 1);
    EXPECT_EQ(activity.templateNames(), listed);
    EXPECT_EQ(refresh(), 0);
    listed.clear();
    EXPECT_EQ(refresh(), 1);
    EXPECT_TRUE(activity.templateNames().empty());
}

TEST(LaunchDecision, WelcomeWindowAndPermissionCheck) {
    struct Row {
        bool firstRun, newBuildWithoutMicrophone, windowWanted;
        bool welcome;
        int64_t step;
        bool window, permissionCheck;
    };
    const Row rows[] = {
        {true, false, false, true, 1, true, false},   {true, true, true, true, 1, true, false},
        {false, true, true, true, 2, true, false},    {false, true, false, false, 2, false, true},
        {false, false, true, false, 2, true, true},   {false, false, false, false, 2, false, true},
    };
    for (const auto& row : rows) {
        for (const bool viaLoginItem : {false, true}) {
            if (row.windowWanted && viaLoginItem) {
                continue;
            }
            LaunchFacts facts;
            facts.firstRun = row.firstRun;
            facts.buildChanged = row.newBuildWithoutMicrophone;
            facts.microphoneAuthorised = !row.newBuildWithoutMicrophone;
            facts.loginItem = !row.windowWanted && viaLoginItem;
            facts.showWindowAtLaunch = row.windowWanted || viaLoginItem;
            const auto decision = decideLaunch(facts);
            const std::string label = std::to_string(row.firstRun) + std::to_string(row.newBuildWithoutMicrophone) +
                                      std::to_string(row.windowWanted) + (viaLoginItem ? " login" : "");
            EXPECT_EQ(decision.showsWelcome, row.welcome) << label;
            if (row.welcome) {
                EXPECT_EQ(decision.welcomeStep, row.step) << label;
            }
            EXPECT_EQ(decision.opensMainWindow, row.window) << label;
            EXPECT_EQ(decision.permissionCheck, row.permissionCheck) << label;
        }
    }
    // A new build with the microphone allowed shows no welcome.
    EXPECT_FALSE(decideLaunch({.firstRun = false, .buildChanged = true}).showsWelcome);
    // Without a tray host the window is the only way in: it opens for the login item and against
    // the choice not to show it, without a welcome of its own.
    for (const LaunchFacts facts : {LaunchFacts{.showWindowAtLaunch = false, .trayHost = false},
                                    LaunchFacts{.loginItem = true, .trayHost = false}}) {
        const auto decision = decideLaunch(facts);
        EXPECT_TRUE(decision.opensMainWindow);
        EXPECT_FALSE(decision.showsWelcome);
        EXPECT_TRUE(decision.permissionCheck);
    }
}

}  // namespace
}  // namespace tovik
