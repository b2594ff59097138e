#include "app/ui/AboutWindow.h"

#include "app/files/LibraryUtilities.h"
#include "app/models/DirectConfig.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/updates/BuildInfo.h"
#include "speech/recognition/SayoResult.h"
#include "speech/speakers/Hulo.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace tovik {
namespace {

// The maker's web site.
const char* const makerSite = "https://harloven.com";

// Text sizes relative to the body text, as the desktop sets it.
enum class TextStyle { title, body, callout, caption, caption2 };

QFont fontFor(const QWidget* widget, TextStyle style) {
    QFont font = widget->font();
    const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    switch (style) {
    case TextStyle::title: font.setPointSizeF(body * 22 / 13); font.setBold(true); break;
    case TextStyle::body: break;
    case TextStyle::callout: font.setPointSizeF(body * 12 / 13); break;
    case TextStyle::caption: font.setPointSizeF(body * 10.5 / 13); break;
    case TextStyle::caption2: font.setPointSizeF(body * 10 / 13); break;
    }
    return font;
}

// Secondary text: the text colour, faded; links in it take the same colour when asked.
void makeSecondary(QLabel* label, bool links = false) {
    QPalette palette = label->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.62f);
    palette.setColor(QPalette::WindowText, colour);
    if (links) palette.setColor(QPalette::Link, colour);
    label->setPalette(palette);
}

QLabel* text(const QString& content, const QWidget* owner, TextStyle style, bool secondary = false) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fontFor(owner, style));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary) makeSecondary(label);
    return label;
}

QLabel* link(const QString& title, const std::string& address, const QWidget* owner, TextStyle style) {
    auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(qs(address).toHtmlEscaped(), title.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    label->setFont(fontFor(owner, style));
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

QHBoxLayout* row(std::initializer_list<QWidget*> items) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(4);
    layout->addStretch();
    for (QWidget* item : items) layout->addWidget(item, 0, Qt::AlignVCenter);
    layout->addStretch();
    return layout;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

struct Credit {
    QString title, model, upstream;
};

QWidget* creditColumn(const Credit& credit, const QWidget* owner) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* title = text(credit.title.toUpper(), owner, TextStyle::caption2, true);
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    title->setFont(font);
    layout->addWidget(title);
    layout->addSpacing(2);
    auto* model = text(credit.model, owner, TextStyle::callout);
    QFont medium = model->font();
    medium.setWeight(QFont::Medium);
    model->setFont(medium);
    layout->addWidget(model);
    layout->addSpacing(4);
    layout->addWidget(text(qs(localizedText("about.basedOn", "Gebaseerd op")), owner, TextStyle::caption, true));
    layout->addWidget(text(credit.upstream, owner, TextStyle::caption, true));
    layout->addWidget(text("CC BY 4.0", owner, TextStyle::caption, true));
    layout->addStretch();
    return column;
}

}  // namespace

std::string aboutVersionText(const std::optional<std::string>& version, const std::optional<std::string>& build) {
    return localizedText("about.version", "Versie %1$@ (%2$@)", {version.value_or("?"), build.value_or("?")});
}

std::string aboutVersionText() { return aboutVersionText(applicationVersion(), applicationBuildNumber()); }

AboutView::AboutView(QWidget* parent) : QWidget(parent) {
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 8, 28, 22);
    column->setSpacing(0);

    auto* icon = new QLabel;
    // The application's icon as the desktop's theme has it, sharp at the screen's density.
    icon->setPixmap(QGuiApplication::windowIcon().pixmap(QSize(96, 96), devicePixelRatioF()));
    icon->setFixedSize(96, 96);
    icon->setScaledContents(true);
    icon->setAccessibleName(qs(localizedText("about.name", "Tovik")));
    column->addWidget(icon, 0, Qt::AlignHCenter);

    column->addSpacing(6);
    column->addWidget(text(qs(localizedText("about.name", "Tovik")), this, TextStyle::title));

    column->addSpacing(2);
    const std::string site = std::string("https://") + TOVIK_WEB_ADDRESS +
                             SitePath::path("/", std::nullopt, preferredLanguageCode());
    auto* version = text(qs(aboutVersionText()), this, TextStyle::callout, true);
    version->setWordWrap(false);
    auto* dot = text(QStringLiteral("·"), this, TextStyle::callout, true);
    column->addLayout(row({version, dot, link(TOVIK_WEB_ADDRESS, site, this, TextStyle::callout)}));

    column->addSpacing(14);
    column->addWidget(text(qs(localizedText("about.intro", "Neemt gesprekken op en transcribeert ze op je computer.")),
                           this, TextStyle::callout));
    column->addSpacing(6);
    column->addWidget(text(qs(localizedText("privacy.online", "Audio en tekst verlaten je computer nooit.")), this,
                           TextStyle::callout, true));

    column->addSpacing(16);
    column->addWidget(divider());
    column->addSpacing(16);

    auto* credits = new QHBoxLayout;
    credits->setSpacing(24);
    credits->addWidget(creditColumn({qs(localizedText("about.speech", "Spraakherkenning")),
                                     QStringLiteral("Sayo ") + sayoModelVersion, "NVIDIA Parakeet TDT 0.6B v3"},
                                    this),
                       1, Qt::AlignTop);
    credits->addWidget(creditColumn({qs(localizedText("about.speaker", "Sprekerherkenning")),
                                     QStringLiteral("Hulo ") + huloModelVersion, "pyannote community-1"},
                                    this),
                       1, Qt::AlignTop);
    column->addLayout(credits);

    column->addSpacing(12);
    auto* powered = link("Powered by Corvent Labs", DirectConfig::hubRoot() + "/corvent-labs", this, TextStyle::caption);
    makeSecondary(powered, true);
    auto* engine = text(QStringLiteral("· corvent-core ") + speechSDKVersion, this, TextStyle::caption, true);
    engine->setWordWrap(false);
    column->addLayout(row({powered, engine}));

    column->addSpacing(16);
    column->addWidget(divider());
    column->addSpacing(16);

    auto* madeBy = text(qs(localizedText("about.madeBy", "Gemaakt door Harloven")), this, TextStyle::body);
    QFont semibold = madeBy->font();
    semibold.setWeight(QFont::DemiBold);
    madeBy->setFont(semibold);
    column->addWidget(madeBy);
    column->addSpacing(4);
    column->addWidget(link(QString(makerSite).mid(8), makerSite, this, TextStyle::callout), 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(text(qs(localizedText("about.notice", "© Harloven. Alle rechten voorbehouden.")), this,
                           TextStyle::caption2, true));
}

QDialog* showAboutWindow() {
    static QPointer<QDialog> aboutWindow;
    if (!aboutWindow) {
        auto* window = new QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                Qt::CustomizeWindowHint);
        window->setObjectName("about");
        window->setWindowTitle(QString());
        // The window shows no title; a screen reader still names it.
        window->setAccessibleName(qs(localizedText("menu.about", "Over Tovik")));
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AboutView);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
        window->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        aboutWindow = window;
    }
    aboutWindow->show();
    aboutWindow->raise();
    aboutWindow->activateWindow();
    return aboutWindow;
}

}  // namespace tovik

#include "moc_AboutWindow.cpp"
