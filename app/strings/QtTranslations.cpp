#include "app/strings/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace tovik {

bool installQtTranslations(const std::string& languageCode) {
    // Kept for the run: the application holds only a pointer to an installed translator.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    // Dutch is no exception: Qt's texts have a Dutch translation as well; English needs none.
    if (languageCode == "en") return true;
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QString::fromStdString(languageCode)), QStringLiteral("qtbase"),
                          QStringLiteral("_"), folder))
        return false;
    installed = translator.release();
    return QCoreApplication::installTranslator(installed);
}

}  // namespace tovik
