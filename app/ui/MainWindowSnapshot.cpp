#include "app/ui/MainWindowSnapshot.h"

#include "app/ui/LibraryList.h"
#include "app/ui/MainWindow.h"
#include "app/ui/RecordScreen.h"
#include "app/ui/SearchField.h"
#include "app/ui/AccessSettings.h"
#include "app/ui/WelcomeView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <nlohmann/json.hpp>

namespace tovik {

namespace {

// Where a person would click, in the screen's pixels (xdotool's coordinates).
nlohmann::json at(const QWidget* widget, QPoint local) {
    if (!widget || !widget->isVisible()) return nullptr;
    const QPoint point = widget->mapToGlobal(local) * widget->devicePixelRatioF();
    return {point.x(), point.y()};
}
nlohmann::json at(const QWidget* widget) { return widget ? at(widget, widget->rect().center()) : nullptr; }

nlohmann::json rect(const QRect& r) { return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}}; }

nlohmann::json box(const QMessageBox* dialog) {
    if (!dialog || !dialog->isVisible()) return nullptr;
    nlohmann::json buttons = nlohmann::json::array();
    for (const QAbstractButton* button : dialog->buttons()) buttons.push_back(button->text().toStdString());
    return {{"text", dialog->text().toStdString()},
            {"informativeText", dialog->informativeText().toStdString()},
            {"buttons", buttons},
            {"checkBox", dialog->checkBox() ? nlohmann::json(dialog->checkBox()->text().toStdString()) : nullptr},
            {"checkBoxAt", at(dialog->checkBox())},
            {"active", dialog->isActiveWindow()}};
}

const char* stateName(Permissions::State state) {
    switch (state) {
    case Permissions::State::allowed: return "allowed";
    case Permissions::State::denied: return "denied";
    case Permissions::State::notAsked: return "notAsked";
    case Permissions::State::unknown: return "unknown";
    }
    return "";
}

// The controls of the page that Tab can reach, by name, each with where to click it.
nlohmann::json focusChain(const QWidget* page) {
    nlohmann::json controls = nlohmann::json::object();
    for (const QWidget* widget : page->findChildren<QWidget*>()) {
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
            !widget->objectName().isEmpty())
            controls[widget->objectName().toStdString()] = at(widget);
    }
    return controls;
}

}  // namespace

nlohmann::json mainWindowSnapshot() {
    MainWindow* window = MainWindow::window();
    if (!window) return nullptr;
    LibraryList& list = window->list();
    nlohmann::json rows = nlohmann::json::array();
    const QRect viewport = list.viewport()->rect();
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        const QModelIndex index = list.model()->index(row, 0);
        // A row cut off at the list's edge is clicked in its part that shows.
        const QRect shows = list.visualRect(index) & viewport;
        if (shows.isEmpty()) continue;
        const int kind = index.data(LibraryListModel::KindRole).toInt();
        nlohmann::json shown = {{"text", index.data().toString().toStdString()},
                                {"heading", kind == LibraryListModel::heading},
                                {"at", at(list.viewport(), shows.center())}};
        if (kind == LibraryListModel::recordingNow)
            shown["recordingNow"] = index.data(LibraryListModel::ElapsedRole).toString().toStdString();
        rows.push_back(shown);
    }
    const auto& selection = window->selection();
    nlohmann::json welcome = nullptr;
    if (WelcomeView* page = window->welcome()) {
        welcome = {{"step", page->step()},
                   {"title", page->title().toStdString()},
                   {"next", page->nextButton().text().toStdString()},
                   {"keycaps", page->recordKeycaps().join(' ').toStdString()},
                   {"loginOn", page->loginToggle().isChecked()},
                   {"loginAt", at(&page->loginToggle())},
                   {"loginError", page->loginErrorText().toStdString()},
                   {"polls", page->pollsAnswered()},
                   {"microphone", stateName(page->microphone())},
                   {"microphoneNote", page->microphoneNote().toStdString()},
                   {"systemAudio", stateName(page->systemAudioControl().state())},
                   {"systemChecking", page->systemAudioControl().checking()},
                   {"systemButton", page->systemAudioControl().shownButton()
                                        ? nlohmann::json(page->systemAudioControl().shownButton()->objectName().toStdString())
                                        : nlohmann::json(nullptr)},
                   {"soundSettingsMissing", page->soundSettingsMissing().isVisible()},
                   {"syncReason", page->syncReason().toStdString()},
                   {"controls", focusChain(page)}};
    }
    RecordScreen* recorder = window->recordScreen();
    return {
        {"visible", window->isVisible()},
        {"active", window->isActiveWindow()},
        {"frame", rect(window->frameGeometry())},
        {"size", {window->width(), window->height()}},
        {"minimum", {window->minimumWidth(), window->minimumHeight()}},
        {"available", window->screen() ? rect(window->screen()->availableGeometry()) : nlohmann::json(nullptr)},
        {"page", window->shownPage().toStdString()},
        {"detailFits", window->recordingViewFits()},
        {"placeholder", window->placeholderTitle().toStdString()},
        {"selection", selection.folder() ? nlohmann::json(selection.folder()->string()) : nlohmann::json(nullptr)},
        {"showsRecorder", selection.showsRecorder()},
        {"search", window->searchField().text().toStdString()},
        {"searchAt", at(&window->searchField())},
        {"recordButtonAt", at(&window->recordButton())},
        {"focus", QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : ""},
        {"focusName", QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : ""},
        {"rows", rows},
        {"overlay", list.overlayText().toStdString()},
        {"dialog", box(list.dialog())},
        {"closeNotice", box(window->closeNotice())},
        {"recordButton", window->recordButton().isRecording() ? "recording" : "idle"},
        {"recorder",
         {{"clock", recorder->clockText().toStdString()},
          {"markAt", at(&recorder->markButton())},
          {"markers", recorder->markersShown() ? nlohmann::json(recorder->markersText().toStdString()) : nullptr}}},
        {"welcome", welcome},
    };
}

}  // namespace tovik
