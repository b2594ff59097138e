// The main window's keys from anywhere in the application: an application-wide event filter that
// hands every key press to the window first (Space plays or pauses, Ctrl+→ and Ctrl+← skip 15
// seconds, the mark shortcut adds a marker); the window decides whether the key is its own.
#pragma once

#include <QObject>
#include <QPointer>

namespace tovik {

class MainWindow;

class KeyMonitor : public QObject {
    Q_OBJECT
public:
    // Installs the monitor for the rest of the run.
    static void install(MainWindow& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyMonitor(MainWindow& window);
    QPointer<MainWindow> window_;
};

}  // namespace tovik
