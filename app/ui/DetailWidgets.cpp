#include "app/ui/DetailWidgets.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace tovik {

QLabel* plainLabel(QWidget* parent, double pointDelta, bool secondary) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (pointDelta != 0) {
        QFont f = label->font();
        f.setPointSizeF(std::max(6.0, f.pointSizeF() + pointDelta));
        label->setFont(f);
    }
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QProgressBar* progressBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setMaximumWidth(320);
    bar->setTextVisible(false);
    bar->setRange(0, 1000);
    return bar;
}

void setFraction(QProgressBar* bar, const std::optional<double>& fraction) {
    if (fraction) {
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::clamp(*fraction, 0.0, 1.0) * 1000));
    } else {
        bar->setRange(0, 0);
    }
}

}  // namespace tovik
