// What a shared recording says: the share document (transcript and chosen summaries) as
// Markdown and as plain text, and the message that goes with shared files.
#pragma once

#include "app/export/WebExport.h"
#include "app/preferences/Preferences.h"
#include "app/transcripts/Transcript.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

struct ShareDocument {
    Transcript transcript;
    std::vector<WebExport::Summary> summaries;
    bool includesTranscript = true;

    std::string markdown(const std::string& locale) const;
    std::string plainText(const std::string& locale) const;
};

// "Samenvatting · " and the name, also for a single summary.
std::string summarySectionTitle(const std::string& name);

// One line of Markdown with its inline markup resolved to plain characters.
std::string plainInlineText(const std::string& line);

namespace ShareText {

enum class Content { audio = 0, transcript = 1, summary = 2, summaryAndTranscript = 3, webPage = 4 };

// The message with its credit line; the link lies over the product's name in the credit line.
struct Message {
    std::string text;        // the message, an empty line, the credit line
    size_t linkStart = 0;    // byte range of the link in `text`; empty without a link
    size_t linkLength = 0;
    std::string linkURL;
};

}  // namespace ShareText

// "Hierbij de opname „Overleg” van 13 december 2026." and its siblings.
std::string shareMessage(ShareText::Content content, const std::string& title,
                         std::chrono::system_clock::time_point date, const std::string& locale);
// The message, an empty line and the credit line, with the link's range.
ShareText::Message attributedShareMessage(ShareText::Content content, const std::string& title,
                                          std::chrono::system_clock::time_point date, const std::string& locale);
// For a mail body, which has no links: the message with its credit line and the site's address
// on the line after it.
std::string plainShareMessage(ShareText::Content content, const std::string& title,
                              std::chrono::system_clock::time_point date, const std::string& locale);

// The first launch's date in the shared preferences ("firstLaunchDate", ISO 8601 in UTC); none
// when the key is absent or does not hold a date.
std::optional<std::chrono::sys_seconds> firstLaunchDate(const Preferences& shared);
// At launch: stores the current date as the first launch's when none is stored.
void recordFirstLaunchDate(Preferences& shared);

}  // namespace tovik
