#include "app/ui/SearchField.h"

#include <QIcon>

// The resources of a static library are registered by hand, outside any namespace.
static void registerUiResources() { Q_INIT_RESOURCE(UiResources); }

namespace tovik {

SearchField::SearchField(const QString& prompt, QWidget* parent) : QLineEdit(parent) {
    registerUiResources();
    setPlaceholderText(prompt);
    setClearButtonEnabled(true);
    addAction(QIcon(QStringLiteral(":/tovik/ui/magnifier.svg")), QLineEdit::LeadingPosition);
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
