#include "app/ui/SoundSettings.h"

#include "app/capture/AudioDevices.h"
#include "app/capture/PulseConnection.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/SettingsBlocks.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QVBoxLayout>

namespace tovik {
namespace {

QComboBox* picker() {
    auto* box = new QComboBox;
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setMaximumWidth(300);
    return box;
}

// Fills the picker without announcing it: what it shows then is the device in use, no choice.
void fill(QComboBox* box, const std::vector<AudioDeviceEntry>& devices, const std::string& current) {
    const QSignalBlocker quiet(box);
    box->clear();
    for (const auto& device : devices) {
        box->addItem(qs(device.name), qs(device.uid));
    }
    box->setCurrentIndex(current.empty() ? -1 : box->findData(qs(current)));
}

}  // namespace

SoundSettings::SoundSettings(decltype(SettingsActions::chooseMicrophone) chooseMicrophone,
                             decltype(SettingsActions::chooseOutput) chooseOutput, QWidget* parent)
    : QWidget(parent), chooseMicrophone_(std::move(chooseMicrophone)), chooseOutput_(std::move(chooseOutput)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_ = new SettingsCard(std::nullopt, this);
    mic_ = picker();
    mic_->setObjectName("microphone");
    output_ = picker();
    output_->setObjectName("output");
    card_->addRow(new SettingsRow(qs(localizedText("menu.mic", "Microfoon")), std::nullopt, mic_));
    card_->addRow(new SettingsRow(qs(localizedText("menu.output", "Geluidsuitvoer")), std::nullopt, output_));
    layout->addWidget(card_);
    layout->addStretch();
    connect(mic_, &QComboBox::currentIndexChanged, this, &SoundSettings::microphoneChosen);
    connect(output_, &QComboBox::currentIndexChanged, this, &SoundSettings::outputChosen);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) reloadDevices();
    });
    showFooter();
}

void SoundSettings::showEvent(QShowEvent* event) {
    reloadDevices();
    QWidget::showEvent(event);
}

void SoundSettings::reloadDevices() {
    const auto microphone = preferredMicrophoneEntry();
    fill(mic_, inputDevices(), microphone ? microphone->uid : std::string());
    const auto server = snapshotOfServer();
    fill(output_, outputDevices(), server ? server->defaultSink : std::string());
}

void SoundSettings::microphoneChosen(int index) {
    const std::string uid = mic_->itemData(index).toString().toStdString();
    if (uid.empty()) return;
    const auto inUse = preferredMicrophoneEntry();
    if (inUse && inUse->uid == uid) return;
    chooseMicrophone_(uid);
    error_.reset();
    showFooter();
}

void SoundSettings::outputChosen(int index) {
    const std::string uid = output_->itemData(index).toString().toStdString();
    if (uid.empty()) return;
    const auto server = snapshotOfServer();
    if (server && server->defaultSink == uid) return;
    error_ = chooseOutput_(uid);
    showFooter();
    // A refused output: the picker goes back to the one really in use.
    if (error_) reloadDevices();
}

void SoundSettings::showFooter() {
    card_->setFooter(error_ ? qs(*error_) : qs(localizedText("menu.mic.note", "Geldt voor alle apps, ook om te bellen")),
                     error_.has_value());
}

}  // namespace tovik

#include "moc_SoundSettings.cpp"
