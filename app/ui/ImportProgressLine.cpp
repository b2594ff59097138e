#include "app/ui/ImportProgressLine.h"

#include "app/presentation/Activity.h"
#include "app/presentation/StatusMenu.h"
#include "app/ui/DetailWidgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tovik {

ImportProgressLine::ImportProgressLine(const Activity& activity, QWidget* parent)
    : QWidget(parent), activity_(activity) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 0);
    layout->setSpacing(4);
    label_ = plainLabel(this, -1, true);
    bar_ = progressBar(this);
    bar_->setMaximumWidth(QWIDGETSIZE_MAX);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    connect(&activity, &Activity::changed, this, [this](Activity::Field field) {
        if (field == Activity::Field::importing || field == Activity::Field::importPercent) refresh();
    });
    refresh();
}

QString ImportProgressLine::text() const {
    return label_->text();
}

double ImportProgressLine::fraction() const {
    return bar_->value() / double(bar_->maximum());
}

void ImportProgressLine::refresh() {
    const auto& file = activity_.importing();
    setVisible(file.has_value());
    if (!file) return;
    const QString line = QString::fromStdString(importText(file->filename().string(), activity_.importPercent()));
    label_->setText(line);
    setFraction(bar_, activity_.importPercent() / 100.0);
    bar_->setAccessibleName(line);
}

}  // namespace tovik

#include "moc_ImportProgressLine.cpp"
