/*
 * Turns a transcript into text for documents, as Markdown or as plain text. Both forms share one
 * path: metaLine gives the lines under the title, mergedSegments joins neighbouring segments of
 * one speaker into blocks, and blockHeader and markerLine give each block its header and its
 * marker lines. These helpers return raw text, and the Markdown functions escape it just before
 * adding their own markup, so escaping must stay the last step. Times, dates and the language item
 * are formatted by small helpers that drop an item or fall back to the original text when
 * formatting fails.
 */
#include "app/transcripts/TranscriptDocuments.h"

#include "app/files/Graphemes.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/LanguageIdentifier.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace tovik {
namespace {

// Seconds as a whole number, truncated toward zero: not-a-number and negatives give 0, values
// beyond the integer range the largest integer.
int64_t wholeSeconds(double seconds) {
    // Written as a negated comparison because not-a-number fails every comparison and so lands
    // here too.
    if (!(seconds > 0)) return 0;
    // The limit lies just under the largest int64_t, about 9.22e18; converting a larger double
    // would be undefined behaviour.
    if (seconds >= 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(seconds);
}

// The format must use %lld, which the casts match on platforms where int64_t is another type. A
// format with two fields ignores the third number. The buffer has room for three numbers of 20
// characters with their separators.
std::string printed(const char* format, int64_t a, int64_t b, int64_t c = 0) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, static_cast<long long>(a), static_cast<long long>(b),
                  static_cast<long long>(c));
    return buffer;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU counts dates in milliseconds since 1970, held in a double.
UDate icuDate(std::chrono::sys_seconds date) {
    return static_cast<UDate>(date.time_since_epoch().count()) * 1000.0;
}

// A date in `locale` by a skeleton of fields; the locale chooses order, words and hour cycle.
std::optional<std::string> formatDate(UDate date, const char* skeleton, const std::string& locale) {
    // ICU reports failure through this status and expects it to hold a success value on entry. The
    // caller owns the format that is created, hence the unique_ptr. No time zone is set, so the
    // date is shown in ICU's default zone.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), icu::Locale(locale.c_str()), status));
    if (U_FAILURE(status) || !format) return std::nullopt;
    icu::UnicodeString out;
    format->format(date, out);
    return utf8(out);
}

// Gives one piece more than there are separators: "a  b" split at spaces gives "a", "" and "b",
// and empty text gives one empty piece.
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return pieces;
        from = at + 1;
    }
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// to_chars ignores the locale, so the decimal sign is a dot everywhere: 52.37 becomes "52.3700".
// The longest finite double needs 309 digits before the dot, which fits the buffer.
std::string fixed4(double value) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    if (result.ec != std::errc()) return "0.0000";
    return std::string(buffer, result.ptr);
}

// The language item: only for transcripts of 12 words or more.
std::optional<std::string> languageItem(const Transcript& transcript, const std::string& locale) {
    std::string text;
    size_t count = 0;
    for (const auto& segment : transcript.segments) {
        for (const auto& word : segment.words) {
            // The count covers a first word with empty text, which must still be followed by a
            // space.
            if (!text.empty() || count > 0) text += ' ';
            text += word.text;
            ++count;
        }
    }
    // Words are counted again in the joined text, because one timed word may hold several words or
    // none. With fewer than 12 the language identifier is not asked at all.
    size_t pieces = 0;
    for (const auto& piece : splitKeepingEmpty(text, ' ')) {
        if (!piece.empty()) ++pieces;
    }
    if (pieces < 12) return std::nullopt;
    // Only the first 20000 graphemes are examined, which bounds the work for long recordings and
    // does not cut a character in half.
    auto code = languageIdentifier()->dominantLanguage(firstGraphemes(text, 20000));
    if (!code) return std::nullopt;
    return languageName(*code, locale);
}

// Whether the characters from `at` on, at the start of a line, would open a list item ("1." or
// "1)" after digits).
bool opensOrderedItem(std::string_view text, size_t at) {
    // Looks at no more than 10 digits, so a longer number is not taken for a list item. No space
    // is required after the mark, so "1.5" counts as well; the extra backslash does not show when
    // rendered.
    size_t end = at;
    while (end < text.size() && end - at < 10 && text[end] >= '0' && text[end] <= '9') ++end;
    return end > at && end < text.size() && (text[end] == '.' || text[end] == ')');
}

std::string markerLine(const Markers& markers, double time) {
    return markers.exportLine(time, [](double t) { return timeText(t); });
}

// Keeps one start per segment in the same order, so that an index into this list is also an index
// into the segments.
std::vector<double> startsOf(const std::vector<Segment>& segments) {
    std::vector<double> starts;
    for (const auto& segment : segments) starts.push_back(segment.start());
    return starts;
}

