/*
 * Turns timer ticks and user requests into one feed check at a time and spreads the result over
 * the menu items. Both entry points set userStarted_ and meet in runCheck(), which hands checkFeed
 * to the pool and its result to finish(). There userStarted_ decides between the badge and the
 * presenter, so a request made during a scheduled check changes how that check ends. checking_
 * bars a second check, and shown_ holds back scheduled ones while a result is on screen.
 */
#include "app/updates/SoftwareUpdater.h"

#include "app/threads/HandOff.h"
#include "app/updates/BuildInfo.h"

#include <QAction>

#include <nlohmann/json.hpp>

namespace tovik {
namespace {

const QString badge = QStringLiteral(" \u25CF");

}  // namespace

DirectUpdater::Settings DirectUpdater::defaultSettings() {
    Settings settings;
    if (auto version = applicationVersion()) {
        // A version that does not parse becomes a default SemanticVersion, the value `current`
        // also keeps when there is no version at all.
        settings.current = SemanticVersion::fromTag(*version).value_or(SemanticVersion{});
    }
    return settings;
}

DirectUpdater::DirectUpdater(Settings settings, QObject* parent) : QObject(parent), settings_(std::move(settings)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The timer starts with firstCheck, so its first tick must switch it to the regular
        // interval: by default 5 minutes once, then 24 hours.
        timer_.setInterval(int(settings_.interval.count()));
        checkInBackground();
    });
}

DirectUpdater::~DirectUpdater() {
    // A check that waits for a slow server ends at its next progress report.
    cancelled_->store(true);
}

void DirectUpdater::start() {
    if (started_) return;
    started_ = true;
    timer_.start(int(settings_.firstCheck.count()));
}

QAction* DirectUpdater::menuItem(const QString& title, QObject* parent) {
    auto* action = new QAction(pending_ ? title + badge : title, parent);
    connect(action, &QAction::triggered, this, [this] { checkForUpdates(); });
    // A QPointer turns null when its action is deleted; dropping those entries here keeps the list
    // from growing as menus are made again.
    std::erase_if(items_, [](const Item& item) { return !item.action; });
    items_.push_back({action, title});
    return action;
}

std::vector<QString> DirectUpdater::itemTexts() const {
    std::vector<QString> texts;
    for (const auto& item : items_) {
        if (item.action) texts.push_back(item.action->text());
    }
    return texts;
}

void DirectUpdater::checkForUpdates() {
    // Set even while a check runs, since finish() reads it only when that check ends.
    userStarted_ = true;
    if (!checking_) runCheck();
}

void DirectUpdater::checkInBackground() {
    if (checking_ || shown_ > 0) return;
    userStarted_ = false;
    runCheck();
}

void DirectUpdater::runCheck() {
    checking_ = true;
    // The work gets copies of the settings and shares cancelled_, so it never reaches into the
    // updater itself.
    runInBackground(
        pool_, this,
        [url = settings_.feedURL, current = settings_.current, deadline = settings_.deadline,
         cancelled = cancelled_] { return checkFeed(url, current, deadline, [cancelled] { return cancelled->load(); }); },
        [this](UpdateCheckResult result) { finish(result); });
}

void DirectUpdater::finish(const UpdateCheckResult& result) {
    checking_ = false;
    const bool userStarted = userStarted_;
    if (result.outcome == UpdateCheckResult::Outcome::failed) {
        qWarning("Tovik: the update check failed: %s", result.failure.c_str());
    }
    if (!userStarted) {
        if (result.outcome == UpdateCheckResult::Outcome::newer) setPending(true);
    } else if (presenter_) {
        // Showing the result is the user's attention to a pending update; so is closing it.
        ++shown_;
        setPending(false);
        // The callback may come twice or after the updater is gone; the shared flag lets shown_
        // drop once per result.
        auto closed = std::make_shared<bool>(false);
        QPointer<DirectUpdater> self(this);
        presenter_(result, [self, closed] {
            if (*closed || !self) return;
            *closed = true;
            --self->shown_;
            self->setPending(false);
        });
    } else {
        setPending(false);
    }
    ++checks_;
    lastOutcome_ = result.outcome == UpdateCheckResult::Outcome::newer      ? "newer"
                   : result.outcome == UpdateCheckResult::Outcome::upToDate ? "upToDate"
                                                                            : "failed";
    Q_EMIT checked(result, userStarted);
    Q_EMIT changed();
}

nlohmann::json DirectUpdater::snapshot() const {
    nlohmann::json items = nlohmann::json::array();
    for (const QString& text : itemTexts()) items.push_back(text.toStdString());
    return {{"pending", pending_}, {"items", items}, {"checks", checks_}, {"lastOutcome", lastOutcome_}};
}

void DirectUpdater::setPending(bool pending) {
    pending_ = pending;
    for (const auto& item : items_) {
        // Built from the stored title, so setting the mark twice never doubles the badge.
        if (item.action) item.action->setText(pending ? item.title + badge : item.title);
    }
    Q_EMIT changed();
}

}  // namespace tovik

#include "moc_SoftwareUpdater.cpp"
