#include "app/ui/Scrubber.h"

#include "app/drawing/CassetteState.h"
#include "app/drawing/Palette.h"
#include "app/strings/StringTable.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tovik {

namespace {

// The scrubber for assistive technology: one adjustable slider from 0 to the duration whose value
// is the position, read out as the time and the marker count. Setting a value, increasing and
// decreasing all ask the player to seek, as the keyboard does.
class ScrubberAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ScrubberAccessible(Scrubber* scrubber) : QAccessibleWidget(scrubber, QAccessible::Slider) {}

    Scrubber* scrubber() const { return static_cast<Scrubber*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Value) return scrubber()->accessibleValue();
        return QAccessibleWidget::text(which);
    }

    QVariant currentValue() const override { return scrubber()->position(); }
    void setCurrentValue(const QVariant& value) override { scrubber()->onSeek(value.toDouble()); }
    QVariant maximumValue() const override { return std::max(0.0, scrubber()->duration()); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return Scrubber::step; }

    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString& name) override {
        if (name == increaseAction()) {
            scrubber()->onSeek(scrubber()->position() + Scrubber::step);
        } else if (name == decreaseAction()) {
            scrubber()->onSeek(scrubber()->position() - Scrubber::step);
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
};

QAccessibleInterface* scrubberAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(Scrubber::staticMetaObject.className()) && object && object->isWidgetType())
        return new ScrubberAccessible(static_cast<Scrubber*>(object));
    return nullptr;
}

}  // namespace

Scrubber::Scrubber(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(scrubberAccessible);
        return true;
    }();
    (void)installed;
    setFixedHeight(20);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QString::fromStdString(localizedText("window.position", "Positie")));
}

void Scrubber::setPosition(double seconds) {
    if (position_ == seconds) return;
    position_ = seconds;
    updateAccessibleValue();
    update();
}

void Scrubber::setDuration(double seconds) {
    if (duration_ == seconds) return;
    duration_ = seconds;
    update();
}

void Scrubber::setMarkers(std::vector<double> times) {
    if (markers_ == times) return;
    markers_ = std::move(times);
    updateAccessibleValue();
    update();
}

double Scrubber::xOf(double seconds, double duration, double width) {
    if (!(duration > 0)) return 0;
    double ratio = seconds / duration;
    if (std::isnan(ratio)) ratio = 0;
    return width * std::clamp(ratio, 0.0, 1.0);
}

QString Scrubber::accessibleValue() const {
    std::string text = formatElapsedTime(duration_, position_);
    if (!markers_.empty()) {
        text += ", " + localizedCount("window.markers", "%@ markeringen", int64_t(markers_.size()));
    }
    return QString::fromStdString(text);
}

void Scrubber::updateAccessibleValue() {
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(this, position_);
    QAccessible::updateAccessibility(&event);
}

void Scrubber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double mid = height() / 2.0;
    const QColor accent = recordRed().resolved(palette());
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(0, mid - 2, w, 4), 2, 2);
    const double value = dragging_.value_or(position_);
    const double x = xOf(value, duration_, w);
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(0, mid - 2, x, 4), 2, 2);
    painter.setBrush(markerFlagRed());
    for (double t : markers_) {
        const double fx = xOf(t, duration_, w) - 1;
        painter.drawRect(QRectF(fx, mid - 10, 1.5, 8));
        QPainterPath flag;
        flag.moveTo(fx + 1.5, mid - 10);
        flag.lineTo(fx + 7, mid - 8);
        flag.lineTo(fx + 1.5, mid - 6);
        painter.drawPath(flag);
    }
    painter.setBrush(accent);
    const QRectF knob(std::clamp(x - 6, -6.0, w - 6), mid - 6, 12, 12);
    painter.drawEllipse(knob);
    if (hasFocus()) {
        // Where the keyboard is: a ring in the palette's highlight colour around the knob.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawEllipse(knob.adjusted(-3, -3, 3, 3));
    }
}

void Scrubber::dragTo(double x) {
    if (duration_ > 0 && width() > 0) {
        dragging_ = duration_ * std::clamp(x / width(), 0.0, 1.0);
        update();
    }
}

void Scrubber::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragTo(event->position().x());
}

void Scrubber::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    dragTo(event->position().x());
}

void Scrubber::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (dragging_) {
        const double time = *dragging_;
        dragging_.reset();
        update();
        onSeek(time);
    }
}

void Scrubber::keyPressEvent(QKeyEvent* event) {
    // The adjustable element's increment and decrement: ±15 s, the player clamps.
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up) {
        onSeek(position_ + step);
    } else if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down) {
        onSeek(position_ - step);
    } else {
        QWidget::keyPressEvent(event);
    }
}

}  // namespace tovik

#include "moc_Scrubber.cpp"
