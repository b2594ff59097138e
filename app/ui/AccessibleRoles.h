// What assistive technology hears of widgets whose Qt class says something else: a checkable
// button that is a settings page's tab or one of several choices, and a text that is kept in its
// place but not seen (and so must not be read out either).
#pragma once

#include <QAccessible>

class QAbstractButton;
class QLabel;

namespace tovik {

// The button is announced with `role` (QAccessible::PageTab or RadioButton), by its text or its
// accessible name, checked (a tab: selected) while it is checked; pressing it clicks it.
void setAccessibleButtonRole(QAbstractButton* button, QAccessible::Role role);

// While hidden the label is invisible to assistive technology and has no name.
void setHiddenFromAccessibility(QLabel* label, bool hidden);

}  // namespace tovik
