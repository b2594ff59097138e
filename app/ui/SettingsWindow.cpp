#include "app/ui/SettingsWindow.h"
#include "app/ui/AccessibleRoles.h"

#include "app/preferences/AppLanguage.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/AccessSettings.h"
#include "app/ui/GeneralSettings.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/ShortcutSettings.h"
#include "app/ui/SoundSettings.h"
#include "app/ui/TranscriptionSettings.h"
#include "app/ui/WindowRaise.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovik {
namespace {

constexpr int pageWidth = 580;
constexpr int padding = 20;
constexpr int symbolSize = 24;

QPointer<SettingsWindow>& openWindow() {
    static QPointer<SettingsWindow> window;
    return window;
}

}  // namespace

SettingsWindow::SettingsWindow(const SettingsActions& actions, SettingsTabFactory storageTab, Preferences& shared,
                               Preferences& standard, std::filesystem::path program, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName("settings");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(2);
    bar->addStretch();
    layout->addLayout(bar);
    // The tabs' pages one under the other, all but the shown one hidden: the window takes the size
    // of the tab it shows.
    pageLayout_ = new QVBoxLayout;
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(pageLayout_);

    // The tab buttons first, so that Tab reaches them before the shown tab's controls.
    const std::pair<QString, const char*> tabs[] = {
        {qs(localizedText("settings.tab.general", "Algemeen")), "gearshape"},
        {qs(localizedText("settings.shortcuts", "Sneltoetsen")), "command"},
        {qs(localizedText("settings.tab.sound", "Geluid")), "speaker.wave.2"},
        {qs(localizedText("settings.tab.transcription", "Transcriptie")), "text.quote"},
        {qs(localizedText("settings.tab.storage", "Opslag")), "externaldrive"},
        {qs(localizedText("welcome.access", "Toegang")), "hand.raised"},
    };
    for (const auto& [label, symbolName] : tabs) {
        addTabButton(label, symbolName);
        bar->addWidget(buttons_.back());
    }
    addPage(new GeneralSettings(actions.restart, shared, standard, std::move(program)));
    auto* shortcutTab = new ShortcutSettings(actions.apply, actions.releaseHotKeys, shared);
    shortcutTab->setAdvice(actions.hotKeyAdvice());
    addPage(shortcutTab);
    addPage(new SoundSettings(actions.chooseMicrophone, actions.chooseOutput));
    addPage(new TranscriptionSettings(shared, actions.checkLanguageModel));
    addPage(storageTab ? storageTab(this) : new QWidget);
    addPage(new AccessSettings(actions, shared, standard));
    bar->addStretch();

    // From the keyboard, the next and previous tab.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this), &QShortcut::activated, this,
            [this] { selectTab((current_ + 1) % settingsTabCount); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this), &QShortcut::activated, this,
            [this] { selectTab((current_ + settingsTabCount - 1) % settingsTabCount); });
    selectTab(0);
}

void SettingsWindow::addPage(QWidget* content) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(padding, padding, padding, padding);
    content->setFixedWidth(pageWidth);
    pageLayout->addWidget(content);
    pages_.push_back(content);
    page->hide();
    pageLayout_->addWidget(page);
}

void SettingsWindow::addTabButton(const QString& label, const char* symbolName) {
    const int index = int(buttons_.size());
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("tab%1").arg(index));
    button->setText(label);
    button->setIcon(symbolIcon(symbolName, palette().color(QPalette::WindowText), symbolSize));
    button->setIconSize(QSize(symbolSize, symbolSize));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(label);
    setAccessibleButtonRole(button, QAccessible::PageTab);
    button->setMinimumWidth(72);
    connect(button, &QToolButton::clicked, this, [this, index] { selectTab(index); });
    buttons_.push_back(button);
    labels_.push_back(label);
}

void SettingsWindow::selectTab(int index) {
    if (index < 0 || index >= int(pages_.size())) return;
    current_ = index;
    for (size_t page = 0; page < pages_.size(); ++page) {
        buttons_[page]->setChecked(int(page) == index);
        pages_[page]->parentWidget()->setVisible(int(page) == index);
    }
    setWindowTitle(labels_[size_t(index)]);
    layout()->activate();
}

SettingsWindow* openSettings(const SettingsActions& actions, std::optional<int> tab, SettingsTabFactory storageTab) {
    auto& window = openWindow();
    if (window) {
        if (tab) window->selectTab(*tab);
    } else {
        window = new SettingsWindow(actions, std::move(storageTab), sharedDefaults(), standardDefaults(),
                                    QCoreApplication::applicationFilePath().toStdString());
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Escape and the close button both end in `finished`: the window and its tabs go.
        QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
        if (tab) window->selectTab(*tab);
        window->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    // show() leaves a minimised window minimised: it comes back in its last size and place.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    raiseAboveOthers(*window);
    return window;
}

SettingsWindow* settingsWindow() { return openWindow(); }

}  // namespace tovik

#include "moc_SettingsWindow.cpp"
