// The program's command line, read as Qt's command-line parser reads it ("--action record" and
// "--action=record" alike): the hot-key action a desktop's own shortcut hands over, the process a
// restart waits for, and the usage and the version, which are answered before anything starts or
// reaches the running instance.
#pragma once

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

namespace tovik {

struct CommandLine {
    enum class Kind {
        run,      // start, or hand over to the running instance
        help,     // print the usage and end
        version,  // print the version and end
        error,    // print the error and the usage on stderr and end with status 2
        // An option this program does not know: one of the toolkit's own ("-platform", "-session")
        // before the application took those out, else an error.
        unknownOption,
    };
    Kind kind = Kind::run;
    std::optional<std::string> action;     // "record", "dictate" or "mark"
    std::optional<int64_t> restartAfter;   // the old instance of a restart
    std::string error;                     // for error and unknownOption, without the program's name
};

// `arguments` with the program's name first.
CommandLine readCommandLine(const QStringList& arguments);

// "Usage: tovik [options]" with every option and every action; the version line.
std::string usageText();
std::string versionText();

// Prints what `line` answers where it belongs and gives the exit status; none for a line that
// runs the program. `final`: the toolkit's options are out, so an unknown option is an error.
std::optional<int> answerCommandLine(const CommandLine& line, bool final);

}  // namespace tovik
