// The one inline-Markdown parser of the application: a single line of Markdown (emphasis,
// strong emphasis, code spans, links, autolinks, backslash escapes) as styled runs, as plain
// characters (share texts, the PDF) and as escaped rich text (the recording view's summaries).
// Block syntax (headings, bullets) is not this parser's business: callers hand it the text of
// one block. Whitespace is kept as written.
#pragma once

#include <string>
#include <vector>

namespace tovik::InlineMarkdown {

struct Run {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    std::string link;  // the destination of a link the text belongs to; empty outside links

    bool operator==(const Run&) const = default;
};

// The line as runs; neighbouring runs of one style are joined. Never fails: text that is no
// markup stays as typed.
std::vector<Run> parse(const std::string& line);

// The characters of the line with every markup resolved (link texts stay, destinations go).
std::string plainText(const std::string& line);

// The line as HTML-escaped rich text: <b>, <i>, <code> and <a href="..."> around the runs.
std::string richText(const std::string& line);

}  // namespace tovik::InlineMarkdown
