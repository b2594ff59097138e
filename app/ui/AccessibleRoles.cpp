#include "app/ui/AccessibleRoles.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>
#include <QVariant>

namespace tovik {

namespace {

constexpr char roleProperty[] = "tovikAccessibleRole";
constexpr char hiddenProperty[] = "tovikAccessibleHidden";

QString withoutMnemonic(QString text) {
    for (qsizetype at = text.indexOf(QLatin1Char('&')); at >= 0 && at + 1 < text.size();
         at = text.indexOf(QLatin1Char('&'), at + 1))
        text.remove(at, 1);
    return text;
}

class ButtonAccessible : public QAccessibleWidget {
public:
    explicit ButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Role(button->property(roleProperty).toInt())) {
        addControllingSignal(QStringLiteral("toggled(bool)"));
    }
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QAccessible::Role role() const override { return QAccessible::Role(button()->property(roleProperty).toInt()); }

    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Name && button()->accessibleName().isEmpty()) return withoutMnemonic(button()->text());
        return QAccessibleWidget::text(which);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (role() == QAccessible::PageTab) {
            state.selectable = true;
            state.selected = button()->isChecked();
        } else {
            state.checkable = true;
            state.checked = button()->isChecked();
        }
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} << QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            button()->click();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
};

class LabelAccessible : public QAccessibleWidget {
public:
    explicit LabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
    bool hidden() const { return label()->property(hiddenProperty).toBool(); }

    QString text(QAccessible::Text which) const override {
        if (hidden()) return {};
        if (which == QAccessible::Name && label()->accessibleName().isEmpty()) return label()->text();
        return QAccessibleWidget::text(which);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (hidden()) state.invisible = true;
        return state;
    }
};

QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (object->property(roleProperty).isValid()) {
        if (auto* button = qobject_cast<QAbstractButton*>(object)) return new ButtonAccessible(button);
    }
    if (object->property(hiddenProperty).isValid()) {
        if (auto* label = qobject_cast<QLabel*>(object)) return new LabelAccessible(label);
    }
    return nullptr;
}

void installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    (void)installed;
}

// A widget's interface is made at its first event (with a screen reader listening, already while
// it is being set up) and then kept: one made before the property was set is dropped, so that the
// next look makes it anew through the factory.
void forgetInterface(QWidget* widget) {
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

void setAccessibleButtonRole(QAbstractButton* button, QAccessible::Role role) {
    installFactory();
    const bool first = !button->property(roleProperty).isValid();
    button->setProperty(roleProperty, int(role));
    if (first) forgetInterface(button);
}

void setHiddenFromAccessibility(QLabel* label, bool hidden) {
    installFactory();
    const QVariant before = label->property(hiddenProperty);
    label->setProperty(hiddenProperty, hidden);
    if (!before.isValid()) forgetInterface(label);
    if (before.isValid() && before.toBool() != hidden && QAccessible::isActive()) {
        QAccessible::State changed;
        changed.invisible = true;
        QAccessibleStateChangeEvent event(label, changed);
        QAccessible::updateAccessibility(&event);
        QAccessibleEvent named(label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    }
}

}  // namespace tovik