// Gives "1:05 · Spreker 2", or just "1:05" for a segment without a speaker label.
std::string blockHeader(const Transcript& transcript, const Segment& segment) {
    std::string header = timeText(segment.start());
    if (!segment.speaker.empty()) header += " · " + transcript.displayName(segment.speaker);
    return header;
}

}  // namespace

// Hours appear only from 3600 seconds on: 65.9 gives "1:05", 3599 gives "59:59" and 3600 gives
// "1:00:00".
std::string timeText(double seconds) {
    const int64_t s = wholeSeconds(seconds);
    if (s > 3599) return printed("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return printed("%lld:%02lld", s / 60, s % 60);
}

// The caller decides on hours, so a list of times can keep one shape. 65 gives "01:05", or
// "0:01:05" with hours; without hours the minutes run on past 59, so 3700 gives "61:40".
std::string clockText(double seconds, bool withHours) {
    const int64_t s = wholeSeconds(seconds);
    if (withHours) return printed("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return printed("%02lld:%02lld", s / 60, s % 60);
}

std::string readableDateTitle(const std::string& title, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat parser(icu::UnicodeString("yyyy-MM-dd HH:mm"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return title;
    // Strict parsing rejects impossible dates such as month 13, which ICU would otherwise roll
    // over into the next year.
    parser.setLenient(false);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(title);
    icu::ParsePosition position(0);
    const UDate date = parser.parse(text, position);
    // The whole title must be the date: "2024-03-05 14:30 overleg" parses at its start but has
    // text left over, so it is returned unchanged.
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return title;
    // Parsing and formatting both use the default time zone, so the clock time in the title comes
    // out the same. "HH" asks for a 24-hour clock, whereas "j" in metaLine follows the locale.
    return formatDate(date, "EEEEdMMMMyyyyHHmm", locale).value_or(title);
}

std::string Transcript::displayTitle(const std::string& locale) const {
    const std::string readable = readableDateTitle(title, locale);
    // An unchanged result means the title was not a date, or could not be formatted, and then it
    // gets no prefix.
    if (readable == title) return title;
    return localizedText("transcript.title", "Opname %@", {readable});
}

// The first line holds the date, duration, language and speakers, of which only the duration is
// always there. The place line appears only with usable coordinates. The lines are unescaped, for
// Markdown and plain text alike.
std::vector<std::string> metaLine(const Transcript& transcript, const std::string& locale) {
    std::vector<std::string> items;
    if (transcript.recorded) {
        if (auto date = formatDate(icuDate(*transcript.recorded), "EEEEdMMMMyjmm", locale)) items.push_back(*date);
    }
    items.push_back(timeText(transcript.duration));
    if (auto language = languageItem(transcript, locale)) items.push_back(*language);
    std::vector<std::string> speakers;
    for (const auto& label : transcript.speakerLabels()) {
        if (!label.empty()) speakers.push_back(transcript.displayName(label));
    }
    if (!speakers.empty()) items.push_back(joined(speakers, ", "));

    std::vector<std::string> lines;
    lines.push_back("\xF0\x9F\x93\xBC " + joined(items, " \xC2\xB7 "));
    // The members in extra are kept as the file had them, so each type is checked before use:
    // get<double> throws on a string, while here a malformed place only leaves out its line.
    if (transcript.extra->is_object()) {
        auto location = transcript.extra->find("location");
        if (location != transcript.extra->end() && location->is_object()) {
            auto latitude = location->find("latitude");
            auto longitude = location->find("longitude");
            if (latitude != location->end() && latitude->is_number() && longitude != location->end() &&
                longitude->is_number()) {
                lines.push_back("\xF0\x9F\x93\x8D " + fixed4(latitude->get<double>()) + ", " +
                                fixed4(longitude->get<double>()));
            }
        }
    }
    lines.push_back(localizedText("transcript.madeWith", "Opgenomen met Tovik") + " · " + TOVIK_WEB_ADDRESS);
    return lines;
}

// Joins only direct neighbours with equal labels, the empty label included: A, A, B, A gives A, B,
// A. The joined segment keeps the channel, speaker number and extra members of its first part.
std::vector<Segment> mergedSegments(const std::vector<Segment>& segments) {
    std::vector<Segment> merged;
    for (const auto& segment : segments) {
        if (!merged.empty() && merged.back().speaker == segment.speaker) {
            auto& words = merged.back().words;
            words.insert(words.end(), segment.words.begin(), segment.words.end());
        } else {
            merged.push_back(segment);
        }
    }
    return merged;
}

// Works byte by byte, which is correct for UTF-8 because bytes of multi-byte characters never
// equal an ASCII mark. Each call counts its first character as the start of a line, so pass whole
// pieces of text.
std::string markdownEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            // One line stays one line: a heading or a bold header would end at a break.
            out += ' ';
            continue;
        }
        // Anywhere: emphasis, code, links and pictures, HTML and its character references,
        // table cells, strike-through, and the "#" that would close a heading.
        static constexpr std::string_view everywhere = "\\`*_[]<>&|~#";
        // Only where a line begins: headings, quotes, list items, rules and underlines.
        static constexpr std::string_view atLineStart = "-+=>";
        // Leading blanks do not end the line start, since Markdown still recognises a heading or
        // list item after a small indent.
        const bool blank = c == ' ' || c == '\t';
        if (everywhere.find(c) != std::string_view::npos ||
            (lineStart && (atLineStart.find(c) != std::string_view::npos || opensOrderedItem(text, i)))) {
            if (lineStart && opensOrderedItem(text, i)) {
                // "1." escapes at its dot: "1\\." reads as the digits and a dot.
                while (text[i] >= '0' && text[i] <= '9') out += text[i++];
                out += '\\';
                out += text[i];
                lineStart = false;
                continue;
            }
            out += '\\';
        }
        out += c;
        if (!blank) lineStart = false;
    }
    return out;
}

// Gives only the head of the document. Lines are escaped before they are joined, and the two
// spaces before each break keep them apart when rendered. The blank line before "---" is needed:
// directly under text it would make that text a heading.
std::string transcriptMarkdown(const Transcript& transcript, const std::string& locale) {
    std::vector<std::string> lines = metaLine(transcript, locale);
    for (auto& line : lines) line = markdownEscaped(line);
    return "# " + markdownEscaped(transcript.displayTitle(locale)) + "\n\n" + joined(lines, "  \n") + "\n\n---\n\n";
}

std::string transcriptMarkdownBody(const Transcript& transcript) {
    const std::vector<Segment> merged = mergedSegments(transcript.segments);
    const Markers markers = transcript.markers();
    std::string body;
    // Without blocks there is nothing to attach markers to, so all of them are listed under the
    // notice.
    if (merged.empty()) {
        body = "_" + localizedText("transcript.noSpeech", "Geen spraak herkend.") + "_\n";
        for (double time : markers.times) body += "\n" + markdownEscaped(markerLine(markers, time)) + "\n";
        return body;
    }
    // The map's keys are positions in merged, so the starts must come from this same list and not
    // from the transcript's unmerged segments.
    const auto byTurn = markers.byTurn(startsOf(merged));
    for (size_t i = 0; i < merged.size(); ++i) {
        body += "**" + markdownEscaped(blockHeader(transcript, merged[i])) + "**  \n" + markdownEscaped(merged[i].text()) +
                "\n\n";
        auto found = byTurn.find(static_cast<int>(i));
        if (found == byTurn.end()) continue;
        for (double time : found->second) body += markdownEscaped(markerLine(markers, time)) + "\n\n";
    }
    return body;
}

// Returns unescaped blocks without separators, so the caller chooses the spacing. There is always
// at least one block, as a transcript without segments gives the notice with its markers.
std::vector<std::string> transcriptPlainBody(const Transcript& transcript) {
    const std::vector<Segment> merged = mergedSegments(transcript.segments);
    const Markers markers = transcript.markers();
    std::vector<std::string> blocks;
    if (merged.empty()) {
        std::string block = localizedText("transcript.noSpeech", "Geen spraak herkend.");
        for (double time : markers.times) block += "\n" + markerLine(markers, time);
        blocks.push_back(block);
        return blocks;
    }
    const auto byTurn = markers.byTurn(startsOf(merged));
    for (size_t i = 0; i < merged.size(); ++i) {
        std::string block = blockHeader(transcript, merged[i]) + "\n" + merged[i].text();
        auto found = byTurn.find(static_cast<int>(i));
        if (found != byTurn.end()) {
            for (double time : found->second) block += "\n" + markerLine(markers, time);
        }
        blocks.push_back(block);
    }
    return blocks;
}

// The title and meta lines form the first block; a blank line separates blocks and the text ends
// with a single added line break.
std::string transcriptPlainText(const Transcript& transcript, const std::string& locale) {
    std::vector<std::string> blocks;
    blocks.push_back(transcript.displayTitle(locale) + "\n" + joined(metaLine(transcript, locale), "\n"));
    for (auto& block : transcriptPlainBody(transcript)) blocks.push_back(std::move(block));
    return joined(blocks, "\n\n") + "\n";
}

}  // namespace tovik
