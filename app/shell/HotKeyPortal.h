// Global hot keys through the desktop portal's global shortcuts, for Wayland sessions, where the
// X grabs do not see keys pressed in native Wayland windows. One session binds the three
// shortcuts; their activation is the press and their deactivation the release.
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

class QTimer;

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tovik {

// How long the portal may take to answer a request before Tovik gives up on it: a session is
// made at once; a bind may wait for the person, where the desktop asks them to confirm.
struct PortalDeadlines {
    std::chrono::milliseconds session{10'000};
    std::chrono::milliseconds bind{180'000};
};

class HotKeyPortal : public QObject {
    Q_OBJECT
public:
    struct Shortcut {
        QString id;
        QString description;
        QString preferredTrigger;  // in the portal's notation: "CTRL+ALT+LOGO+r"
    };
    enum class State { idle, binding, bound, unavailable };

    using Deadlines = PortalDeadlines;

    explicit HotKeyPortal(QDBusConnection bus, QObject* parent = nullptr, Deadlines deadlines = {});
    ~HotKeyPortal() override;

    // Looks for the portal, opens a session and binds the shortcuts; the outcome comes as
    // `bound` or `unavailable`: also when the portal binds none of them, or leaves a request
    // unanswered past its deadline.
    void bind(std::vector<Shortcut> shortcuts);
    State state() const { return state_; }
    // The trigger the portal reports for each bound shortcut (its own text), where it gave one.
    const std::map<QString, QString>& triggers() const { return triggers_; }

Q_SIGNALS:
    void activated(const QString& id);
    void deactivated(const QString& id);
    void bound();
    // No portal, a refusal, or a session the desktop closed or a portal that went away: nothing
    // stays bound.
    void unavailable();

private Q_SLOTS:
    void sessionCreated(uint response, const QVariantMap& results);
    void shortcutsBound(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                       const QVariantMap& options);
    void sessionClosed(const QVariantMap& details);

private:
    void createSession();
    // The request object the portal answers a call with this token on.
    QString requestPath(const QString& token) const;
    bool expectResponse(const QString& token, const char* slot, std::chrono::milliseconds deadline);
    void forgetRequest();
    void fail();
    void disconnectSignals();

    QDBusConnection bus_;
    Deadlines deadlines_;
    QTimer* responseDeadline_;
    State state_ = State::idle;
    std::vector<Shortcut> shortcuts_;
    QString session_;
    QString pendingRequest_;
    std::map<QString, QString> triggers_;
    int tokens_ = 0;
};

// The portal's notation of a stored combination: "CTRL+ALT+LOGO+r".
QString portalTrigger(int64_t keyCode, int64_t modifiers);

}  // namespace tovik
