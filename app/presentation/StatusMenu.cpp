#include "app/presentation/StatusMenu.h"

#include "app/files/RecordingNames.h"
#include "app/presentation/StatusClock.h"
#include "app/strings/StringTable.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tovik {
namespace {

StatusRow makeRow(StatusRowId id, std::string title, int indent = 0) {
    StatusRow result;
    result.id = id;
    result.title = std::move(title);
    result.indent = indent;
    return result;
}

StatusRow separator(StatusRowId id) {
    StatusRow result;
    result.id = id;
    result.separator = true;
    result.enabled = false;
    return result;
}

template <typename T>
void update(T& stored, const T& value, bool& changed) {
    if (!(stored == value)) {
        stored = value;
        changed = true;
    }
}

// The clock the refresh shows: a recording's only while it runs, a dictation's only while its
// capture exists.
StatusTitle menuStatusTitle(const StatusMenuInputs& in) {
    return statusTitle(in.recording ? in.recordingStarted : std::nullopt,
                       in.dictating ? in.dictationStart : std::nullopt, in.pasteHintUntil, in.now);
}

}  // namespace

std::string defaultHotKeyText(char key) {
    return std::string("Ctrl+Alt+Super+") + key;
}

StatusMenu::StatusMenu() {
    using Id = StatusRowId;
    rows_ = {
        makeRow(Id::record, localizedText("menu.record.start", "Start opname")),
        makeRow(Id::elapsed, "", 1),
        makeRow(Id::mark, localizedText("menu.mark", "Markeer dit moment"), 1),
        makeRow(Id::dictate, localizedText("menu.dictate.start", "Start dicteren")),
        makeRow(Id::models, "", 1),
        makeRow(Id::transcribeFile, localizedText("menu.transcribeFile", "Transcribeer bestand…")),
        makeRow(Id::transcription, "", 1),
        makeRow(Id::summaryStatus, "", 1),
        makeRow(Id::done, "", 1),
        separator(Id::separator1),
        makeRow(Id::current, ""),
        makeRow(Id::naming, localizedText("menu.nameSpeakers", "Benoem sprekers…"), 1),
        makeRow(Id::summarize, localizedText("menu.summarize", "Samenvatten"), 1),
        makeRow(Id::openPlayer, localizedText("menu.openInTovik", "Open in Tovik"), 1),
        makeRow(Id::share, localizedText("export.share", "Deel als webpagina…"), 1),
        makeRow(Id::choose, localizedText("menu.choose", "Recente opnames")),
        separator(Id::separator2),
        makeRow(Id::microphone, localizedText("menu.mic", "Microfoon")),
        makeRow(Id::output, localizedText("menu.output", "Geluidsuitvoer")),
        makeRow(Id::accessibility, localizedText("menu.dictate.enablePaste", "Zet automatisch plakken aan…")),
        makeRow(Id::hotKeyAdvice,
                localizedText("menu.hotKeys.advice", "Sneltoetsen werken niet in elk venster: zo wel…")),
        separator(Id::separator3),
        makeRow(Id::openWindow, localizedText("menu.openWindow", "Open Tovik")),
        makeRow(Id::settings, localizedText("menu.settings", "Instellingen…")),
        makeRow(Id::help, localizedText("menu.help", "Help")),
        makeRow(Id::about, localizedText("menu.about", "Over Tovik")),
        makeRow(Id::updates, directLocalizedText("menu.checkForUpdates", "Zoek naar updates…")),
        makeRow(Id::quit, localizedText("menu.quit", "Stop Tovik")),
    };
    edit(Id::elapsed).enabled = false;
    edit(Id::elapsed).visible = false;
    edit(Id::mark).visible = false;
    edit(Id::models).visible = false;
    edit(Id::transcription).enabled = false;
    edit(Id::summaryStatus).enabled = false;
    edit(Id::done).visible = false;
    edit(Id::hotKeyAdvice).visible = false;
    edit(Id::current).header = true;
    edit(Id::current).enabled = false;
    for (Id id : {Id::summarize, Id::choose, Id::microphone, Id::output}) {
        edit(id).submenu = true;
    }
    // No "Ctrl+O" beside "Open Tovik": in the window that combination transcribes a file, and the
    // tray's own rows take no keys.
    edit(Id::settings).keys = "Ctrl+,";
    edit(Id::quit).keys = "Ctrl+Q";
}

