// The tray menu as rows of text and state, apart from the QMenu that shows them: what the
// application's state makes of each line (titles, subtitles, visibility, enabled and check
// states), the tooltip, the elapsed clock and the current-recording header. Pure functions of
// their inputs, so the once-a-second refresh costs no file or server access.
#pragma once

#include "app/files/RecordingDates.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tovik {

// The lines of the tray menu, top to bottom.
enum class StatusRowId {
    record, elapsed, mark, dictate, models, transcribeFile, transcription, summaryStatus, done, separator1,
    current, naming, summarize, openPlayer, share, choose, separator2, microphone, output, accessibility,
    hotKeyAdvice, separator3, openWindow, settings, help, about, updates, quit
};

struct StatusRow {
    StatusRowId id = StatusRowId::record;
    std::string title;
    // Shown as a disabled line one level deeper, right below the row.
    std::optional<std::string> subtitle;
    // What the row shows after a tab: the keys of its hot key or of its shortcut.
    std::string keys;
    int indent = 0;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    bool header = false;
    bool submenu = false;
};

// What the refresh reads of the application; everything was measured before, none of it is
// looked up here.
struct StatusMenuInputs {
    using Clock = std::chrono::system_clock;
    bool recording = false;
    std::optional<Clock::time_point> recordingStarted;
    Clock::time_point now{};
    std::optional<int64_t> recordingFreeBytes;
    bool transcribing = false;
    std::string transcriptionStatus;
    std::optional<std::string> transcriptionHint;
    // The name of the chosen file whose import runs, and the whole percent of it copied.
    std::optional<std::string> importing;
    int importPercent = 0;
    bool summarizing = false;
    std::string summaryStatus;
    bool dictating = false;
    bool dictationBusy = false;
    // When the running dictation began to listen, and until when a failed paste shows its hint.
    std::optional<Clock::time_point> dictationStart;
    std::optional<Clock::time_point> pasteHintUntil;
    // The hint's text reached the X clipboard only (a Wayland session without wl-copy).
    bool pasteHintXOnly = false;
    std::optional<std::string> modelsLine;
    bool modelsRetry = false;
    std::optional<std::string> doneTitle;
    std::string currentHeader;
    bool hasCurrentTranscript = false;
    bool hasCurrentRecording = false;  // a recording the menus act on, with or without transcript
    std::string namingTitle;
    bool summariesAvailable = false;
    std::optional<std::string> microphoneName;
    std::optional<std::string> outputName;
    bool pasteAllowed = false;
    bool pasteAccessRequested = false;
    // The hot keys reach X windows only (a Wayland session without the desktop's portal): the
    // line that leads to the settings' advice shows.
    bool hotKeyAdvice = false;
    bool helpSubtitle = true;
    bool updatePending = false;  // a newer version found on a scheduled check
    std::string recordKeys, dictateKeys, markKeys;
};

class StatusMenu {
public:
    // The rows as the menu is built, before the first refresh.
    StatusMenu();

    // Brings every row up to date; answers whether anything shown changed.
    bool refresh(const StatusMenuInputs& inputs);

    const std::vector<StatusRow>& rows() const { return rows_; }
    const StatusRow& row(StatusRowId id) const { return rows_[size_t(id)]; }
    const std::string& tooltip() const { return tooltip_; }

    // Rows as the test state shows them: title, subtitle, visible, enabled, checked.
    nlohmann::json snapshot() const;

private:
    StatusRow& edit(StatusRowId id) { return rows_[size_t(id)]; }

    std::vector<StatusRow> rows_;
    std::string tooltip_ = "Tovik";
};

// "Importeren van <name>… <percent>%" while a chosen file comes into the library; none otherwise.
std::optional<std::string> importLine(const StatusMenuInputs& inputs);
// The same line for the file named and the whole percent of it copied, as the windows show it too.
std::string importText(const std::string& name, int64_t percent);

// "%02d:%02d" below an hour, "%d:%02d:%02d" from then on; negative counts as 0.
std::string elapsedText(int64_t seconds);

// Whether the elapsed line warns of a nearly full disk: between 1 and 2 GB free.
bool diskNearlyFull(std::optional<int64_t> freeBytes);

// The tooltip's lines joined with line feeds, "Tovik" when there are none. A dictation's clock
// comes first, or "Tovik Ctrl+V" while the paste hint shows.
std::string statusTooltip(const StatusMenuInputs& inputs);

// "Laatste opname · <label>" or "Opname · <label>": the label is the short date while the name
// still begins with the default title of its date (in the menu's locale or in the one of
// recording titles), else the name.
std::string currentHeaderTitle(const std::string& name, Date date, bool isLatest, const std::string& locale);

// The display text of a hot key's default combination, as the tray shows it.
std::string defaultHotKeyText(char key);

}  // namespace tovik
