// The pieces every settings tab is made of: a card (a rounded box of rows with an optional title
// above and footer below), a row (label and note on the leading side, a control on the trailing
// side) and the switch that most rows carry.
#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QWidget>

#include <map>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace tovik {

// The switch of a settings row: a small toggle tinted with the application's tint when on.
class RowToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SettingsRow : public QWidget {
    Q_OBJECT
public:
    // The control is given the label as its accessible name when it has none.
    SettingsRow(const QString& label, const std::optional<QString>& note, QWidget* control, QWidget* parent = nullptr);
    void setNote(const std::optional<QString>& note);
    QLabel* noteLabel() const { return note_; }

private:
    QLabel* note_;
};

class SettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCard(const std::optional<QString>& title = std::nullopt, QWidget* parent = nullptr);
    // Adds a row to the box, with a divider after the previous one that shows only while the row does.
    void addRow(QWidget* row);
    // The footer below the box: none hides it; red shows it in the record red.
    void setFooter(const std::optional<QString>& footer, bool red = false);
    QLabel* footerLabel() const { return footer_; }
    bool footerIsRed() const { return red_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* box_;
    QVBoxLayout* rows_;
    QLabel* footer_;
    std::map<QObject*, QWidget*> dividers_;
    bool red_ = false;
};

// Text faded to the secondary style of the palette it is in.
void makeSecondary(QWidget* widget);
// The caption font of a widget: smaller than its body text.
QFont captionFont(const QWidget* widget);
// One of the application's symbols ("mic", "gearshape", ...) drawn in one colour, sharp at single
// and double density.
QIcon symbolIcon(const char* name, const QColor& colour, int size);

}  // namespace tovik
