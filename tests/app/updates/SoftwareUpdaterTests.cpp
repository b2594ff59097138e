// The update feed and the updater against feeds served on 127.0.0.1 (tools/rig/http-rig):
// reading an appcast, the pending badge of scheduled checks, user checks, and hostile feeds.
#include "app/updates/AppcastFeed.h"
#include "app/updates/ReleaseNotes.h"
#include "app/updates/SoftwareUpdater.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/HttpRig.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

namespace tovik {
namespace {

using Outcome = UpdateCheckResult::Outcome;

std::string item(const std::string& version, const std::string& link = "https://tovik.example/download",
                 const std::string& notes = "Beter.") {
    return "<item><title>Tovik " + version + "</title><sparkle:version>" + version +
           "</sparkle:version><description><![CDATA[" + notes + "]]></description><link>" + link +
           "</link></item>";
}

std::string feed(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Tovik</title>" +
           items + "</channel></rss>\n";
}

TEST(AppcastFeed, TheNewestReadableReleaseWithAWebAddressOnly) {
    struct Case {
        const char* what;
        std::string xml;
        std::string version;
        std::optional<std::string> page;
    };
    const std::vector<Case> cases = {
        {"newest whatever the order", feed(item("1.2.0") + item("1.10") + item("1.9.9")), "1.10",
         "https://tovik.example/download"},
        {"unreadable versions passed over", feed(item("2.0-beta") + item("v1.3") + item("") + item("1.2.3.4")), "v1.3",
         "https://tovik.example/download"},
        {"versions from the enclosure, short version first",
         feed("<item><enclosure url=\"https://tovik.example/t.tar.gz\" sparkle:version=\"7\" "
              "sparkle:shortVersionString=\"1.4.1\"/></item>"),
         "1.4.1", "https://tovik.example/t.tar.gz"},
        {"a javascript: link is dropped for the enclosure's",
         feed("<item><sparkle:version>3.0</sparkle:version><link>javascript:alert(1)</link>"
              "<enclosure url=\"http://tovik.example/t.deb\"/></item>"),
         "3.0", "http://tovik.example/t.deb"},
        {"no web address at all", feed(item("3.1", "file:///etc/passwd")), "3.1", std::nullopt},
    };
    for (const auto& testCase : cases) {
        const AppcastRelease release = newestRelease(testCase.xml);
        EXPECT_EQ(release.version, testCase.version) << testCase.what;
        EXPECT_EQ(release.downloadPage, testCase.page) << testCase.what;
    }
    EXPECT_EQ(newestRelease(feed(item("1.0", "https://x.example/", "<p>Sneller &amp; stiller</p>"))).notes,
              "Sneller & stiller");
}

TEST(ReleaseNotes, MarkupBecomesPlainTextAndPlainTextStays) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Sneller.\n\n- Stiller & kleiner, a < b  ", "Sneller.\n\n- Stiller & kleiner, a < b"},
        {"<h1>Nieuw</h1>\n<p>Sneller &amp;\n  <b>stiller</b></p><ul><li>een</li><li>twee<br>drie</li></ul>",
         "Nieuw\nSneller & stiller\neen\ntwee\ndrie"},
        {"<p>a<script>alert('<p>x</p>')</script>b<STYLE>p{}</STYLE>c<!-- <p>d</p> -->e</p>", "abce"},
        {"<a href=\"x>y\" title='>'>link</a> &#233;&#xE9;&eacute;&#0;&#x110000;&amp", "link éé&eacute;&#0;&#x110000;&amp"},
        {"<p>a\x01" "b</p><img src=x onerror=alert(1)", "a b"},
        {"<b>vet", "vet"},
        {"", ""},
    };
    for (const auto& [notes, plain] : cases) EXPECT_EQ(plainReleaseNotes(notes), plain) << notes;

    // Longer notes are cut at the limit, between characters.
    const std::string cut = plainReleaseNotes(std::string(releaseNotesLimit - 1, 'a') + "ééé");
    EXPECT_EQ(cut, std::string(releaseNotesLimit - 1, 'a') + "…");
}

