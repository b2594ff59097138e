#include "app/ui/SearchField.h"

#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"

#include <QAction>
#include <QIcon>

// The resources of a static library are registered by hand, outside any namespace.
static void registerUiResources() { Q_INIT_RESOURCE(UiResources); }

namespace tovik {

SearchField::SearchField(const QString& prompt, QWidget* parent) : QLineEdit(parent) {
    registerUiResources();
    setPlaceholderText(prompt);
    setAccessibleName(prompt);
    setClearButtonEnabled(true);
    // The buttons inside the field are named after what they do, for a screen reader.
    if (auto* clear = findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(qs(localizedText("window.search.clear", "Wis zoektekst")));
    QAction* magnifier = addAction(QIcon(QStringLiteral(":/tovik/ui/magnifier.svg")), QLineEdit::LeadingPosition);
    magnifier->setText(qs(localizedText("window.search.icon", "Zoeken")));
    QFont larger = font();
    larger.setPointSizeF(larger.pointSizeF() * 1.15);
    setFont(larger);
    setMinimumHeight(sizeHint().height() + 4);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!updatingFromModel_) Q_EMIT searchTextChanged(text);
    });
}

void SearchField::setSearchText(const QString& text) {
    if (this->text() == text) return;
    updatingFromModel_ = true;
    setText(text);
    updatingFromModel_ = false;
}

}  // namespace tovik

#include "moc_SearchField.cpp"
