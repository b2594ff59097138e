#include "app/ui/UpdateDialog.h"

#include "app/models/DirectConfig.h"
#include "app/strings/WidgetText.h"
#include "app/updates/BuildInfo.h"
#include "speech/models/HttpGet.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tovik {

bool openWebPage(const std::string& address) {
    if (!isHttpURL(address)) {
        qWarning("Tovik: not opened, not a web address: %s", address.c_str());
        return false;
    }
    return QDesktopServices::openUrl(QUrl(qs(address), QUrl::StrictMode));
}

UpdateDialog::UpdateDialog(const UpdateCheckResult& result, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Tovik");
    const std::string current = applicationVersion().value_or("?");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    auto* icon = new QLabel;
    icon->setPixmap(QGuiApplication::windowIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    layout->addLayout(column, 1);
    title_ = new QLabel;
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title_->setFont(bold);
    title_->setTextFormat(Qt::PlainText);
    message_ = new QLabel;
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setMinimumWidth(340);
    column->addWidget(title_);
    column->addWidget(message_);

    auto* buttons = new QDialogButtonBox;
    using Outcome = UpdateCheckResult::Outcome;
    if (result.outcome == Outcome::newer && result.release) {
        const AppcastRelease& release = *result.release;
        title_->setText(qs(DirectConfig::localized("update.available.title", "Er is een nieuwe versie van Tovik")));
        message_->setText(qs(DirectConfig::localized("update.available.text", "Tovik %1$@ is uit; je hebt nu %2$@.",
                                                     {release.version, current})));
        // Plain text already, cut to its bounded length: the feed made it so.
        const QString notes = qs(release.notes);
        if (!notes.isEmpty()) {
            auto* heading = new QLabel(qs(DirectConfig::localized("update.notes", "Wat is er nieuw:")));
            notes_ = new QPlainTextEdit(notes);
            notes_->setReadOnly(true);
            notes_->setMinimumSize(340, 120);
            notes_->setTabChangesFocus(true);
            column->addWidget(heading);
            column->addWidget(notes_, 1);
        }
        auto* later = buttons->addButton(qs(DirectConfig::localized("update.later", "Later")), QDialogButtonBox::RejectRole);
        defaultButton_ = later;
        if (release.downloadPage) {
            downloadButton_ =
                buttons->addButton(qs(DirectConfig::localized("update.download", "Downloaden…")), QDialogButtonBox::AcceptRole);
            defaultButton_ = downloadButton_;
            connect(downloadButton_, &QPushButton::clicked, this, [page = *release.downloadPage] { openWebPage(page); });
        }
    } else {
        if (result.outcome == Outcome::upToDate) {
            title_->setText(qs(DirectConfig::localized("update.upToDate.title", "Je hebt de nieuwste versie")));
            message_->setText(qs(DirectConfig::localized("update.upToDate.text", "Tovik %@ is de nieuwste versie.", {current})));
        } else {
            title_->setText(qs(DirectConfig::localized("update.failed.title", "Zoeken naar updates mislukt")));
            message_->setText(qs(DirectConfig::localized(
                "update.failed.text", "Tovik kon niet nagaan of er een nieuwe versie is. Probeer het later opnieuw.")));
        }
        defaultButton_ = buttons->addButton(qs(DirectConfig::localized("update.ok", "OK")), QDialogButtonBox::AcceptRole);
    }
    // Return presses the default button wherever the focus is.
    for (QAbstractButton* button : buttons->buttons()) static_cast<QPushButton*>(button)->setAutoDefault(false);
    defaultButton_->setDefault(true);
    defaultButton_->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addStretch();
    column->addWidget(buttons);
}

QString UpdateDialog::titleText() const { return title_->text(); }
QString UpdateDialog::messageText() const { return message_->text(); }
QString UpdateDialog::notesText() const { return notes_ ? notes_->toPlainText() : QString(); }

UpdateDialog* showUpdateDialog(const UpdateCheckResult& result, std::function<void()> dismissed) {
    static QPointer<UpdateDialog> open;
    if (open) open->reject();
    auto* dialog = new UpdateDialog(result);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, dismissed = std::move(dismissed)] {
        if (dismissed) dismissed();
        dialog->deleteLater();
    });
    open = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace tovik

#include "moc_UpdateDialog.cpp"
