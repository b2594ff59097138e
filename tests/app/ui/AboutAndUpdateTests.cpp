// The About window (one at a time, centred when new, its version line and credits) and the update
// dialog (what it offers for each result, its keys, and which addresses it opens), offscreen.
#include "app/ui/AboutWindow.h"
#include "app/ui/UpdateDialog.h"
#include "app/updates/AppcastFeed.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace tovik {
namespace {

using Outcome = UpdateCheckResult::Outcome;

TEST(AboutWindow, VersionLineWithAMissingPartAsQuestionMark) {
    test::offscreenApplication();
    // Each part is filled in on its own, so a known version still shows when the build is missing.
    EXPECT_EQ(aboutVersionText("1.2", std::nullopt), "Versie 1.2 (?)");
    EXPECT_EQ(aboutVersionText("1.2", "34"), "Versie 1.2 (34)");
    EXPECT_EQ(aboutVersionText(std::nullopt, std::nullopt), "Versie ? (?)");
}

TEST(AboutWindow, OneWindowWhileOpenAndANewCentredOneAfterClosing) {
    test::offscreenApplication();
    // A QPointer turns null when its object is deleted, which lets the test see that the closed
    // window is really gone.
    QPointer<QDialog> first = showAboutWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    // A request while the window is open returns that same window, and the count shows that it is
    // listed once.
    EXPECT_EQ(showAboutWindow(), first.data());
    EXPECT_EQ(QApplication::topLevelWidgets().count(first.data()), 1);

    // Moved away, then closed with Escape: forgotten; the next request makes a new, centred one.
    first->move(0, 0);
    QTest::keyClick(first.data(), Qt::Key_Escape);
    // Runs before the pointer is checked, because the pointer stays set for as long as the closed
    // window still exists.
    test::deleteClosed();
    EXPECT_FALSE(first);
    QDialog* second = showAboutWindow();
    ASSERT_TRUE(second);
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The frame is measured, title bar included, against the screen area that panels leave free.
    // Two pixels of slack absorb the rounding of halves.
    const QPoint offset = second->frameGeometry().center() - centre;
    EXPECT_LE(std::abs(offset.x()), 2);
    EXPECT_LE(std::abs(offset.y()), 2);
    EXPECT_FALSE(second->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(second->minimumSize(), second->maximumSize());  // not resizable

    QStringList texts;
    // The list search compares whole strings, so each expected text must be the full text of one
    // label and not just a part of it.
    for (const QLabel* label : second->findChildren<QLabel*>()) texts << label->text();
    for (const char* expected : {"Sayo v0.5.0", "Hulo v0.3.4", "· corvent-core 4.2.3", "NVIDIA Parakeet TDT 0.6B v3",
                                 "pyannote community-1", "SPRAAKHERKENNING", "Versie 0.1.0 (0.1.0)"}) {
        EXPECT_TRUE(texts.contains(expected)) << expected << "\n" << texts.join("\n").toStdString();
    }
    // An open window would be handed out again by the next request, so the test doesn't leave one
    // behind.
    second->close();
    test::deleteClosed();
}

// Records what the dialog hands to the browser, in place of the desktop's browser.
class Browser : public QObject {
    Q_OBJECT
public:
    // The handlers for javascript and file addresses are there so that such an address, if it were
    // ever passed on, would be recorded here and not reach the desktop.
    Browser() {
        for (const char* scheme : {"http", "https", "javascript", "file"}) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    // Handlers apply to the whole process, so they are removed together with the object that
    // receives the addresses.
    ~Browser() override {
        for (const char* scheme : {"http", "https", "javascript", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    std::vector<std::string> opened;
public slots:
    // The handler is found by the name "open" at run time, so this must stay a slot of that name.
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// Without a page the release has no address to download from, which changes the buttons of the
// dialog.
UpdateCheckResult newer(std::optional<std::string> page, std::string notes = "Sneller.") {
    return {Outcome::newer, AppcastRelease{"1.3", {1, 3, 0}, "Tovik 1.3", std::move(notes), std::move(page)}, ""};
}

TEST(UpdateDialog, EachResultItsTextsAndDefaultButton) {
    test::offscreenApplication();
    struct Case {
        const char* what;
        UpdateCheckResult result;
        QString title, message, defaultButton;
        bool download;
    };
    // The download button exists, and is the default, only for a newer release with a page;
    // without one "Later" takes its place. A failed check shows a general message, and the HTTP
    // status stays out of it.
    const std::vector<Case> cases = {
        {"newer", newer("https://tovik.example/dl"), "Er is een nieuwe versie van Tovik",
         "Tovik 1.3 is uit; je hebt nu 0.1.0.", "Downloaden…", true},
        {"newer without a web address", newer(std::nullopt), "Er is een nieuwe versie van Tovik",
         "Tovik 1.3 is uit; je hebt nu 0.1.0.", "Later", false},
        {"up to date", {Outcome::upToDate, AppcastRelease{"0.1.0", {0, 1, 0}, "", "", std::nullopt}, ""},
         "Je hebt de nieuwste versie", "Tovik 0.1.0 is de nieuwste versie.", "OK", false},
        {"failed", {Outcome::failed, std::nullopt, "GET …: HTTP status 503"}, "Zoeken naar updates mislukt",
         "Tovik kon niet nagaan of er een nieuwe versie is. Probeer het later opnieuw.", "OK", false},
    };
    for (const auto& testCase : cases) {
        UpdateDialog dialog(testCase.result);
        EXPECT_EQ(dialog.titleText(), testCase.title) << testCase.what;
        EXPECT_EQ(dialog.messageText(), testCase.message) << testCase.what;
        EXPECT_EQ(dialog.defaultButton()->text(), testCase.defaultButton) << testCase.what;
        // The right text alone is not enough: the button must also carry Qt's default flag, which
        // makes it answer the Return key.
        EXPECT_TRUE(dialog.defaultButton()->isDefault()) << testCase.what;
        EXPECT_EQ(dialog.downloadButton() != nullptr, testCase.download) << testCase.what;
    }
}

// The notes as a feed brings them: HTML is shown as text (no markup, no links, no pictures
// fetched), and tags nested 150 KB deep reach the widget as the few characters they hold.
TEST(UpdateDialog, NotesFromTheFeedReachTheWidgetAsPlainText) {
    test::offscreenApplication();
    const auto fromFeed = [](const std::string& notes) {
        // The notes go through the real feed parser. CDATA keeps their tags from being read as
        // elements of the feed itself, so they arrive as one text.
        const std::string xml = "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                                "<channel><item><sparkle:version>1.3</sparkle:version><description><![CDATA[" +
                                notes + "]]></description><link>https://tovik.example/dl</link></item></channel></rss>";
        return UpdateCheckResult{Outcome::newer, newestRelease(xml), ""};
    };
    // The heading and the paragraph become two lines, the entity becomes "&", the link leaves only
    // its text and the picture leaves nothing.
    UpdateDialog html(fromFeed("<h1>Nieuw</h1><p>Sneller &amp; <a href=\"javascript:x()\">stiller</a><img src=\"/etc/x\"></p>"));
    EXPECT_EQ(html.notesText(), "Nieuw\nSneller & stiller");

    std::string nested;
    // Each round opens two elements, so the word ends up 60,000 levels deep in 420,007 bytes. A
    // reader that calls itself for each level could run out of stack on this.
    for (int i = 0; i < 30'000; ++i) nested += "<b><i>";
    nested += "Sneller";
    for (int i = 0; i < 30'000; ++i) nested += "</i></b>";
    // Keeps the input large if the loop counts are ever lowered.
    ASSERT_GT(nested.size(), 150'000u);
    UpdateDialog deep(fromFeed(nested));
    EXPECT_EQ(deep.notesText(), "Sneller");
}

TEST(UpdateDialog, ReturnOpensTheDownloadPageEscapeDismissesAndOnlyWebAddressesOpen) {
    test::offscreenApplication();
    Browser browser;
    int dismissed = 0;
    // The callback counts closed dialogs, whichever way they close.
    QPointer<UpdateDialog> dialog = showUpdateDialog(newer("https://tovik.example/dl"), [&] { ++dismissed; });
    // Return presses the default button, which opens the page and also closes the dialog, so the
    // callback runs here too.
    QTest::keyClick(dialog.data(), Qt::Key_Return);
    test::deleteClosed();
    EXPECT_EQ(browser.opened, std::vector<std::string>{"https://tovik.example/dl"});
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(dialog);

    dialog = showUpdateDialog(newer("https://tovik.example/dl"), [&] { ++dismissed; });
    // Escape raises the count to 2 but opens nothing: the one recorded address is from the first
    // dialog.
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    test::deleteClosed();
    EXPECT_EQ(dismissed, 2);
    EXPECT_EQ(browser.opened.size(), 1u);

    // A second result replaces the dialog still open; the first counts as dismissed.
    QPointer<UpdateDialog> first = showUpdateDialog(newer(std::nullopt), [&] { ++dismissed; });
    // Showing this dialog closes the first one and runs its callback, which takes the count from 2
    // to 3. The new one stays open and is counted when it is closed below.
    QPointer<UpdateDialog> second = showUpdateDialog(newer(std::nullopt), [&] { ++dismissed; });
    test::deleteClosed();
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(dismissed, 3);
    second->close();
    test::deleteClosed();
    EXPECT_EQ(dismissed, 4);

    // The return value matters for the tovik scheme, which the recorder has no handler for; the
    // unchanged count afterwards covers the javascript and file addresses.
    for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "tovik://x", ""}) {
        EXPECT_FALSE(openWebPage(address)) << address;
    }
    EXPECT_EQ(browser.opened.size(), 1u);
}

}  // namespace
}  // namespace tovik

#include "AboutAndUpdateTests.moc"
