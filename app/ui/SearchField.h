// The search field above the library list: a line edit that hands its text to the model on
// every keystroke, and takes the model's text back only when it differs, so that typing (and
// the cursor) is never disturbed by the echo of its own change.
#pragma once

#include <QLineEdit>

namespace tovik {

class SearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(const QString& prompt, QWidget* parent = nullptr);

    // The model's text; the field changes only when it shows something else.
    void setSearchText(const QString& text);

signals:
    // The user changed the text: each keystroke, a paste, the clear button.
    void searchTextChanged(const QString& text);

private:
    bool updatingFromModel_ = false;
};

}  // namespace tovik
