/*
 * Builds the texts of a shared recording: the document as Markdown or plain text, and the message
 * sent along with it. Both document forms go through head, summaries and transcript in that order,
 * and add a transcript heading only when summaries come before it. The three message functions
 * build on each other: shareMessage makes the sentence, attributedShareMessage adds the credit and
 * its link range, and plainShareMessage adds the address. The first launch's date is kept here as
 * well.
 */
#include "app/export/ShareTexts.h"

#include "app/export/ExportText.h"
#include "app/export/InlineMarkdown.h"
#include "app/files/RecordingSidecar.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/strings/LocaleFormat.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/TranscriptDisplay.h"
#include "app/transcripts/TranscriptDocuments.h"

namespace tovik {
namespace {

// Keeps empty lines and yields at least one item: "a\n" gives "a" and "", and an empty text gives
// one empty line. Joining with a line feed therefore restores the text.
std::vector<std::string> splitAtLineFeeds(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i ? separator : "") + items[i];
    return text;
}

std::string transcriptHeading() { return localizedText("window.transcript", "Transcript"); }

}  // namespace

std::string summarySectionTitle(const std::string& name) {
    return localizedText("summary.tab", "Samenvatting") + middleDot + name;
}

std::string plainInlineText(const std::string& line) { return InlineMarkdown::plainText(line); }

std::string ShareDocument::markdown(const std::string& locale) const {
    std::string text = transcriptMarkdown(transcript, locale);
    for (const auto& summary : summaries) {
        text += "## " + markdownEscaped(summarySectionTitle(summary.name)) + "\n\n";
        auto lines = splitAtLineFeeds(summary.markdown);
        for (auto& line : lines) {
            // Headings go down one level to make room for the document's own: "## Acties" becomes
            // "### Acties". Six is the deepest level Markdown has, so those lines stay as they
            // are.
            if (line.starts_with("#") && !line.starts_with("######")) line = "#" + line;
        }
        text += trimmedWhitespace(joined(lines, "\n")) + "\n\n";
    }
    if (!includesTranscript) return text;
    if (!summaries.empty()) text += "## " + transcriptHeading() + "\n\n";
    return text + transcriptMarkdownBody(transcript);
}

// Collects blocks and puts an empty line between them at the end, so no block needs to bring its
// own; the text closes with a single line feed.
std::string ShareDocument::plainText(const std::string& locale) const {
    std::vector<std::string> blocks;
    blocks.push_back(transcript.displayTitle(locale) + "\n" + joined(metaLine(transcript, locale), "\n"));
    for (const auto& summary : summaries) {
        std::vector<std::string> lines;
        for (const auto& line : splitAtLineFeeds(summary.markdown)) {
            const auto block = summaryBlock(line);
            if (!block) {
                // A line without a block becomes an empty line, which keeps the summary's
                // paragraphs apart.
                lines.emplace_back();
            } else if (block->kind == SummaryBlock::Kind::bullet) {
                lines.push_back("\xE2\x80\xA2 " + plainInlineText(block->text));
            } else {
                lines.push_back(plainInlineText(block->text));
            }
        }
        blocks.push_back(summarySectionTitle(summary.name) + "\n\n" + trimmedWhitespace(joined(lines, "\n")));
    }
    if (includesTranscript) {
        if (!summaries.empty()) blocks.push_back(transcriptHeading());
        for (auto& block : transcriptPlainBody(transcript)) blocks.push_back(std::move(block));
    }
    return joined(blocks, "\n\n") + "\n";
}

std::string shareMessage(ShareText::Content content, const std::string& title,
                         std::chrono::system_clock::time_point date, const std::string& locale) {
    const std::string day = LocaleFormat::date(date, "dMMMMy", locale);
    // The texts refer to these by number, %1$@ for the title and %2$@ for the day, so a
    // translation may swap them but this order has to stay.
    const TextArguments arguments{title, day};
    switch (content) {
    case ShareText::Content::audio:
        return localizedText("share.audio", "Hierbij de opname „%1$@” van %2$@.", arguments);
    case ShareText::Content::transcript:
        return localizedText("share.transcript", "Hierbij het transcript van „%1$@” van %2$@.",
                             arguments);
    case ShareText::Content::summary:
        return localizedText("share.summary", "Hierbij de samenvatting van „%1$@” van %2$@.",
                             arguments);
    case ShareText::Content::summaryAndTranscript:
        return localizedText("share.summaryAndTranscript",
                             "Hierbij de samenvatting en het transcript van „%1$@” van %2$@.",
                             arguments);
    case ShareText::Content::webPage:
        return localizedText("share.webPage",
                             "Hierbij de opname „%1$@” van %2$@, met het transcript. Open het "
                             "bestand in je browser om te luisteren en mee te lezen.",
                             arguments);
    }
    // Reached only with a value outside the enumerators, as each of those returns above.
    return {};
}

ShareText::Message attributedShareMessage(ShareText::Content content, const std::string& title,
                                          std::chrono::system_clock::time_point date, const std::string& locale) {
    ShareText::Message message;
    message.text = shareMessage(content, title, date, locale) + "\n\n";
    // Counted in bytes of UTF-8, not characters: the opening quotation mark before the title alone
    // takes three.
    const size_t creditStart = message.text.size();
    const std::string credit = localizedText("share.madeWith", "Opgenomen met %@", TextArguments{"Tovik"});
    message.text += credit;
    // Only the credit is searched, so a title containing the name is not linked. In "Opgenomen met
    // Tovik" the name is at 14; with the credit starting at 60, the link starts at 74. A
    // translation without the name leaves the link empty.
    if (const size_t name = credit.find("Tovik"); name != std::string::npos) {
        message.linkStart = creditStart + name;
        message.linkLength = 5;
        message.linkURL = siteAddress();
    }
    return message;
}

std::string plainShareMessage(ShareText::Content content, const std::string& title,
                              std::chrono::system_clock::time_point date, const std::string& locale) {
    return attributedShareMessage(content, title, date, locale).text + "\n" + siteAddress();
}

namespace {
}  // namespace

std::optional<std::chrono::sys_seconds> firstLaunchDate(const Preferences& shared) {
    const auto stored = shared.stringValue(PreferenceKey::firstLaunchDate);
    return stored ? parseSidecarDate(*stored) : std::nullopt;
}

void recordFirstLaunchDate(Preferences& shared) {
    // A stored value that cannot be read as a date counts as none and is replaced; a readable one
    // is never overwritten.
    if (firstLaunchDate(shared)) return;
    shared.setString(PreferenceKey::firstLaunchDate,
                     formatSidecarDate(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
}

}  // namespace tovik
