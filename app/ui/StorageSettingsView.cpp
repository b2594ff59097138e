#include "app/ui/StorageSettingsView.h"

#include "app/files/RecordingsFolder.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/SettingsBlocks.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fs = std::filesystem;

namespace tovik {

namespace {

QFont scaledFont(const QWidget* widget, double ratio, bool semibold = false) {
    QFont font = widget->font();
    const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    font.setPointSizeF(body * ratio);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

QLabel* secondaryLabel(QWidget* owner, double ratio, bool semibold = false) {
    auto* label = new QLabel(owner);
    label->setFont(scaledFont(owner, ratio, semibold));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// A titled box of rows with a footer below it, as every settings tab is made of.
struct Card {
    QWidget* widget;
    QVBoxLayout* rows;
    QLabel* footer;
};

Card makeCard(QWidget* owner, const QString& title) {
    auto* card = new QWidget(owner);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* heading = secondaryLabel(card, 12.0 / 13, true);
    heading->setText(title);
    layout->addWidget(heading);
    auto* box = new QFrame(card);
    box->setObjectName("settingsCardBox");
    // The box is a faint tint of the text colour, so that it reads in light and dark alike.
    box->setStyleSheet("#settingsCardBox { background: rgba(128, 128, 128, 0.12); border-radius: 10px; }");
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(14, 0, 14, 0);
    rows->setSpacing(0);
    layout->addWidget(box);
    QLabel* footer = secondaryLabel(card, 10.5 / 13);
    layout->addWidget(footer);
    return {card, rows, footer};
}

QWidget* makeRow(QWidget* owner, QLabel* label, QWidget* control) {
    auto* row = new QWidget(owner);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->setSpacing(12);
    layout->addWidget(label, 1);
    layout->addSpacing(8);
    layout->addWidget(control);
    return row;
}

QFrame* divider(QWidget* owner) {
    auto* line = new QFrame(owner);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

std::string footnoteFor(SyncFolder::Availability availability) {
    switch (availability) {
    case SyncFolder::Availability::available:
        return localizedText("settings.icloud.short", "Opnames, transcripten en samenvattingen staan in de "
                                                      "synchronisatiemap en synchroniseren met je andere apparaten.");
    // This tab is where the folder is chosen: its footer points up to the button, not elsewhere.
    case SyncFolder::Availability::noAccount:
        return localizedText("settings.sync.pick", "Kies hierboven een map die je synchronisatieprogramma bijhoudt.");
    case SyncFolder::Availability::noContainer:
        return localizedText("settings.sync.unreachable",
                             "De synchronisatiemap is er niet of Tovik kan er niet in schrijven. Kies hierboven een "
                             "andere map.");
    case SyncFolder::Availability::overlapsRecordings:
        break;  // the folder's own message, below
    }
    return {};
}

}  // namespace

StorageSettingsView::StorageSettingsView(Preferences& shared, const SyncFolder& sync, Actions actions, QWidget* parent)
    : QWidget(parent), shared_(shared), sync_(sync), actions_(std::move(actions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);
    setMinimumWidth(580 + 40);

    Card syncCard = makeCard(this, qs(localizedText("settings.sync.title", "Synchronisatiemap")));
    syncFolderLabel_ = new QLabel(syncCard.widget);
    syncFolderLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chooseSyncButton_ = new QPushButton(qs(localizedText("settings.sync.choose", "Kies synchronisatiemap…")), syncCard.widget);
    syncCard.rows->addWidget(makeRow(syncCard.widget, syncFolderLabel_, chooseSyncButton_));
    syncCard.rows->addWidget(divider(syncCard.widget));
    auto* toggleLabel =
        new QLabel(qs(localizedText("settings.icloud.toggle", "Synchroniseer via de synchronisatiemap")), syncCard.widget);
    syncToggle_ = new RowToggle(syncCard.widget);
    syncToggle_->setObjectName("syncToggle");
    syncToggle_->setAccessibleName(toggleLabel->text());
    toggleLabel->setBuddy(syncToggle_);
    syncCard.rows->addWidget(makeRow(syncCard.widget, toggleLabel, syncToggle_));
    syncFooter_ = syncCard.footer;
    layout->addWidget(syncCard.widget);

    Card folder = makeCard(this, qs(localizedText("settings.folder", "Opnamemap")));
    folderCard_ = folder.widget;
    folderLabel_ = new QLabel(folder.widget);
    folderLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    changeButton_ = new QPushButton(qs(localizedText("settings.folder.change", "Wijzig…")), folder.widget);
    folder.rows->addWidget(makeRow(folder.widget, folderLabel_, changeButton_));
    defaultRow_ = new QWidget(folder.widget);
    auto* defaultLayout = new QVBoxLayout(defaultRow_);
    defaultLayout->setContentsMargins(0, 0, 0, 0);
    defaultLayout->setSpacing(0);
    defaultLayout->addWidget(divider(defaultRow_));
    defaultButton_ = new QPushButton(defaultRow_);
    defaultLayout->addWidget(makeRow(defaultRow_, new QLabel(defaultRow_), defaultButton_));
    folder.rows->addWidget(defaultRow_);
    folder.footer->setText(qs(localizedText(
        "settings.folder.hint",
        "Nieuwe opnames komen hier. Bestaande opnames, templates en spraakmodellen blijven waar ze staan.")));
    layout->addWidget(folder.widget);
    layout->addStretch(1);

    connect(syncToggle_, &RowToggle::clicked, this, [this](bool wanted) { syncToggled(wanted); });
    connect(chooseSyncButton_, &QPushButton::clicked, this, [this] { chooseSyncFolder(); });
    connect(changeButton_, &QPushButton::clicked, this, [this] { changeFolder(false); });
    connect(defaultButton_, &QPushButton::clicked, this, [this] { changeFolder(true); });
    // The sync folder found at launch, and a user who fixed the folder elsewhere and came back.
    connect(&sync_, &SyncFolder::ready, this, [this] { refreshSyncState(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refreshSyncState();
    });
    refreshSyncState();
}

void StorageSettingsView::refreshSyncState() {
    syncOn_ = PreferenceKey::syncChosen(shared_);
    availability_ = sync_.availability();
    folder_ = sync_.isOn() ? *sync_.root() : outputFolder(shared_);
    showState();
}

void StorageSettingsView::syncToggled(bool wanted) {
    syncOn_ = actions_.setSync ? actions_.setSync(wanted) : syncOn_;
    availability_ = sync_.availability();
    folder_ = sync_.isOn() ? *sync_.root() : outputFolder(shared_);
    showState();
}

void StorageSettingsView::changeFolder(bool useDefault) {
    if (!actions_.chooseFolder || !actions_.chooseFolder(useDefault)) return;
    folder_ = sync_.isOn() ? *sync_.root() : outputFolder(shared_);
    showState();
}

void StorageSettingsView::chooseSyncFolder() {
    if (!actions_.chooseSyncFolder || !actions_.chooseSyncFolder()) return;
    refreshSyncState();
}

void StorageSettingsView::showState() {
    const auto chosen = sync_.chosenFolder();
    syncFolderLabel_->setText(chosen ? qs(abbreviatedFolderPath(*chosen)) : QString());
    syncFooter_->setText(qs(availability_ == SyncFolder::Availability::overlapsRecordings ? sync_.overlapMessage()
                                                                                         : footnoteFor(availability_)));
    syncToggle_->setChecked(syncOn_);
    // Switching off stays possible whatever happened to the folder.
    syncToggle_->setEnabled(syncOn_ || availability_ == SyncFolder::Availability::available);
    folderCard_->setVisible(!syncOn_);
    folderLabel_->setText(qs(abbreviatedFolderPath(folder_)));
    // The default follows the desktop's music folder (XDG_MUSIC_DIR): the button names the one it uses.
    const fs::path standard = defaultOutputFolder();
    defaultButton_->setText(qs(localizedText("settings.folder.default", "Gebruik %@", {abbreviatedFolderPath(standard)})));
    defaultRow_->setVisible(standardizedPath(folder_) != standardizedPath(standard));
}

}  // namespace tovik

#include "moc_StorageSettingsView.cpp"
