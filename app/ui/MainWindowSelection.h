// What the main window shows, shared by the window, the library list and the application: the
// selected recording's folder, whether its speaker-naming sheet should open, the tab its view
// should show, and whether the detail column shows the recorder. The program makes one for the
// run; every setter announces a change only when the value differs. Main thread only.
#pragma once

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>

namespace tovik {

class MainWindowSelection : public QObject {
    Q_OBJECT
public:
    enum class Field { folder, nameSpeakers, tab, showsRecorder };
    Q_ENUM(Field)

    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    bool nameSpeakers() const { return nameSpeakers_; }
    const std::optional<std::string>& tab() const { return tab_; }
    bool showsRecorder() const { return showsRecorder_; }

    void setFolder(std::optional<std::filesystem::path> value) { assign(folder_, value, Field::folder); }
    void setNameSpeakers(bool value) { assign(nameSpeakers_, value, Field::nameSpeakers); }
    void setTab(std::optional<std::string> value) { assign(tab_, value, Field::tab); }
    void setShowsRecorder(bool value) { assign(showsRecorder_, value, Field::showsRecorder); }

    // A recording moved from `from` to `to`: a selection of `from` (compared standardised)
    // follows it to `to` exactly as given; any other selection, or none, stays.
    void selectFolder(const std::filesystem::path& from, const std::filesystem::path& to);

signals:
    void changed(tovik::MainWindowSelection::Field field);

private:
    template <typename T>
    void assign(T& stored, const T& value, Field field) {
        if (stored == value) return;
        stored = value;
        Q_EMIT changed(field);
    }

    std::optional<std::filesystem::path> folder_;
    bool nameSpeakers_ = false;
    std::optional<std::string> tab_;
    bool showsRecorder_ = false;
};

}  // namespace tovik
