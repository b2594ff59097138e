#include "app/shell/CommandLine.h"

#include "app/shell/HotKeyBindings.h"
#include "app/shell/RestartWait.h"
#include "app/updates/BuildInfo.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstdio>

namespace tovik {
namespace {

// The program's own options; the toolkit's (-platform, -session, -style…) the application takes
// out of the arguments before the second reading.
struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help and ends.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Shows the version and ends.")};
    QCommandLineOption action{
        QStringLiteral("action"),
        QStringLiteral("Hands a shortcut's action to the running Tovik (starting Tovik when none runs), for a "
                       "desktop whose own shortcuts run a command: \"record\" starts or stops a recording, "
                       "\"dictate\" starts or ends a dictation, \"mark\" marks this moment of the recording."),
        QStringLiteral("record|dictate|mark")};
    // What a restart passes to the new instance; not for people.
    QCommandLineOption restartAfter{QStringLiteral("restart-after"), QStringLiteral("The process to wait for."),
                                    QStringLiteral("pid")};

    void addTo(QCommandLineParser& parser) {
        restartAfter.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.setApplicationDescription(
            QStringLiteral("Records conversations (the microphone and the computer's sound), transcribes\n"
                           "them on this computer, summarises transcripts with a local language model and\n"
                           "dictates into other applications. Without options it starts Tovik, or brings\n"
                           "the window of the Tovik that runs already forward."));
        parser.addOptions({help, version, action, restartAfter});
    }
};

}  // namespace

CommandLine readCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    Options options;
    options.addTo(parser);
    CommandLine line;
    if (!parser.parse(arguments)) {
        line.kind = parser.unknownOptionNames().isEmpty() ? CommandLine::Kind::error : CommandLine::Kind::unknownOption;
        line.error = parser.errorText().toStdString();
        return line;
    }
    // Asked for, help and the version win over everything else on the line.
    if (parser.isSet(options.help)) {
        line.kind = CommandLine::Kind::help;
        return line;
    }
    if (parser.isSet(options.version)) {
        line.kind = CommandLine::Kind::version;
        return line;
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        line.kind = CommandLine::Kind::error;
        line.error = "unexpected argument " + extra.front().toStdString() + ".";
        return line;
    }
    if (parser.isSet(options.action)) {
        line.action = parser.value(options.action).toStdString();
        if (!isHotKeyAction(*line.action)) {
            line.kind = CommandLine::Kind::error;
            line.error = "unknown action " + *line.action + " (record, dictate or mark).";
            return line;
        }
    }
    if (parser.isSet(options.restartAfter)) {
        line.restartAfter = restartAfterArgument({"--restart-after", parser.value(options.restartAfter).toStdString()});
    }
    return line;
}

std::string usageText() {
    QCommandLineParser parser;
    Options options;
    options.addTo(parser);
    // The parser names the program by the path it was started from, or by a placeholder before the
    // application exists: the usage names the command a person types.
    const QString text = parser.helpText();
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    return (QStringLiteral("Usage: tovik [options]") + text.mid(end < 0 ? text.size() : end)).toStdString();
}

std::string versionText() {
    return "Tovik " + applicationVersion().value_or("?") + " (" + applicationBuildNumber().value_or("?") + ")\n";
}

std::optional<int> answerCommandLine(const CommandLine& line, bool final) {
    switch (line.kind) {
    case CommandLine::Kind::run: return std::nullopt;
    case CommandLine::Kind::help: std::fputs(usageText().c_str(), stdout); return 0;
    case CommandLine::Kind::version: std::fputs(versionText().c_str(), stdout); return 0;
    case CommandLine::Kind::unknownOption:
        if (!final) return std::nullopt;
        [[fallthrough]];
    case CommandLine::Kind::error:
        std::fprintf(stderr, "tovik: %s\n\n%s", line.error.c_str(), usageText().c_str());
        return 2;
    }
    return std::nullopt;
}

}  // namespace tovik