// 150 KB and more of nested tags: one pass that keeps only the text, and so does a feed at its
// size limit.
TEST(ReleaseNotes, NestedTagsCostOnePass) {
    const int deep = 30'000;
    std::string nested;
    for (int i = 0; i < deep; ++i) nested += "<b>";
    nested += "x";
    for (int i = 0; i < deep; ++i) nested += "</b>";
    ASSERT_GT(nested.size(), 150'000u);
    EXPECT_EQ(plainReleaseNotes(nested), "x");
    EXPECT_EQ(newestRelease(feed(item("2.0", "https://x.example/", nested))).notes, "x");

    std::string wide;
    while (wide.size() < 1'000'000) wide += "<p><i>ab</i></p>";
    const std::string text = plainReleaseNotes(wide);
    const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_EQ(static_cast<size_t>(characters), releaseNotesLimit);
    EXPECT_TRUE(text.ends_with("…"));
    EXPECT_TRUE(text.starts_with("ab\nab\n"));
}

TEST(AppcastFeed, UnusableFeedsAreRefused) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"cut short after its first item", feed(item("9.0") + item("9.1")).substr(0, 400)},
        {"not XML", "{\"version\": \"9.0\"}"},
        {"an HTML page", "<html><body>Wi-Fi login</body></html>"},
        {"no release with a version", feed(item("latest") + "<item><title>x</title></item>")},
        {"empty", ""},
    };
    for (const auto& [what, xml] : cases) {
        EXPECT_THROW(newestRelease(xml), AppcastError) << what;
    }
}

// Counts the warnings the updater logs.
class LogLines {
public:
    LogLines() {
        lines().clear();
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            lines().push_back(text.toStdString());
        });
    }
    ~LogLines() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> all;
        return all;
    }

private:
    QtMessageHandler previous_;
};