bool StatusMenu::refresh(const StatusMenuInputs& in) {
    using Id = StatusRowId;
    bool changed = false;
    const auto set = [&](Id id, auto member, auto value) { update(edit(id).*member, value, changed); };
    const auto title = [&](Id id, std::string value) { set(id, &StatusRow::title, std::move(value)); };
    const auto subtitle = [&](Id id, std::optional<std::string> value) { set(id, &StatusRow::subtitle, value); };
    const auto visible = [&](Id id, bool value) { set(id, &StatusRow::visible, value); };
    const auto enabled = [&](Id id, bool value) { set(id, &StatusRow::enabled, value); };
    const auto keys = [&](Id id, const std::string& value) { set(id, &StatusRow::keys, value); };

    title(Id::record, in.recording ? localizedText("menu.record.stop", "Stop opname")
                                   : localizedText("menu.record.start", "Start opname"));
    keys(Id::record, in.recordKeys);
    // The icon has no room for the clock beside it: the clock line shows it, a dictation's
    // rather than the recording's, and the paste hint while no clock runs.
    const StatusTitle clock = menuStatusTitle(in);
    visible(Id::elapsed, in.recording || !clock.text.empty());
    visible(Id::mark, in.recording);
    keys(Id::mark, in.markKeys);
    if (!clock.text.empty()) {
        title(Id::elapsed, clock.colour == ClockColour::clear ? std::string() : clock.text.substr(1));
    }
    // Where Ctrl+V reaches only X windows, the line says so, and what would bring the others.
    if (!clock.clock && !clock.text.empty() && in.pasteHintXOnly) {
        title(Id::elapsed, localizedText("menu.pasteHint.xOnly",
                                         "Ctrl+V plakt alleen in X-vensters; installeer wl-clipboard voor de andere"));
    }
    subtitle(Id::elapsed, in.recording && diskNearlyFull(in.recordingFreeBytes)
                              ? std::optional(localizedText("record.diskLow",
                                                            "Schijf bijna vol: de opname stopt vanzelf bij minder "
                                                            "dan 1 GB vrij."))
                              : std::nullopt);

    title(Id::dictate, in.dictating      ? localizedText("menu.dictate.stop", "Stop dicteren")
                       : in.dictationBusy ? localizedText("menu.dictate.busy", "Tekst herkennen…")
                                          : localizedText("menu.dictate.start", "Start dicteren"));
    enabled(Id::dictate, !in.dictationBusy);
    keys(Id::dictate, in.dictateKeys);

    visible(Id::models, in.modelsLine.has_value());
    if (in.modelsLine) {
        title(Id::models, *in.modelsLine);
    }
    enabled(Id::models, in.modelsRetry);

    // An import has the transcription's line while no transcription runs (the imported file's
    // own comes after it); beside a running one it shows under that one's status, unless the
    // first-load hint needs the place.
    const std::optional<std::string> importing = importLine(in);
    visible(Id::transcription, in.transcribing || importing.has_value());
    if (in.transcribing) {
        title(Id::transcription, in.transcriptionStatus);
        subtitle(Id::transcription, in.transcriptionHint ? in.transcriptionHint : importing);
    } else if (importing) {
        title(Id::transcription, *importing);
        subtitle(Id::transcription, std::nullopt);
    }
    visible(Id::summaryStatus, in.summarizing);
    title(Id::summaryStatus, in.summaryStatus);
    visible(Id::done, in.doneTitle.has_value());
    title(Id::done, in.doneTitle ? "\u2713 " + *in.doneTitle : std::string());

    title(Id::current, in.currentHeader);
    title(Id::naming, in.namingTitle.empty() ? localizedText("menu.nameSpeakers", "Benoem sprekers…")
                                             : in.namingTitle);
    // With no recording at all there are no speakers to name.
    enabled(Id::naming, in.hasCurrentRecording || in.hasCurrentTranscript);
    visible(Id::summarize, in.summariesAvailable);
    enabled(Id::openPlayer, in.hasCurrentTranscript);
    enabled(Id::share, in.hasCurrentTranscript);

    subtitle(Id::microphone, in.microphoneName);
    subtitle(Id::output, in.outputName);
    visible(Id::accessibility, !in.pasteAllowed);
    title(Id::accessibility, in.pasteAccessRequested
                                 ? localizedText("menu.dictate.pasteRestart", "Herstart Tovik voor automatisch plakken")
                                 : localizedText("menu.dictate.enablePaste", "Zet automatisch plakken aan…"));
    visible(Id::hotKeyAdvice, in.hotKeyAdvice);
    subtitle(Id::help, in.helpSubtitle ? std::optional(localizedText("menu.help.subtitle", "I need somebody"))
                                       : std::nullopt);

    title(Id::updates, directLocalizedText("menu.checkForUpdates", "Zoek naar updates…") +
                           (in.updatePending ? " \u25CF" : ""));

    update(tooltip_, statusTooltip(in), changed);
    return changed;
}

