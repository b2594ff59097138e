// The summariser: one transcript and one template become a Markdown summary written by the
// local language model. A transcript that fits the context is summarised in one call; a longer
// one is cut into parts, each part reduced to notes, and the summary written from the notes.
#pragma once

#include "app/summaries/LanguageModelClient.h"
#include "app/transcripts/Transcript.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tovik::Summaries {

inline constexpr int maxResponseTokens = 1200;

// One line per merged segment: "[mm:ss] Name: text" (with hours from a 3600 s transcript on).
std::vector<std::string> transcriptLines(const Transcript& transcript);

// Characters / 3; a line in a part costs that plus 2.
size_t tokenEstimate(const std::string& text);
// max(contextSize − 1600, 800).
size_t initialBudget(int contextSize);
// Lines longer than the budget split at spaces, then packed into parts of at most the budget.
std::vector<std::string> packLines(const std::vector<std::string>& lines, size_t budget);

std::string summaryPrompt(const std::string& templateText, const std::string& languageName, bool fromNotes);
std::string notesPrompt(size_t part, size_t parts, const std::string& templateText, const std::string& languageName);
// Removes answer lines that repeat the template's instruction lines.
std::string cleanSummaryAnswer(const std::string& answer, const std::string& templateText);

// The summary file's text: title, meta line, rule and the summary.
std::string summaryDocument(const std::string& transcriptTitle, const std::string& templateName, const std::string& summary,
                            std::chrono::system_clock::time_point written, const std::string& locale);

// Summarises a transcript with a template's text. Progress goes from 0 to exactly 1.0. Throws
// TranscriberError with a user message. A call the server refuses for its context is tried again
// with parts smaller than the refused one, at most three attempts in all; when even a small part
// does not fit, the message says that the server's context is too small.
std::string summarize(const Transcript& transcript, const std::string& templateText, LanguageModel& model,
                      const std::function<void(double)>& progress);

// The user message of a generation error.
std::string generationErrorMessage(const GenerationError& error);

}  // namespace tovik::Summaries
