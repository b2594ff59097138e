// The audio page: one self-contained HTML file with a recording's audio, its transcript that
// follows playback and its summaries as tabs, built in memory and without any file access.
#pragma once

#include "app/files/Markers.h"
#include "app/transcripts/Transcript.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::WebExport {

struct Summary {
    std::string name;
    std::string markdown;
    bool operator==(const Summary&) const = default;
};

// Receives the page piece by piece, in order.
using Sink = std::function<void(std::string_view)>;

// The audio of a page: its MIME type and a writer of its Base64 text into the sink, so that a
// large file can go into the page without being held whole.
struct Audio {
    std::string mimeType;
    std::function<void(const Sink&)> writeBase64;
};

// The MIME type as the page writes it: "audio/" and [a-z0-9.+-] only, anything else becomes
// "application/octet-stream", so that no file name can add markup to the page.
std::string safeAudioMIMEType(std::string_view mimeType);

// The whole page. `transcript` carries the markers to show.
std::string audioPageHTML(const Transcript& transcript, const std::vector<Summary>& summaries,
                          const std::optional<std::string>& audioBase64, const std::string& mimeType,
                          const std::optional<std::string>& logoBase64, const std::string& locale);
// The same page handed to a sink (the same bytes).
void writeAudioPage(const Sink& sink, const Transcript& transcript, const std::vector<Summary>& summaries,
                    const std::optional<Audio>& audio, const std::optional<std::string>& logoBase64,
                    const std::string& locale);

// One summary's Markdown as HTML blocks, each ending with a line feed.
std::string markdownToHTML(const std::string& markdown);
// One already escaped line with emphasis, code and [m:ss] time links as HTML.
std::string inlineMarkdownToHTML(const std::string& escapedLine);
std::string markerRowHTML(const Markers& markers, double time);
// "1:23" -> 83, "1:02:03" -> 3723, "75:00" -> 4500; none for "1:75" and anything else.
std::optional<int64_t> timestampSeconds(std::string_view text);

// The transcript panel's content.
std::string transcriptSectionHTML(const Transcript& transcript);
// "s0", "s1", … for the summaries, "transcript" last; "Samenvatting" (with " · " and the name
// when there is not exactly one summary) and "Transcript".
std::string tabBarHTML(const std::vector<Summary>& summaries);

}  // namespace tovik::WebExport
