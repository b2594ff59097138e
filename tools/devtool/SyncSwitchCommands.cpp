// Switching sync from the shell, with the application's own logic and the user's preferences
// ($XDG_CONFIG_HOME/Tovik): `sync on|off --answer BUTTON` answers each question with the button
// of that text (or index), prints the questions asked and what the moves or copies did.
#include "app/preferences/PreferenceKeys.h"
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

#include "app/files/RecordingsFolder.h"
#include "app/library/StorageSwitching.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/summaries/SummaryTemplates.h"

#include <QEventLoop>

namespace fs = std::filesystem;

namespace tovik::devtool {
namespace {

int answerIndex(const std::vector<std::string>& buttons, const std::vector<std::string>& answers, size_t asked) {
    if (answers.empty()) return buttons.empty() ? -1 : 0;
    const std::string& answer = answers[std::min(asked, answers.size() - 1)];
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == answer) return static_cast<int>(i);
    if (!answer.empty() && answer.find_first_not_of("0123456789") == std::string::npos) return std::stoi(answer);
    // A text no button carries closes the question without an answer.
    return -1;
}

nlohmann::ordered_json syncSwitch(const Arguments& given) {
    Arguments args = given;
    std::vector<std::string> answers;
    while (const auto answer = takeOption(args, "--answer")) answers.push_back(*answer);
    const std::string& state = positional(args, 0, "on|off");
    if (state != "on" && state != "off") throw UsageError("the state is on or off");
    application();
    // The questions in the application's language.
    applyAppLanguage();
    setLanguage(storedLanguageChoice(standardDefaults()));

    Preferences& shared = sharedDefaults();
    restoreOutputFolderAccess(shared);
    SyncFolder sync(shared, stagingFolder());
    QEventLoop loop;
    QObject::connect(&sync, &SyncFolder::ready, &loop, &QEventLoop::quit);
    sync.prepareContainer();
    if (!sync.containerChecked()) loop.exec();

    nlohmann::ordered_json questions = nlohmann::ordered_json::array();
    StorageSwitching::Hooks hooks;
    hooks.ask = [&](const StorageQuestion& question) {
        const int answer = answerIndex(question.buttons, answers, questions.size());
        questions.push_back({{"title", question.title}, {"text", question.text}, {"buttons", question.buttons},
                             {"answer", answer}});
        return answer;
    };
    hooks.libraryMoved = [] {};
    hooks.templatesFolder = [](const std::optional<fs::path>& documents) { return Summaries::templatesFolder(documents); };
    hooks.copyTemplates = Summaries::copyTemplates;
    nlohmann::ordered_json published = nlohmann::ordered_json::array();
    bool publishDone = false;
    hooks.followMoves = [&](const std::vector<StagedMove>& moves, const std::vector<PendingPublish>&) {
        for (const StagedMove& move : moves) published.push_back({{"from", move.from.string()}, {"to", move.to.string()}});
        publishDone = true;
    };
    StorageSwitching switching(shared, sync, std::move(hooks));
    nlohmann::ordered_json report = nullptr;
    QObject::connect(&switching, &StorageSwitching::syncOnFinished, &loop, [&](const SyncOnReport& done) {
        report = {{"alreadyThere", done.alreadyThere}, {"kept", done.kept}, {"failed", done.failed}};
    });
    QObject::connect(&switching, &StorageSwitching::syncOffFinished, &loop, [&](const SyncOffReport& done) {
        report = {{"copied", done.copied}, {"alreadyHere", done.alreadyHere}, {"failed", done.failed}, {"diskFull", done.diskFull}};
    });
    const bool before = PreferenceKey::syncChosen(shared);
    const bool shows = switching.setSync(state == "on");
    const bool switched = before != PreferenceKey::syncChosen(shared);
    // The publishing and the moves or copies run after the switch has answered.
    while (switched && (!publishDone || switching.running() > 0)) loop.processEvents(QEventLoop::WaitForMoreEvents);

    nlohmann::ordered_json out;
    out["syncOn"] = shows;
    out["libraryRoot"] = switching.libraryRoot().string();
    out["questions"] = questions;
    out["published"] = published;
    out["report"] = report;
    return out;
}

Registration syncCommand{"sync", "on|off [--answer BUTTON]...", syncSwitch};

}  // namespace
}  // namespace tovik::devtool
