#include "app/ui/DetailHeader.h"

#include "app/library/Recording.h"
#include "app/strings/LocaleFormat.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/DetailWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovik {

namespace {

class TitleLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onDoubleClick = [] {};

protected:
    void mouseDoubleClickEvent(QMouseEvent*) override { onDoubleClick(); }
};

}  // namespace

DetailHeader::DetailHeader(QWidget* parent) : QWidget(parent) {
    auto* headerRow = new QHBoxLayout(this);
    headerRow->setContentsMargins(24, 0, 12, 0);
    // Spaced as the view's column is.
    headerRow->setSpacing(14);
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* title = new TitleLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignHCenter);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setToolTip(qs(localizedText("window.rename.doubleClick", "Dubbelklik om de naam en kleur te wijzigen")));
    title->onDoubleClick = [this] { onTitleDoubleClick(); };
    title_ = title;
    date_ = plainLabel(this, -1.5, true);
    date_->setAlignment(Qt::AlignHCenter);
    header->addWidget(title_);
    header->addWidget(date_);
    shareButton_ = new QToolButton(this);
    shareButton_->setText(qs(localizedText("window.share", "Deel")));
    shareButton_->setIcon(QIcon::fromTheme(QStringLiteral("document-send"), style()->standardIcon(QStyle::SP_ArrowUp)));
    shareButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    shareButton_->setPopupMode(QToolButton::InstantPopup);
    shareButton_->setAutoRaise(true);
    moreButton_ = new QToolButton(this);
    moreButton_->setText(qs(localizedText("window.more", "Meer")));
    moreButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    moreButton_->setPopupMode(QToolButton::InstantPopup);
    moreButton_->setAutoRaise(true);
    shareMenu_ = new QMenu(this);
    moreMenu_ = new QMenu(this);
    shareButton_->setMenu(shareMenu_);
    moreButton_->setMenu(moreMenu_);
    headerRow->addSpacing(shareButton_->sizeHint().width() + moreButton_->sizeHint().width());
    headerRow->addLayout(header, 1);
    headerRow->addWidget(shareButton_, 0, Qt::AlignTop);
    headerRow->addWidget(moreButton_, 0, Qt::AlignTop);
}

void DetailHeader::setRecording(const Recording& recording) {
    title_->setText(qs(recording.title()));
    date_->setText(qs(LocaleFormat::date(recording.date, "EEEEdMMMyjmm", preferredLocale())));
}

}  // namespace tovik

#include "moc_DetailHeader.cpp"