// Runs the event loop until `done` holds; a minute is only the limit of a test that went wrong.
bool waitFor(const std::function<bool()>& done) {
    bool expired = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { expired = true; });
    limit.start(60000);
    while (!done() && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

class Updater : public testing::Test {
protected:

    std::unique_ptr<DirectUpdater> make(const std::string& current = "1.0.0",
                                        std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        DirectUpdater::Settings settings;
        settings.feedURL = rig.url("/appcast.xml");
        settings.current = *SemanticVersion::fromTag(current);
        settings.deadline = deadline;
        auto updater = std::make_unique<DirectUpdater>(settings);
        updater->setPresenter([this](const UpdateCheckResult& result, std::function<void()> dismissed) {
            shown.push_back(result);
            dismiss = std::move(dismissed);
        });
        QObject::connect(updater.get(), &DirectUpdater::checked, [this](const UpdateCheckResult& result, bool) {
            results.push_back(result);
        });
        return updater;
    }
    // Runs one check and waits for it.
    UpdateCheckResult check(DirectUpdater& updater, bool user) {
        const size_t before = results.size();
        user ? updater.checkForUpdates() : updater.checkInBackground();
        EXPECT_TRUE(waitFor([&] { return results.size() > before; }));
        return results.empty() ? UpdateCheckResult{} : results.back();
    }

    QApplication& application = test::offscreenApplication();  // before the menus
    test::HttpRig rig;
    QMenu tray, mainMenu;
    std::vector<UpdateCheckResult> results, shown;
    std::function<void()> dismiss;
};

TEST_F(Updater, ScheduledFindBadgesEveryItemAndTheUsersAttentionClearsIt) {
    rig.setRoute("/appcast.xml", {{"body", feed(item("1.1.0"))}});
    auto updater = make();
    QAction* trayItem = updater->menuItem("Zoek naar updates…", &tray);

    EXPECT_EQ(check(*updater, false).outcome, Outcome::newer);
    EXPECT_TRUE(updater->pending());
    EXPECT_TRUE(shown.empty());  // a scheduled find does not interrupt
    EXPECT_EQ(trayItem->text(), "Zoek naar updates… ●");
    // A menu built after the find shows the badge at once.
    QAction* mainItem = updater->menuItem("Zoek naar updates…", &mainMenu);
    EXPECT_EQ(mainItem->text(), "Zoek naar updates… ●");

    // Choosing the item is a user check: its result is shown and both badges go.
    const size_t before = results.size();
    mainItem->trigger();
    ASSERT_TRUE(waitFor([&] { return results.size() > before; }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].outcome, Outcome::newer);
    EXPECT_EQ(shown[0].release->version, "1.1.0");
    EXPECT_FALSE(updater->pending());
    EXPECT_EQ(updater->itemTexts(), (std::vector<QString>{"Zoek naar updates…", "Zoek naar updates…"}));

    // While the result is on screen no scheduled check runs; dismissing it keeps the badge off.
    updater->checkInBackground();
    EXPECT_FALSE(updater->checking());
    dismiss();
    EXPECT_FALSE(updater->pending());
    EXPECT_EQ(check(*updater, false).outcome, Outcome::newer);
    EXPECT_TRUE(updater->pending());
    // A scheduled check that is up to date again leaves a pending update for the user to see.
    rig.setRoute("/appcast.xml", {{"body", feed(item("1.0.0"))}});
    dismiss();
    EXPECT_EQ(check(*updater, false).outcome, Outcome::upToDate);
    EXPECT_TRUE(updater->pending());
}

TEST_F(Updater, AUserCheckShowsItsResultAndNeverBadges) {
    auto updater = make("1.1.0");
    QAction* itemBefore = updater->menuItem("Zoek naar updates…", &tray);
    struct Case {
        const char* what;
        std::string feed;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"newer", feed(item("1.2")), Outcome::newer},
        {"equal", feed(item("v1.1.0")), Outcome::upToDate},
        {"older", feed(item("1.0.9")), Outcome::upToDate},
    };
    for (const auto& testCase : cases) {
        rig.setRoute("/appcast.xml", {{"body", testCase.feed}});
        shown.clear();
        EXPECT_EQ(check(*updater, true).outcome, testCase.outcome) << testCase.what;
        ASSERT_EQ(shown.size(), 1u) << testCase.what;
        EXPECT_EQ(shown[0].outcome, testCase.outcome) << testCase.what;
        EXPECT_FALSE(updater->pending()) << testCase.what;
        EXPECT_EQ(itemBefore->text(), "Zoek naar updates…") << testCase.what;
        dismiss();
    }
}

TEST_F(Updater, HostileOrBrokenFeedsGiveNoBadgeAndOneLogLine) {
    struct Case {
        const char* what;
        nlohmann::json route;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"10 MB feed", {{"stream", {{"head", feed("")}, {"repeat", "<!-- ... -->"}, {"bytes", 10 << 20}}}},
         "larger than"},
        {"malformed", {{"body", feed(item("2.0")).substr(0, 250)}}, "well-formed"},
        {"no version", {{"body", feed("<item><title>Tovik 2</title></item>")}}, "no release"},
        {"server error", {{"status", 503}, {"body", "busy"}}, "503"},
    };
    auto updater = make();
    QAction* trayItem = updater->menuItem("Zoek naar updates…", &tray);
    for (const auto& testCase : cases) {
        rig.setRoute("/appcast.xml", testCase.route);
        LogLines log;
        const UpdateCheckResult result = check(*updater, false);
        EXPECT_EQ(result.outcome, Outcome::failed) << testCase.what;
        EXPECT_NE(result.failure.find(testCase.failure), std::string::npos) << testCase.what << ": " << result.failure;
        EXPECT_FALSE(updater->pending()) << testCase.what;
        EXPECT_EQ(trayItem->text(), "Zoek naar updates…") << testCase.what;
        ASSERT_EQ(LogLines::lines().size(), 1u) << testCase.what;
        EXPECT_EQ(LogLines::lines()[0].rfind("Tovik: the update check failed: ", 0), 0u) << LogLines::lines()[0];
    }
    // The 10 MB feed was cut off, not read to its end.
    EXPECT_LT(rig.bytesSent("/appcast.xml"), 10 << 20);
}

