#include "app/ui/SettingsBlocks.h"

#include "app/drawing/Palette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

static void registerSymbolResources() { Q_INIT_RESOURCE(UiResources); }

namespace tovik {
namespace {

QColor faded(const QPalette& palette, double alpha) {
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(alpha);
    return colour;
}

// The card's box: a rounded rectangle faintly filled with the text colour, so it reads on a light
// and a dark window alike.
class CardBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(faded(palette(), isDarkPalette(palette()) ? 0.08 : 0.05));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), faded(palette(), 0.14));
    }
};

}  // namespace

void makeSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, faded(palette, 0.62));
    widget->setPalette(palette);
}

QIcon symbolIcon(const char* name, const QColor& colour, int size) {
    registerSymbolResources();
    const QIcon source(QStringLiteral(":/tovik/ui/settings-symbols/%1.svg").arg(QLatin1String(name)));
    QIcon icon;
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap = source.pixmap(QSize(size, size), scale);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QFont captionFont(const QWidget* widget) {
    QFont font = widget->font();
    const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    font.setPointSizeF(body * 0.88);
    return font;
}

RowToggle::RowToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize RowToggle::sizeHint() const {
    const int height = qMax(18, fontMetrics().height());
    return {height * 9 / 5 + 4, height + 4};
}

void RowToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qreal radius = track.height() / 2;
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius + 1, radius + 1);
    }
    const bool dark = isDarkPalette(palette());
    QColor fill = isChecked() ? selectionNavy().resolved(dark) : faded(palette(), 0.22);
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(QColor(255, 255, 255));
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

SettingsRow::SettingsRow(const QString& label, const std::optional<QString>& note, QWidget* control, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(label, this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    texts->addWidget(title);
    note_ = new QLabel(this);
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    note_->setFont(captionFont(this));
    makeSecondary(note_);
    texts->addWidget(note_);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    if (control) {
        control->setParent(this);
        // The row's label labels its control for assistive technology. A button or a text that
        // shows its own words (a shortcut's combination, "Automatisch") keeps them as its name
        // and takes the label as its description; a toggle, a choice or a field is named by it.
        title->setBuddy(control);
        const auto* button = qobject_cast<QPushButton*>(control);
        const auto* shown = qobject_cast<QLabel*>(control);
        if (button || shown) {
            if (control->accessibleDescription().isEmpty() && !label.isEmpty()) control->setAccessibleDescription(label);
        } else if (control->accessibleName().isEmpty()) {
            control->setAccessibleName(label);
        }
        layout->addWidget(control, 0, Qt::AlignVCenter);
    }
    setNote(note);
}

void SettingsRow::setNote(const std::optional<QString>& note) {
    note_->setText(note.value_or(QString()));
    note_->setVisible(note.has_value());
}

SettingsCard::SettingsCard(const std::optional<QString>& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (title) {
        auto* heading = new QLabel(*title, this);
        heading->setTextFormat(Qt::PlainText);
        QFont font = captionFont(this);
        font.setWeight(QFont::DemiBold);
        heading->setFont(font);
        makeSecondary(heading);
        layout->addWidget(heading);
    }
    box_ = new CardBox(this);
    rows_ = new QVBoxLayout(box_);
    rows_->setContentsMargins(14, 0, 14, 0);
    rows_->setSpacing(0);
    layout->addWidget(box_);
    footer_ = new QLabel(this);
    footer_->setTextFormat(Qt::PlainText);
    footer_->setWordWrap(true);
    footer_->setFont(captionFont(this));
    footer_->hide();
    layout->addWidget(footer_);
}

void SettingsCard::addRow(QWidget* row) {
    if (rows_->count() > 0) {
        auto* divider = new Divider(box_);
        rows_->addWidget(divider);
        dividers_[row] = divider;
        row->installEventFilter(this);
    }
    // Explicitly hidden before it was added: it stays hidden, and so does its divider.
    const bool hidden = row->testAttribute(Qt::WA_WState_ExplicitShowHide) && row->isHidden();
    row->setParent(box_);
    rows_->addWidget(row);
    if (hidden) row->hide();
    if (auto found = dividers_.find(row); found != dividers_.end()) found->second->setVisible(!hidden);
}

bool SettingsCard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
        if (auto found = dividers_.find(watched); found != dividers_.end()) {
            found->second->setVisible(event->type() == QEvent::ShowToParent);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsCard::setFooter(const std::optional<QString>& footer, bool red) {
    red_ = red && footer.has_value();
    footer_->setText(footer.value_or(QString()));
    footer_->setVisible(footer.has_value());
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, red_ ? recordRed().resolved(palette) : faded(palette, 0.62));
    footer_->setPalette(palette);
}

}  // namespace tovik

#include "moc_SettingsBlocks.cpp"
