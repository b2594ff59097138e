// The hot keys through the desktop portal on a Wayland session, when the desktop has one: the
// record, dictate and mark actions bound with their stored combinations; without a portal the
// message that tells how to bind the desktop's own shortcuts to `tovik --action NAME`, shown as an
// alert once on each desktop and afterwards kept where the keys are shown (the settings' shortcut
// tab, the tray's line under the keys).
#pragma once

#include "app/shell/HotKeyPortal.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace tovik {

class ShellContext;

class PortalShortcuts : public QObject {
    Q_OBJECT
public:
    explicit PortalShortcuts(ShellContext& context, QObject* parent = nullptr);

    struct Handlers {
        std::function<void(const QString& id)> activated;
        std::function<void(const QString& id)> deactivated;
        // The desktop bound the keys or has no portal: the keys' texts may have changed.
        std::function<void()> changed;
    };
    void bind(Handlers handlers);
    // How long the portal's requests may go unanswered; for a bind made after this call.
    void setDeadlines(HotKeyPortal::Deadlines deadlines) { deadlines_ = deadlines; }

    // None until bound.
    const HotKeyPortal* portal() const { return portal_; }
    // The desktop's own text for an action the portal bound; none otherwise.
    std::optional<std::string> boundTrigger(const QString& id) const;
    const std::optional<std::string>& message() const { return message_; }

private:
    void unavailable();

    ShellContext& context_;
    HotKeyPortal* portal_ = nullptr;
    Handlers handlers_;
    HotKeyPortal::Deadlines deadlines_;
    std::optional<std::string> message_;
};

}  // namespace tovik
