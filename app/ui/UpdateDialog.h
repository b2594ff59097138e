// The update dialog: what a check the user started found. Up to date, a newer version with its
// notes and a button that opens its download page in the browser, or a check that failed. It
// never downloads anything itself.
#pragma once

// moc cannot read the C++20 library headers that the feed's types bring along.
#ifndef Q_MOC_RUN
#include "app/updates/AppcastFeed.h"
#endif

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tovik {

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(const UpdateCheckResult& result, QWidget* parent = nullptr);

    // The button that Return presses.
    QPushButton* defaultButton() const { return defaultButton_; }
    // "Downloaden…"; none unless a newer version has an http(s) download page.
    QPushButton* downloadButton() const { return downloadButton_; }
    QString titleText() const;
    QString messageText() const;
    QString notesText() const;

private:
    QPushButton* defaultButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
};

// Shows the result in the one update dialog, which replaces one still open, in front and not
// modal; `dismissed` runs when it closes, however it closes. Answers the dialog.
UpdateDialog* showUpdateDialog(const UpdateCheckResult& result, std::function<void()> dismissed);

// Opens an http or https address in the browser. Any other address (javascript:, file:, a
// program's scheme) is refused and answers false.
bool openWebPage(const std::string& address);

}  // namespace tovik
