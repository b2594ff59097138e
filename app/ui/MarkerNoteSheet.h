// The note of one marker: a title with the marker's time, a field of at most 200 characters,
// "Annuleer" (Escape) and "Bewaar" (Return).
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QLineEdit;

namespace tovik {

class MarkerNoteSheet : public QDialog {
    Q_OBJECT
public:
    MarkerNoteSheet(double time, const std::optional<std::string>& note, std::function<void(const std::string&)> save,
                    QWidget* parent = nullptr);
    QLineEdit& field() { return *field_; }

private:
    QLineEdit* field_;
};

}  // namespace tovik
