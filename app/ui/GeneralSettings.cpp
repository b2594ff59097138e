#include "app/ui/GeneralSettings.h"

#include "app/preferences/AppLanguage.h"
#include "app/preferences/LoginItem.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/SettingsBlocks.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tovik {
std::optional<std::string> languageOverride(const Preferences& standard) {
    const auto languages = standard.stringArrayValue(PreferenceKey::appleLanguages);
    if (!languages || languages->empty()) return std::nullopt;
    const std::string& first = languages->front();
    for (const std::string& code : interfaceLanguages()) {
        if (first == code || first.rfind(code + "-", 0) == 0) return code;
    }
    return std::nullopt;
}

void applyLanguage(const std::optional<std::string>& code, Preferences& shared, Preferences& standard) {
    if (code) {
        shared.setString(PreferenceKey::appLanguage, *code);
    } else {
        shared.remove(PreferenceKey::appLanguage);
    }
    // The edition's own list follows at once, as it does at every launch.
    applyAppLanguage(shared, standard);
}

QString languageDisplayName(const std::string& code) {
    const icu::Locale language(code.c_str());
    icu::UnicodeString name;
    language.getDisplayLanguage(language, name);
    // ICU answers the code itself when it knows no name.
    if (name.isEmpty() || name == icu::UnicodeString::fromUTF8(code)) return qs(code);
    std::string text;
    name.toUTF8String(text);
    const QString result = qs(text);
    return QLocale(qs(code)).toUpper(result.left(1)) + result.mid(1);
}

GeneralSettings::GeneralSettings(std::function<void()> restart, Preferences& shared, Preferences& standard,
                                 std::filesystem::path program, QWidget* parent)
    : QWidget(parent), restart_(std::move(restart)), shared_(shared), standard_(standard),
      program_(std::move(program)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    startCard_ = new SettingsCard(qs(localizedText("settings.login", "Starten")), this);
    auto* atLaunch = new RowToggle;
    atLaunch->setObjectName("windowAtLaunch");
    atLaunch->setChecked(shared_.boolValue(PreferenceKey::showWindowAtLaunch).value_or(true));
    connect(atLaunch, &RowToggle::toggled, this, [this](bool on) { shared_.setBool(PreferenceKey::showWindowAtLaunch, on); });
    startCard_->addRow(new SettingsRow(
        qs(localizedText("settings.window.atLaunch", "Toon het Tovik-venster bij het starten")),
        qs(localizedText("settings.window.atLaunch.hint", "Uit: alleen het cassette-icoon in het systeemvak.")),
        atLaunch));
    login_ = new RowToggle;
    login_->setObjectName("loginItem");
    // The toggle shows what the autostart folder holds after a change, not what was clicked.
    connect(login_, &RowToggle::clicked, this, [this](bool on) { setLoginItemEnabled(on); });
    startCard_->addRow(
        new SettingsRow(qs(localizedText("settings.login.toggle", "Open Tovik bij inloggen")), std::nullopt, login_));
    layout->addWidget(startCard_);

    languageCard_ = new SettingsCard(qs(localizedText("settings.language", "Taal")), this);
    language_ = new QComboBox;
    language_->setObjectName("language");
    language_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    language_->addItem(qs(localizedText("settings.language.system", "Zoals het systeem")), QString());
    language_->insertSeparator(1);
    for (const std::string& code : interfaceLanguages()) {
        language_->addItem(languageDisplayName(code), qs(code));
    }
    chosenLanguage_ = languageOverride(standard_).value_or("");
    language_->setCurrentIndex(std::max(0, language_->findData(qs(chosenLanguage_))));
    connect(language_, &QComboBox::currentIndexChanged, this, &GeneralSettings::languageChosen);
    languageCard_->addRow(new SettingsRow(qs(localizedText("settings.language", "Taal")), std::nullopt, language_));
    auto* restartNow = new QPushButton(qs(localizedText("settings.language.restartNow", "Herstart Tovik")));
    restartNow->setObjectName("restartNow");
    connect(restartNow, &QPushButton::clicked, this, [this] { restart_(); });
    restartRow_ = new SettingsRow(QString(), std::nullopt, restartNow);
    restartRow_->hide();
    languageCard_->addRow(restartRow_);
    languageCard_->setFooter(qs(localizedText("settings.language.hint", "Menu's, vensters, transcripten en Help.")));
    layout->addWidget(languageCard_);
    layout->addStretch();

    refreshLoginItemState();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refreshLoginItemState();
    });
}

void GeneralSettings::refreshLoginItemState() {
    const QSignalBlocker quiet(login_);
    login_->setChecked(isLoginItem());
}

void GeneralSettings::setLoginItemEnabled(bool on) {
    try {
        setLoginItem(on, program_);
        startCard_->setFooter(std::nullopt);
    } catch (const std::system_error& error) {
        startCard_->setFooter(qs(localizedText("settings.login.failed", "Openen bij inloggen lukte niet") + ": " +
                                 error.code().message()),
                              true);
    }
    refreshLoginItemState();
}

void GeneralSettings::languageChosen(int index) {
    const std::string code = language_->itemData(index).toString().toStdString();
    if (code == chosenLanguage_ && !languageChanged_) return;
    chosenLanguage_ = code;
    applyLanguage(code.empty() ? std::nullopt : std::optional<std::string>(code), shared_, standard_);
    languageChanged_ = true;
    languageCard_->setFooter(
        qs(localizedText("settings.language.restart", "De nieuwe taal geldt na een herstart van Tovik.")));
    restartRow_->show();
}

}  // namespace tovik

#include "moc_GeneralSettings.cpp"
