// A transcript as a document for people: the Markdown file written beside every JSON
// transcript and the plain text, with the pieces other views reuse (time texts, readable date
// titles, the meta lines, merging consecutive segments of one speaker).
#pragma once

#include "app/transcripts/Transcript.h"

#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// "0:07", "59:59", from an hour on "1:02:05". Negative and not-a-number count as 0, values
// beyond any integer as the largest one.
std::string timeText(double seconds);
// Counters and summary inputs: "01:05" (minutes unlimited, "125:00") or "1:02:05".
std::string clockText(double seconds, bool withHours);

// A title written "yyyy-MM-dd HH:mm" as a long date in `locale` and the system's time zone;
// any other title unchanged.
std::string readableDateTitle(const std::string& title, const std::string& locale);

// Two or three lines: date, length, language, speakers; the place when known; the credit.
std::vector<std::string> metaLine(const Transcript& transcript, const std::string& locale);

// Runs of consecutive segments with one label joined into one segment each (the first
// segment's label, channel and speaker number).
std::vector<Segment> mergedSegments(const std::vector<Segment>& segments);

// A text of the person's (a title, a speaker's name, a marker's note) for a Markdown document, so
// that it shows as typed: the characters Markdown and HTML give meaning to are escaped with a
// backslash (those at a line's start only there), and a line break becomes a space.
std::string markdownEscaped(std::string_view text);

// The head of the Markdown document: title, meta lines and a rule.
std::string transcriptMarkdown(const Transcript& transcript, const std::string& locale);
// Its body: one block per merged segment with the markers that fall in it.
std::string transcriptMarkdownBody(const Transcript& transcript);

// The plain-text body blocks, and the whole plain-text document.
std::vector<std::string> transcriptPlainBody(const Transcript& transcript);
std::string transcriptPlainText(const Transcript& transcript, const std::string& locale);

}  // namespace tovik