TEST_F(Updater, AServerThatDoesNotAnswerInTimeIsAFailedCheck) {
    rig.setRoute("/appcast.xml", {{"stream", {{"head", feed("")}, {"repeat", " "}, {"interval", 0.2}, {"seconds", 30}}}});
    auto updater = make("1.0.0", std::chrono::milliseconds(500));
    LogLines log;
    const UpdateCheckResult result = check(*updater, false);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_NE(result.failure.find("within"), std::string::npos) << result.failure;
    EXPECT_FALSE(updater->pending());
    EXPECT_EQ(LogLines::lines().size(), 1u);
}

TEST_F(Updater, TheFirstScheduledCheckRunsAfterTheDelayAndAgainEachInterval) {
    rig.setRoute("/appcast.xml", {{"body", feed(item("1.0.0"))}});
    DirectUpdater::Settings settings;
    settings.feedURL = rig.url("/appcast.xml");
    settings.current = {1, 0, 0};
    settings.firstCheck = std::chrono::milliseconds(50);
    settings.interval = std::chrono::milliseconds(100);
    DirectUpdater updater(settings);
    int checks = 0;
    QObject::connect(&updater, &DirectUpdater::checked, [&](const UpdateCheckResult&, bool user) {
        EXPECT_FALSE(user);
        ++checks;
    });
    EXPECT_EQ(rig.count("/appcast.xml"), 0u);
    updater.start();
    updater.start();  // once
    EXPECT_TRUE(waitFor([&] { return checks >= 3; }));
    EXPECT_EQ(rig.count("/appcast.xml"), size_t(checks));
}

TEST(UpdateFeedAddress, TheSettingElseTheProductSite) {
    ::unsetenv("TOVIK_UPDATE_FEED");
    EXPECT_EQ(updateFeedAddress(), "https://" TOVIK_WEB_ADDRESS "/appcast.xml");
    ::setenv("TOVIK_UPDATE_FEED", "http://127.0.0.1:9/feed.xml", 1);
    EXPECT_EQ(updateFeedAddress(), "http://127.0.0.1:9/feed.xml");
    ::unsetenv("TOVIK_UPDATE_FEED");
    const auto result = checkFeed("ftp://example.org/appcast.xml", {});
    EXPECT_EQ(result.outcome, Outcome::failed);
}

TEST(CheckUpdatesCommand, PrintsWhatTheCheckerConcluded) {
    test::HttpRig rig;
    rig.setRoute("/appcast.xml", {{"body", feed(item("1.4.0", "javascript:alert(1)", "Nieuw"))}});
    const std::string devtool = (test::buildDir() / "tools/devtool/tovik-devtool").string();
    const auto newer = test::runCommand(devtool + " check-updates " + rig.url("/appcast.xml") + " --current 1.3.9");
    ASSERT_EQ(newer.status, 0) << newer.output;
    const auto out = nlohmann::json::parse(newer.output);
    EXPECT_EQ(out["outcome"], "newer");
    EXPECT_EQ(out["version"], "1.4.0");
    EXPECT_EQ(out["notes"], "Nieuw");
    EXPECT_TRUE(out["downloadPage"].is_null());
    const auto equal = test::runCommand(devtool + " check-updates " + rig.url("/appcast.xml") + " --current v1.4");
    EXPECT_EQ(nlohmann::json::parse(equal.output)["outcome"], "upToDate");
    const auto failed = test::runCommand(devtool + " check-updates " + rig.url("/missing.xml") + " 2>&1");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("404"), std::string::npos) << failed.output;
}

}  // namespace
}  // namespace tovik