nlohmann::json StatusMenu::snapshot() const {
    nlohmann::json rows = nlohmann::json::array();
    for (const StatusRow& entry : rows_) {
        if (entry.separator) {
            rows.push_back({{"separator", true}});
            continue;
        }
        rows.push_back({{"title", entry.title},
                        {"subtitle", entry.subtitle ? nlohmann::json(*entry.subtitle) : nlohmann::json(nullptr)},
                        {"keys", entry.keys},
                        {"visible", entry.visible},
                        {"enabled", entry.enabled},
                        {"checked", entry.checked}});
    }
    return rows;
}

std::string elapsedText(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

bool diskNearlyFull(std::optional<int64_t> freeBytes) {
    return freeBytes && *freeBytes >= 1'000'000'000 && *freeBytes < 2'000'000'000;
}

std::string statusTooltip(const StatusMenuInputs& in) {
    std::string lines;
    const auto add = [&](const std::string& line) {
        if (!lines.empty()) {
            lines += '\n';
        }
        lines += line;
    };
    const StatusTitle title = menuStatusTitle(in);
    if (in.dictating && in.dictationStart) {
        add(localizedText("a11y.listening", "Tovik luistert") + " ·" + title.text);
    } else if (!title.clock && !title.text.empty()) {
        add("Tovik" + title.text);
    }
    if (in.recording) {
        const int64_t seconds =
            in.recordingStarted
                ? std::chrono::duration_cast<std::chrono::seconds>(in.now - *in.recordingStarted).count()
                : 0;
        add(localizedText("a11y.recording", "Tovik neemt op") + " · " + elapsedText(seconds));
    }
    if (in.transcribing) {
        add(in.transcriptionStatus);
        if (in.transcriptionHint) {
            add(*in.transcriptionHint);
        }
    }
    if (const auto importing = importLine(in)) {
        add(*importing);
    }
    if (in.summarizing) {
        add(in.summaryStatus);
    }
    return lines.empty() ? "Tovik" : lines;
}

std::optional<std::string> importLine(const StatusMenuInputs& in) {
    if (!in.importing) return std::nullopt;
    return importText(*in.importing, in.importPercent);
}

std::string importText(const std::string& name, int64_t percent) {
    return localizedText("status.importing", "Importeren van %1$@… %2$@%%", {name, std::to_string(percent)});
}

std::string currentHeaderTitle(const std::string& name, Date date, bool isLatest, const std::string& locale) {
    const auto shortDate = [&] { return formatDateSkeleton(date, "dMMMjmm", locale, {}); };
    std::string label = name;
    if (name.starts_with(defaultRecordingTitle(date, locale)) ||
        name.starts_with(defaultRecordingTitle(date, interfaceLocale()))) {
        label = shortDate();
    }
    return isLatest ? localizedText("menu.current.latest", "Laatste opname · %@", {label})
                    : localizedText("menu.current", "Opname · %@", {label});
}

}  // namespace tovik
