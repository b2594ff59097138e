// The software updater: checks the update feed a few minutes after launch and then daily, and
// when the user asks. Tovik never downloads or installs anything itself; it tells.
// A scheduled check that finds a newer version does not interrupt: it marks the update pending
// and puts a badge (" ●") on every check-for-updates item, those made later included. A check the
// user started shows what it found through the presenter (the update dialog) and never sets the
// badge; showing it and closing it both clear the pending mark.
#pragma once

// moc cannot read the C++20 library headers that the feed's types bring along.
#include "app/threads/TaskPool.h"
#ifndef Q_MOC_RUN
#include "app/updates/AppcastFeed.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QAction;

namespace tovik {

class DirectUpdater : public QObject {
    Q_OBJECT
public:
    struct Settings {
        std::string feedURL = updateFeedAddress();
        SemanticVersion current;  // default: the version the program was built as
        std::chrono::milliseconds firstCheck = std::chrono::minutes(5);
        std::chrono::milliseconds interval = std::chrono::hours(24);
        std::chrono::milliseconds deadline = feedDeadline;
    };
    // Shows the result of a check the user started; calls `dismissed` once when it is closed.
    using Presenter = std::function<void(const UpdateCheckResult&, std::function<void()> dismissed)>;

    static Settings defaultSettings();
    explicit DirectUpdater(Settings settings = defaultSettings(), QObject* parent = nullptr);
    ~DirectUpdater() override;

    void setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }
    // Before start(): when the first scheduled check runs.
    void setFirstCheckDelay(std::chrono::milliseconds delay) { settings_.firstCheck = delay; }
    const Settings& settings() const { return settings_; }

    // Schedules the checks: the first after `firstCheck`, then one per `interval`. Once.
    void start();
    // A new check-for-updates item, badged while an update is pending; triggering it checks.
    QAction* menuItem(const QString& title, QObject* parent);
    // A check the user asked for. While a check runs, that one's result is shown instead.
    void checkForUpdates();
    // A check on the schedule; nothing happens while a check runs or a result is shown.
    void checkInBackground();

    bool pending() const { return pending_; }
    bool checking() const { return checking_; }
    // The texts of the items that still exist, in the order they were made.
    std::vector<QString> itemTexts() const;
    // Pending, the item texts, the checks so far and the last one's outcome, for the test rig.
    nlohmann::json snapshot() const;

signals:
    // After every check, once its result has been applied.
    void checked(const tovik::UpdateCheckResult& result, bool userStarted);
    // After every check and every change of the pending mark.
    void changed();

private:
    void runCheck();
    void finish(const UpdateCheckResult& result);
    void setPending(bool pending);

    struct Item {
        QPointer<QAction> action;
        QString title;
    };

    Settings settings_;
    Presenter presenter_;
    std::vector<Item> items_;
    QTimer timer_;
    bool started_ = false;
    bool pending_ = false;
    bool checking_ = false;
    bool userStarted_ = false;
    int shown_ = 0;  // results on screen
    int checks_ = 0;
    std::string lastOutcome_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    TaskPool pool_{"tovik.updates", 1};  // last: its work ends before the rest goes
};

}  // namespace tovik
