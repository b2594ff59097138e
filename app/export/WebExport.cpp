/*
 * Builds the audio page as HTML text and hands it to a sink in order: the head, the audio as a
 * data address, then tabs, panels, footer and script. Summaries go from Markdown through line and
 * inline conversion, while the transcript goes from merged turns to blocks with their markers
 * between them. The markup and the script share a contract: tab buttons name panel ids, links
 * carry data-t, and turns carry data-start and data-end in seconds. Text from a recording is
 * escaped before tags are put around it, so escaping has to stay the first step of a conversion.
 */
#include "app/export/WebExport.h"

#include "app/export/ExportText.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/TranscriptDocuments.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <limits>

namespace tovik::WebExport {
namespace {

// The prefix that metaLineText takes off the first item of the meta line; its length is counted in
// bytes, so the comparison and the cut both work on UTF-8.
constexpr const char* cassetteAndSpace = "\xF0\x9F\x93\xBC ";
// Stands before the time in a marker's link.
constexpr const char* flag = "\xF0\x9F\x9A\xA9";

// The colours --c0 to --c5 pair with the classes c0 to c5 that transcriptSectionHTML hands out
// modulo six, so a change of their number has to be made in both places. The dark scheme redefines
// the same names. The 74px left margin of a marker is the turn's 10px padding plus its 52px time
// column plus the 12px gap, which lines markers up with the spoken text. The class "now" is set by
// the script.
const char* const styleSheet =
    ":root{--bg:#fbfaf7;--fg:#1d1b18;--muted:#6b665e;--line:#e4e0d8;--card:#fff;--accent:#c4462b;--hl:#fff1d6;"
    "--c0:#c4462b;--c1:#2f6f9f;--c2:#3c8a4a;--c3:#8a5bb0;--c4:#b07a1c;--c5:#2a8a8a}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#1b1a18;--fg:#ece8e1;--muted:#a39d93;--line:#34312d;"
    "--card:#24221f;--accent:#ef7a5c;--hl:#3a3222;--c0:#ef7a5c;--c1:#7db4e0;--c2:#86c98f;--c3:#c4a0e6;"
    "--c4:#e0b45c;--c5:#6fcfcf}}\n"
    "*{box-sizing:border-box}\n"
    "body{margin:0;background:var(--bg);color:var(--fg);font:16px/1.55 -apple-system,BlinkMacSystemFont,"
    "\"Helvetica Neue\",sans-serif}\n"
    "header{position:sticky;top:0;z-index:2;background:var(--bg);border-bottom:1px solid var(--line);"
    "padding:16px 16px 0}\n"
    ".wrap,main{max-width:760px;margin-left:auto;margin-right:auto}\n"
    ".logo{width:28px;height:28px;border-radius:7px}\n"
    "h1{font-size:20px;margin:0;line-height:1.3}\n"
    ".muted{color:var(--muted);margin:2px 0 0;font-size:14px}\n"
    ".brand{display:flex;gap:8px;align-items:center;font-weight:700;color:var(--accent);margin-bottom:8px}\n"
    "footer{border-top:1px solid var(--line);padding:22px 16px 48px;color:var(--muted);font-size:14px}\n"
    "footer .wrap{display:flex;gap:14px;align-items:flex-start}\n"
    "footer .logo{width:40px;height:40px;border-radius:9px;flex:none}\n"
    "footer p{margin:0}\n"
    "footer strong{display:block;color:var(--fg);font-size:15px;margin-bottom:2px}\n"
    "footer a{color:var(--accent);font-weight:600;text-decoration:none}\n"
    "footer a:hover{text-decoration:underline}\n"
    "audio{display:block;width:100%;margin:14px auto 4px}\n"
    "nav{display:flex;gap:4px;overflow-x:auto;margin-top:10px}\n"
    "nav button{font:inherit;font-size:14px;border:0;background:none;color:var(--muted);padding:8px 12px;"
    "border-bottom:2px solid transparent;cursor:pointer;white-space:nowrap}\n"
    "nav button[aria-selected=true]{color:var(--fg);border-bottom-color:var(--accent);font-weight:600}\n"
    "main{padding:8px 16px 64px;box-sizing:content-box}\n"
    ".summary h2,.summary h3,.summary h4{margin:26px 0 6px;font-size:17px}\n"
    ".summary h3,.summary h4{font-size:16px}\n"
    ".summary ul,.summary ol{padding-left:22px;margin:6px 0}\n"
    ".summary li{margin:3px 0}\n"
    ".summary p{margin:6px 0}\n"
    "a.t{color:var(--accent);text-decoration:none;font-variant-numeric:tabular-nums;cursor:pointer}\n"
    "a.t:hover{text-decoration:underline}\n"
    ".turn{display:grid;grid-template-columns:52px 1fr;column-gap:12px;padding:10px 10px;border-radius:10px;"
    "cursor:pointer}\n"
    ".turn:hover{background:var(--card)}\n"
    ".turn.now{background:var(--hl)}\n"
    ".turn a.t{grid-row:span 2;font-size:13px;padding-top:2px}\n"
    ".who{font-weight:600;font-size:14px}\n"
    ".marker{margin:0 10px 8px 74px;font-size:14px}\n"
    ".turn p{margin:2px 0 0}\n"
    ".c0 .who{color:var(--c0)}\n.c1 .who{color:var(--c1)}\n.c2 .who{color:var(--c2)}\n"
    ".c3 .who{color:var(--c3)}\n.c4 .who{color:var(--c4)}\n.c5 .who{color:var(--c5)}\n"
    "@media (max-width:520px){.turn{grid-template-columns:1fr}.turn a.t{grid-row:auto}.marker{margin-left:10px}}\n";

// The page's only script: tabs, playing from a time, and following playback.
const char* const script =
    "(function(){\n"
    "var audio=document.getElementById(\"audio\");\n"
    "var buttons=document.querySelectorAll(\"nav button\");\n"
    "buttons.forEach(function(button){button.addEventListener(\"click\",function(){\n"
    "buttons.forEach(function(other){other.removeAttribute(\"aria-selected\");});\n"
    "button.setAttribute(\"aria-selected\",\"true\");\n"
    "document.querySelectorAll(\"[role=tabpanel]\").forEach(function(panel){"
    "panel.hidden=panel.id!==button.getAttribute(\"data-tab\");});\n"
    "});});\n"
    "function playFrom(seconds){\n"
    "if(!audio)return;\n"
    "audio.currentTime=seconds;\n"
    // A refused start (no sound device, a file the browser cannot play) is not the page's error.
    "var started=audio.play();\n"
    "if(started&&started.catch)started.catch(function(){});\n"
    "}\n"
    "document.addEventListener(\"click\",function(event){\n"
    "var target=event.target instanceof Element?event.target:event.target.parentElement;\n"
    "if(!target)return;\n"
    "var link=target.closest(\"a.t\");\n"
    "if(link){event.preventDefault();playFrom(Number(link.getAttribute(\"data-t\")));return;}\n"
    "var turn=target.closest(\".turn\");\n"
    "if(turn&&String(window.getSelection())===\"\")playFrom(Number(turn.getAttribute(\"data-start\")));\n"
    "});\n"
    "if(!audio)return;\n"
    "var turns=Array.prototype.slice.call(document.querySelectorAll(\".turn\"));\n"
    "var current=null;\n"
    "audio.addEventListener(\"timeupdate\",function(){\n"
    "var t=audio.currentTime,next=null;\n"
    "for(var i=0;i<turns.length;i++){\n"
    "var start=Number(turns[i].getAttribute(\"data-start\")),end=Number(turns[i].getAttribute(\"data-end\"));\n"
    "if(start<=t&&t<end){next=turns[i];break;}\n"
    "}\n"
    "if(next===current)return;\n"
    "if(current)current.classList.remove(\"now\");\n"
    "current=next;\n"
    "if(!current)return;\n"
    "current.classList.add(\"now\");\n"
    "var transcript=document.getElementById(\"transcript\");\n"
    "if(!transcript||transcript.hidden)return;\n"
    "var box=current.getBoundingClientRect();\n"
    "if(box.top<160||box.bottom>window.innerHeight)current.scrollIntoView({block:\"center\",behavior:\"smooth\"});\n"
    "});\n"
    "})();\n";

// With Unicode properties an accented letter counts as \w, which the emphasis patterns need to
// tell the inside of a word from its edge. It also lets \d match digits outside ASCII;
// timestampSeconds refuses those later.
QRegularExpression unicodeExpression(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// Cuts the locale at its first separator: "nl_NL.UTF-8" gives "nl", and a locale without a
// separator is kept whole. An empty locale, or one that begins with a separator, falls back to
// "nl", so the lang attribute is not left empty.
std::string languageCode(const std::string& locale) {
    const size_t end = locale.find_first_of("_-@.");
    std::string code = locale.substr(0, end);
    return code.empty() ? "nl" : code;
}

// Uses the first item of the meta line and drops the others. Without items the result is empty and
// the page shows an empty line under its title.
std::string metaLineText(const Transcript& transcript, const std::string& locale) {
    const auto items = metaLine(transcript, locale);
    if (items.empty()) return {};
    const std::string& first = items.front();
    // rfind with position 0 can match at the very start only, so it serves as a "starts with" test
    // without searching the rest.
    if (first.rfind(cassetteAndSpace, 0) == 0) return first.substr(std::string(cassetteAndSpace).size());
    return first;
}

// Splits on each line separator by itself, so n separators give n + 1 lines, empty ones included.
// The text is walked as UTF-16 because U+0085, U+2028 and U+2029 are one unit there but several
// bytes in UTF-8.
std::vector<std::string> splitLines(const std::string& text) {
    const QString all = QString::fromStdString(text);
    std::vector<std::string> lines;
    QString line;
    for (QChar c : all) {
        const char16_t u = c.unicode();
        if (u == '\n' || u == '\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029) {
            lines.push_back(line.toStdString());
            line.clear();
        } else {
            line += c;
        }
    }
    // What follows the last separator is a line too, even when empty; without this a text that
    // does not end in a line break would lose its last line.
    lines.push_back(line.toStdString());
    return lines;
}

// Gives the name that ties a summary's button to its panel: tabBarHTML writes it as data-tab and
// writeAudioPage as the panel's id, and the script compares the two.
std::string tabIdentifier(size_t index) { return "s" + std::to_string(index); }

}  // namespace

std::string safeAudioMIMEType(std::string_view mimeType) {
    // The pattern is case-sensitive and wants at least one character after the slash, so
    // "audio/MP4" and a bare "audio/" both end as the fallback type.
    static const QRegularExpression allowed(QStringLiteral("^audio/[a-z0-9.+-]+$"));
    if (allowed.match(QString::fromUtf8(mimeType.data(), static_cast<qsizetype>(mimeType.size()))).hasMatch()) {
        return std::string(mimeType);
    }
    return "application/octet-stream";
}

// Splits at the colons, then folds the parts from left to right in base 60: "1:02:03" goes 1, then
// 1 * 60 + 2 = 62, then 62 * 60 + 3 = 3723. The result is empty when there are not two or three
// parts or when a part is not a whole number.
std::optional<int64_t> timestampSeconds(std::string_view text) {
    std::vector<int64_t> parts;
    size_t start = 0;
    // The comparison includes the end of the text so that a part after a last colon is visited as
    // well; start then moves past the end and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        // Empty parts are skipped instead of refused, so "1::23" reads as 1 and 23 and gives 83.
        if (!part.empty()) {
            // Twelve characters keep the sum below in range: 999999999999 hours times 3600 is
            // about 3.6e15, far under the limit of int64_t.
            if (part.size() > 12) return std::nullopt;
            int64_t value = 0;
            const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
            // The second test refuses a number followed by other characters, such as "12a", which
            // from_chars would accept up to the letter.
            if (result.ec != std::errc() || result.ptr != part.data() + part.size()) return std::nullopt;
            parts.push_back(value);
        }
        start = end + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    int64_t seconds = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The leading part is free of the limit of 60, which is what lets "75:00" stand for 4500
        // seconds.
        if (i > 0 && (parts[i] >= 60 || parts[i] < 0)) return std::nullopt;
        seconds = seconds * 60 + parts[i];
    }
    return seconds;
}

// Expects text that has been through htmlEscaped, since its own tags go in raw. The patterns run
// over the whole line one after another, each on the result of the one before, and time links come
// last so that no emphasis pattern sees their attributes. The expressions are static and so are
// built once, on first use.
std::string inlineMarkdownToHTML(const std::string& escapedLine) {
    static const QRegularExpression strong = unicodeExpression(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    // The look-arounds ask for a star that touches its text on the inside and no word character or
    // further star on the outside, so "2*3*4" stays as it is. The underscore pattern does the same
    // for names such as "a_b_c".
    static const QRegularExpression starEmphasis =
        unicodeExpression(QStringLiteral("(?<![\\w*])\\*(?!\\s)(.+?)(?<!\\s)\\*(?![\\w*])"));
    static const QRegularExpression underscoreEmphasis =
        unicodeExpression(QStringLiteral("(?<!\\w)_(?!\\s)(.+?)(?<!\\s)_(?!\\w)"));
    static const QRegularExpression code = unicodeExpression(QStringLiteral("`([^`]+)`"));
    static const QRegularExpression timestamp =
        unicodeExpression(QStringLiteral("\\[(\\d{1,2}:\\d{2}(?::\\d{2})?)\\]"));

    QString line = QString::fromStdString(escapedLine);
    // Double stars have to go first. The single-star pattern would otherwise match the outer stars
    // of "**a**" and leave "<em>*a*</em>".
    line.replace(strong, QStringLiteral("<strong>\\1</strong>"));
    line.replace(starEmphasis, QStringLiteral("<em>\\1</em>"));
    line.replace(underscoreEmphasis, QStringLiteral("<em>\\1</em>"));
    line.replace(code, QStringLiteral("<code>\\1</code>"));

    // The line is rebuilt from the stretches between links; copied marks how far the source has
    // been taken over.
    QString linked;
    qsizetype copied = 0;
    auto matches = timestamp.globalMatch(line);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QString group = match.captured(1);
        const auto seconds = timestampSeconds(group.toStdString());
        // A time such as "[1:75]" fits the pattern but has no value. Leaving copied where it is
        // keeps the text, brackets included, for the next stretch or the tail.
        if (!seconds) continue;
        linked += line.mid(copied, match.capturedStart() - copied);
        linked += QStringLiteral("<a class=\"t\" data-t=\"") + QString::number(*seconds) + QStringLiteral("\">") +
                  group + QStringLiteral("</a>");
        // The end of the whole match lies after the closing bracket, so the brackets are dropped
        // from a linked time.
        copied = match.capturedEnd();
    }
    linked += line.mid(copied);
    return linked.toStdString();
}

// Works line by line with two pieces of state: the lines of the open paragraph and the tag of the
// open list. At most one of them is in use, because a list item flushes the paragraph and a
// paragraph line closes the list. A new kind of block has to do both before it writes, or its HTML
// would land out of order or inside a list.
std::string markdownToHTML(const std::string& markdown) {
    static const QRegularExpression heading = unicodeExpression(QStringLiteral("^#{1,6}\\s+"));
    static const QRegularExpression listItem = unicodeExpression(QStringLiteral("^([-*\u2022]|\\d+[.)])\\s+"));
    // Matches an unbroken run of dashes or stars. Such a line cannot be taken for a list item
    // earlier, because an item needs white space after its first mark.
    static const QRegularExpression rule = unicodeExpression(QStringLiteral("^(-{3,}|\\*{3,})$"));

    std::string html;
    std::vector<std::string> paragraph;
    std::string openList;
    // Writes the gathered lines as one paragraph joined by <br>, so single line breaks of the
    // Markdown stay visible. It does nothing without lines, which makes it fine to call before any
    // block.
    auto flush = [&] {
        if (paragraph.empty()) return;
        html += "<p>";
        for (size_t i = 0; i < paragraph.size(); ++i) html += (i ? "<br>" : "") + paragraph[i];
        html += "</p>\n";
        paragraph.clear();
    };
    auto closeList = [&] {
        if (openList.empty()) return;
        html += "</" + openList + ">\n";
        openList.clear();
    };
    // Escaping comes before the inline conversion; the other way round the new tags would be shown
    // as text. HTML written in a summary therefore appears literally.
    auto converted = [](const QString& text) { return inlineMarkdownToHTML(htmlEscaped(text.toStdString())); };

    for (const auto& raw : splitLines(markdown)) {
        // Trimming drops indentation, so an indented item joins the same flat list as the items
        // around it.
        const QString line = QString::fromStdString(raw).trimmed();
        if (line.isEmpty()) {
            flush();
            closeList();
        } else if (auto match = heading.match(line); match.hasMatch()) {
            flush();
            closeList();
            const int hashes = static_cast<int>(match.captured(0).count(QLatin1Char('#')));
            // Headings move down one level, since h1 is the page's title, and stop at h4, the
            // lowest level the style sheet covers: "#" gives h2, "##" gives h3, and three to six
            // hashes give h4.
            const std::string level = std::to_string(std::min(std::max(hashes + 1, 2), 4));
            html += "<h" + level + ">" + converted(line.mid(match.capturedLength())) + "</h" + level + ">\n";
        } else if (auto item = listItem.match(line); item.hasMatch()) {
            flush();
            // A digit in front means a numbered list. The written number is removed with the mark
            // and the browser counts again from 1 in each new list, also after a blank line has
            // closed the one before.
            const std::string kind = line.at(0).isDigit() ? "ol" : "ul";
            if (openList != kind) {
                closeList();
                html += "<" + kind + ">\n";
                openList = kind;
            }
            html += "<li>" + converted(line.mid(item.capturedLength())) + "</li>\n";
        } else if (rule.match(line).hasMatch()) {
            flush();
            closeList();
            html += "<hr>\n";
        } else {
            closeList();
            paragraph.push_back(converted(line));
        }
    }
    flush();
    closeList();
    return html;
}

// The link carries the time as a number for the script and shows it as timeText formats it. The
// note is free text and is escaped; a marker without a note gets the link alone.
std::string markerRowHTML(const Markers& markers, double time) {
    std::string row = "<div class=\"marker\"><a class=\"t\" data-t=\"" + shortestNumberText(time) + "\">" + flag +
                      " " + timeText(time) + "</a>";
    if (auto note = markers.note(time)) row += " <span>" + htmlEscaped(*note) + "</span>";
    return row + "</div>\n";
}

// Merges the segments into turns, writes one block per turn and puts the markers belonging to a
// turn right after it. The position of a turn is the key throughout: it indexes turns and starts,
// and the groups of markers are looked up by it.
std::string transcriptSectionHTML(const Transcript& transcript) {
    const auto turns = mergedSegments(transcript.segments);
    const Markers markers = transcript.markers();
    std::string content;
    if (turns.empty()) {
        content += "<p class=\"muted\">" +
                   htmlEscaped(localizedText("transcript.noSpeech", "Geen spraak herkend.")) + "</p>\n";
        // Without turns there is nothing to group the markers under, so they are listed in their
        // own order and the recording's marked times stay reachable.
        for (double time : markers.times) content += markerRowHTML(markers, time);
    } else {
        std::vector<double> starts;
        for (const auto& turn : turns) starts.push_back(turn.start());
        const auto grouped = markers.byTurn(starts);
        const auto labels = transcript.speakerLabels();
        for (size_t i = 0; i < turns.size(); ++i) {
            const Segment& turn = turns[i];
            // A turn ends where the next turn with words begins: a word-less turn starts at 0 and
            // would otherwise end this one before it began.
            std::optional<double> end;
            for (size_t j = i + 1; j < turns.size() && !end; ++j) {
                if (!turns[j].words.empty()) end = starts[j];
            }
            // With no later turn that has words, the turn lasts until its own end or the
            // recording's, whichever is later, so its highlight stays through a silent tail.
            if (!end) end = std::max(turn.end(), transcript.duration);
            const auto label = std::find(labels.begin(), labels.end(), turn.speaker);
            // The place among the speaker labels picks the colour, so a speaker keeps it through
            // the transcript. The seventh label gets c0 again, and a speaker without a label gets
            // c0 too.
            const long colour = label == labels.end() ? 0 : (label - labels.begin()) % 6;
            // One text serves both attributes, so a click on the turn and a click on its time
            // start playback at the same point.
            const std::string start = shortestNumberText(starts[i]);
            content += "<div class=\"turn c" + std::to_string(colour) + "\" data-start=\"" + start +
                       "\" data-end=\"" + shortestNumberText(*end) + "\"><a class=\"t\" data-t=\"" + start + "\">" +
                       timeText(starts[i]) + "</a><span class=\"who\">" +
                       htmlEscaped(transcript.displayName(turn.speaker)) + "</span><p>" + htmlEscaped(turn.text()) +
                       "</p></div>\n";
            // The rows are siblings of the turn and not inside it, so a click on a marker's note
            // does not start the turn.
            if (auto group = grouped.find(static_cast<int>(i)); group != grouped.end()) {
                for (double time : group->second) content += markerRowHTML(markers, time);
            }
        }
    }
    return "<section class=\"turns\">\n" + content + "</section>";
}

// The first button is the selected one and has to agree with the panel that writeAudioPage leaves
// visible: the first summary, or the transcript when there are none.
std::string tabBarHTML(const std::vector<Summary>& summaries) {
    std::string bar;
    for (size_t i = 0; i < summaries.size(); ++i) {
        std::string title = localizedText("summary.tab", "Samenvatting");
        if (summaries.size() != 1) title += middleDot + summaries[i].name;
        bar += "<button role=\"tab\" data-tab=\"" + tabIdentifier(i) + "\"" + (i == 0 ? " aria-selected=\"true\"" : "") +
               ">" + htmlEscaped(title) + "</button>";
    }
    bar += std::string("<button role=\"tab\" data-tab=\"transcript\"") +
           (summaries.empty() ? " aria-selected=\"true\"" : "") + ">" +
           htmlEscaped(localizedText("player.transcript", "Transcript")) + "</button>";
    return bar;
}

// Calls the sink with the head, then the audio in as many pieces as its writer makes, then the
// rest. The text around the audio is built in memory, while the audio just passes through. An
// exception from the sink or the audio writer leaves an incomplete page behind, which the caller
// has to throw away.
void writeAudioPage(const Sink& sink, const Transcript& transcript, const std::vector<Summary>& summaries,
                    const std::optional<Audio>& audio, const std::optional<std::string>& logoBase64,
                    const std::string& locale) {
    const std::string title = htmlEscaped(transcript.displayTitle(locale));
    std::string logoImage;
    // The logo goes in unescaped, so it must be plain Base64 text. When present it is in the page
    // four times: two icons in the head, the brand line and the footer.
    if (logoBase64) logoImage = "<img class=\"logo\" alt=\"Tovik\" src=\"data:image/png;base64," + *logoBase64 + "\">";

    std::string head = "<!doctype html>\n<html lang=\"" + languageCode(locale) +
                       "\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<meta name=\"color-scheme\" content=\"light dark\">\n<title>" +
                       title + " \xC2\xB7 Tovik</title>\n";
    if (logoBase64) {
        head += "<link rel=\"icon\" type=\"image/png\" href=\"data:image/png;base64," + *logoBase64 +
                "\">\n<link rel=\"apple-touch-icon\" href=\"data:image/png;base64," + *logoBase64 + "\">\n";
    }
    head += std::string("<style>") + styleSheet + "</style>\n</head>\n<body>\n<header>\n<div class=\"wrap\">\n<div class=\"brand\">" +
            logoImage + "<span>Tovik</span></div>\n<h1>" + title + "</h1>\n<p class=\"muted\">" +
            htmlEscaped(metaLineText(transcript, locale)) + "</p>\n";
    sink(head);
    // Without audio there is no player element. The script looks for it and then leaves out
    // playback and following, while the tabs keep working.
    if (audio) {
        // Leaves the src attribute open. What writeBase64 sends has to be one run of Base64 with
        // padding at its very end, and the next piece closes the quote.
        sink("<audio id=\"audio\" controls preload=\"metadata\" src=\"data:" +
             htmlEscaped(safeAudioMIMEType(audio->mimeType)) + ";base64,");
        audio->writeBase64(sink);
        sink("\"></audio>\n<noscript><p class=\"muted\">" +
             htmlEscaped(localizedText("export.noscript",
                                       "Open deze pagina in een browser om te luisteren en het transcript te volgen.")) +
             "</p></noscript>");
    }

    // Closes the wrapper and the header that the head opened, so the player and the tabs both sit
    // in the header that stays in view.
    std::string rest = "\n<nav role=\"tablist\">" + tabBarHTML(summaries) + "</nav>\n</div>\n</header>\n<main>\n";
    for (size_t i = 0; i < summaries.size(); ++i) {
        rest += "<div role=\"tabpanel\" id=\"" + tabIdentifier(i) + "\"" + (i == 0 ? "" : " hidden") +
                ">\n<article class=\"summary\">\n" + markdownToHTML(summaries[i].markdown) + "</article>\n</div>\n";
    }
    rest += std::string("<div role=\"tabpanel\" id=\"transcript\"") + (summaries.empty() ? "" : " hidden") + ">\n" +
            transcriptSectionHTML(transcript) + "\n</div>";
    // The script comes after the content because it looks up the player, the buttons and the turns
    // as soon as it runs.
    rest += "\n</main>\n<footer>\n<div class=\"wrap\">\n" + logoImage + "<p><strong>" +
            htmlEscaped(localizedText("export.tagline", "Tovik neemt je gesprekken op en zet ze om in tekst.")) +
            "</strong>\n" +
            htmlEscaped(localizedText("export.made",
                                      "Alles op je eigen apparaat: geen tokens, supersnel, met wie wat zei, in 25 talen.")) +
            "\n<a href=\"" + siteAddress() + "\">" + TOVIK_WEB_ADDRESS + "</a></p>\n</div>\n</footer>\n<script>" + script +
            "</script>\n</body>\n</html>\n";
    sink(rest);
}

// Runs writeAudioPage with a sink that appends to a string, so both ways share one layout. Audio
// and page are held whole in memory here.
std::string audioPageHTML(const Transcript& transcript, const std::vector<Summary>& summaries,
                          const std::optional<std::string>& audioBase64, const std::string& mimeType,
                          const std::optional<std::string>& logoBase64, const std::string& locale) {
    std::string page;
    std::optional<Audio> audio;
    // The writer refers to audioBase64 instead of copying it, which holds because it is called
    // before this function returns.
    if (audioBase64) audio = Audio{mimeType, [&](const Sink& sink) { sink(*audioBase64); }};
    writeAudioPage([&](std::string_view piece) { page += piece; }, transcript, summaries, audio, logoBase64, locale);
    return page;
}

}  // namespace tovik::WebExport
