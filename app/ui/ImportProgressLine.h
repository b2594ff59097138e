// The sidebar's line for an import that runs: which chosen file comes into the library and how
// much of it is copied, as the tray shows it; hidden while no import runs.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace tovik {

class Activity;

class ImportProgressLine final : public QWidget {
    Q_OBJECT
public:
    explicit ImportProgressLine(const Activity& activity, QWidget* parent = nullptr);

    QString text() const;
    // The share copied, 0 to 1.
    double fraction() const;

private:
    void refresh();

    const Activity& activity_;
    QLabel* label_;
    QProgressBar* bar_;
};

}  // namespace tovik
