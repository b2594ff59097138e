// One running application per user: the first launch owns a name on the session bus, a second
// launch hands over to it (the first then opens its main window) and ends.
#pragma once

#include <QObject>

namespace tovik {

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.harloven.tovik.Application")
public:
    static constexpr const char* serviceName = "com.harloven.tovik";
    static constexpr const char* objectPath = "/com/harloven/tovik";

    explicit SingleInstance(QObject* parent = nullptr);
    // Takes the bus name and answers the hand-over calls. False when another instance owns it.
    bool claim();
    // Asks the running instance to come forward. False when none answered.
    static bool handOver();

public slots:
    void Reopen();

signals:
    void reopenRequested();
};

}  // namespace tovik
