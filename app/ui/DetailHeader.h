// The recording view's header: the title, which a double click opens for renaming, the date, and
// the share and "Meer" buttons with their menus at its trailing edge (the host may move them to a
// toolbar).
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QToolButton;

namespace tovik {

struct Recording;

class DetailHeader : public QWidget {
    Q_OBJECT
public:
    explicit DetailHeader(QWidget* parent = nullptr);

    void setRecording(const Recording& recording);
    std::function<void()> onTitleDoubleClick = [] {};

    QLabel& titleLabel() { return *title_; }
    QToolButton& shareButton() { return *shareButton_; }
    QToolButton& moreButton() { return *moreButton_; }
    QMenu& shareMenu() { return *shareMenu_; }
    QMenu& moreMenu() { return *moreMenu_; }

private:
    QLabel* title_;
    QLabel* date_;
    QToolButton* shareButton_;
    QToolButton* moreButton_;
    QMenu* shareMenu_;
    QMenu* moreMenu_;
};

}  // namespace tovik
