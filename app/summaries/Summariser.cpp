/*
 * Cuts text to an estimated token budget, has the language model work on the pieces, and cuts
 * again when the server refuses their size. summarize drives the work: transcriptLines renders the
 * segments, packLines groups the lines into parts, the two prompt builders supply the
 * instructions, and cleanSummaryAnswer tidies the final answer. The same packLines and the same
 * budget serve both the transcript and the notes made from it. The budget lives through the
 * attempts of one summarize call, while parts, notes and the progress counter start over in each
 * attempt. A GenerationError from a model call either leads to another attempt or leaves as a
 * TranscriberError with a message for the user.
 */
#include "app/summaries/Summariser.h"

#include "app/files/Graphemes.h"
#include "app/files/RecordingNames.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/Preferences.h"
#include "app/strings/LocaleFormat.h"
#include "app/strings/StringTable.h"
#include "app/summaries/SummaryText.h"
#include "app/transcripts/LanguageIdentifier.h"
#include "app/transcripts/TranscriberError.h"
#include "app/transcripts/TranscriptDocuments.h"

#include <algorithm>
#include <cmath>

namespace tovik::Summaries {

namespace {

// With keepEmpty, blank lines survive and text ending in a newline yields a last empty line, so
// "a\n" gives "a" and "". Without it, empty text gives no lines at all.
std::vector<std::string> splitLines(const std::string& text, bool keepEmpty) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (keepEmpty || !line.empty()) lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, const char* separator) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += separator;
        text += lines[i];
    }
    return text;
}

// Splits at the space character only, so a tab stays inside a word. A run of spaces yields no
// empty words, which means that rejoining the words with single spaces shortens such runs.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t end = line.find(' ', start);
        std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!word.empty()) found.push_back(std::move(word));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return found;
}

// Serves only to estimate how long the answer will be for the progress. At least 1, so a template
// without headings still counts as one section.
size_t headingCount(const std::string& templateText) {
    size_t count = 0;
    for (const auto& line : splitLines(templateText, false)) count += line.starts_with("#");
    return std::max<size_t>(count, 1);
}

// Below this a part holds a few sentences and the instructions around it outweigh it.
constexpr size_t smallestBudget = 200;

// contextSize is the number the first budget was derived from, so the user can compare it with
// what the server really runs with.
std::string contextTooSmallMessage(int contextSize) {
    return localizedText("summary.contextTooSmall",
                         "De context van de server is te klein voor deze opdracht (Tovik rekende met %1$@ tokens). "
                         "Geef de server een grotere context (llama.cpp: --ctx-size, Ollama: num_ctx) en zet dezelfde "
                         "grootte bij \"llm.contextSize\" in %2$@.",
                         {std::to_string(contextSize), sharedDefaults().file().string()});
}

std::string failedReason(const std::string& description) {
    return localizedText("summary.failedReason", "Samenvatten mislukt (%@).", {description});
}

}  // namespace

std::vector<std::string> transcriptLines(const Transcript& transcript) {
    std::vector<std::string> lines;
    const bool withHours = transcript.duration >= 3600;
    for (const auto& segment : mergedSegments(transcript.segments)) {
        double start = segment.words.empty() ? 0 : segment.words.front().start;
        // A time that is negative, infinite or not a number becomes 0 before it is floored and
        // formatted, so one bad timestamp does not spoil the line.
        if (!std::isfinite(start) || start < 0) start = 0;
        std::string line = "[" + clockText(std::floor(start), withHours) + "] ";
        if (!segment.speaker.empty()) line += transcript.displayName(segment.speaker) + ": ";
        line += segment.text();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Whole-number division: 300 characters count as 100 tokens, and one or two characters as 0.
size_t tokenEstimate(const std::string& text) { return characterCount(text) / 3; }

// The subtraction and comparison happen in int, before the cast: a context under 1600 gives a
// negative number and so takes the 800 floor instead of wrapping to a huge size_t. A context of
// 4096 gives 2496; 2400 gives 800.
size_t initialBudget(int contextSize) { return contextSize - 1600 > 800 ? static_cast<size_t>(contextSize - 1600) : 800; }

// Works in two passes: first lines that are too long become pieces, then pieces are gathered in
// order into parts. With a budget of 200, three lines of 290 characters cost 96 + 2 = 98 each; two
// make 196 and share a part, the third would make 294 and starts a new one.
std::vector<std::string> packLines(const std::vector<std::string>& lines, size_t budget) {
    std::vector<std::string> pieces;
    for (const auto& line : lines) {
        if (tokenEstimate(line) < budget) {
            pieces.push_back(line);
            continue;
        }
        // Fills a piece word by word while its estimate stays under the budget. A single word over
        // the budget is not cut and becomes a piece of its own. Only the first piece of a
        // transcript line carries its time and speaker name.
        std::string piece;
        for (const auto& word : words(line)) {
            if (piece.empty()) {
                piece = word;
            } else if (tokenEstimate(piece + " " + word) < budget) {
                piece += " " + word;
            } else {
                pieces.push_back(std::move(piece));
                piece = word;
            }
        }
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    std::vector<std::string> parts;
    std::vector<std::string> current;
    size_t cost = 0;
    for (auto& piece : pieces) {
        const size_t lineCost = tokenEstimate(piece) + 2;
        // The check for a non-empty part lets a piece that costs more than the budget by itself
        // stand alone, without an empty part being emitted before it.
        if (!current.empty() && cost + lineCost > budget) {
            parts.push_back(joined(current, "\n"));
            current.clear();
            cost = 0;
        }
        current.push_back(std::move(piece));
        cost += lineCost;
    }
    if (!current.empty()) parts.push_back(joined(current, "\n"));
    return parts;
}

// Holds the instructions only; the transcript or notes travel in the user message. fromNotes
// changes nothing but the word for that source, which has to agree with the label summarize puts
// before the content.
std::string summaryPrompt(const std::string& templateText, const std::string& languageName, bool fromNotes) {
    const std::string source = fromNotes ? "the notes" : "the transcript";
    return "You write a summary of a conversation for the person who recorded it.\nRules:\n- Write in " + languageName +
           ".\n- Use only information from " + source +
           ". Never invent names, numbers, amounts, dates or facts.\n- Follow the template below exactly: the same headings in the same order, in Markdown.\n- If " +
           source + " has nothing for a heading, write \"not discussed\" in " + languageName +
           " under it.\n- Refer to people by the speaker names used in " + source +
           ".\n- Keep exact numbers, amounts and dates as they were said.\n- No introduction, no closing remarks, no remarks about these rules.\n\nTemplate:\n" +
           trimWhitespace(templateText);
}

// part counts from 1. The whole template goes along with every part so the model knows which facts
// to keep; its length is not counted in the budget of the part.
std::string notesPrompt(size_t part, size_t parts, const std::string& templateText, const std::string& languageName) {
    return "You take notes from part " + std::to_string(part) + " of " + std::to_string(parts) +
           " of a conversation transcript. The notes are used later to write a summary with the template below.\nRules:\n- Write short bullets in " +
           languageName +
           ", one fact per bullet, with the time [mm:ss] where it was said.\n- Note every fact from this part that belongs under any heading of the template: names, numbers, amounts, dates, decisions, agreements, open questions, notable quotes.\n- Only facts from this part. Never invent anything. Use the speaker names from the transcript.\n- No headings, no introduction, nothing else.\n\nTemplate:\n" +
           trimWhitespace(templateText);
}

std::string cleanSummaryAnswer(const std::string& answer, const std::string& templateText) {
    std::vector<std::string> instructions;
    for (const auto& line : splitLines(templateText, false)) {
        std::string key = lowercased(trimSpacesAndPunctuation(line));
        if (!key.empty() && !key.starts_with("#")) instructions.push_back(std::move(key));
    }
    // The answer's line must be the beginning of a template line, so a repeat that was cut short
    // is caught too, while a line that goes on with text of its own is not. With the template line
    // "Describe the main decisions taken", the answer line "Describe the main decisions" is
    // dropped. Keys under 12 characters never match, so a short line such as "Decisions" stays.
    const auto matches = [&](const std::string& key) {
        if (characterCount(key) < 12) return false;
        return std::any_of(instructions.begin(), instructions.end(), [&](const std::string& line) { return line.starts_with(key); });
    };
    std::vector<std::string> kept;
    const auto isBlank = [](const std::string& line) { return trimSpaces(line).empty(); };
    for (std::string line : splitLines(answer, true)) {
        if (matches(lowercased(trimSpacesAndPunctuation(line)))) continue;
        // Handles an instruction repeated as a label with the real content behind it: "Describe
        // the main decisions: we chose B" becomes "we chose B". Only the text before the first
        // colon is compared.
        if (const size_t colon = line.find(':'); colon != std::string::npos) {
            if (matches(lowercased(trimSpacesAndPunctuation(line.substr(0, colon))))) {
                line = trimSpaces(line.substr(colon + 1));
                if (line.empty()) continue;
            }
        }
        // A blank line is kept only after a line with text. This drops blanks at the start and
        // also closes the double gaps that removed lines leave behind.
        if (!isBlank(line) || (!kept.empty() && !isBlank(kept.back()))) kept.push_back(std::move(line));
    }
    return trimWhitespace(joined(kept, "\n"));
}

std::string summaryDocument(const std::string& transcriptTitle, const std::string& templateName, const std::string& summary,
                            std::chrono::system_clock::time_point written, const std::string& locale) {
    const std::string title = localizedText("summary.title", "Samenvatting %@", {readableDateTitle(transcriptTitle, locale)});
    const std::string meta = localizedText("summary.meta", "Template %1$@ · %2$@ · gemaakt op deze computer met het lokale taalmodel",
                                           {templateName, LocaleFormat::date(written, "dMMMMyyyyHHmm", locale)});
    // The blank line before the three dashes matters: directly under the meta line, Markdown would
    // read them as a heading underline instead of a rule.
    return "# " + title + "\n\n_" + meta + "_\n\n---\n\n" + trimWhitespace(summary) + "\n";
}

std::string generationErrorMessage(const GenerationError& error) {
    switch (error.kind()) {
    case GenerationError::Kind::assetsUnavailable:
        return localizedText("summary.unavailable", "Het lokale taalmodel is nu niet beschikbaar. Staat het aan in Instellingen?");
    case GenerationError::Kind::guardrailViolation:
        return localizedText("summary.guardrail", "Het veiligheidsfilter van het lokale taalmodel weigert dit gesprek samen te vatten.");
    case GenerationError::Kind::unsupportedLanguageOrLocale:
        return localizedText("summary.unsupportedLanguageGeneric", "Het lokale taalmodel ondersteunt de taal van dit gesprek (nog) niet.");
    // Also takes exceededContextWindowSize, which summarize deals with itself before it asks for a
    // message here.
    default:
        return failedReason(error.what());
    }
}

std::string summarize(const Transcript& transcript, const std::string& templateText, LanguageModel& model,
                      const std::function<void(double)>& progress) {
    const auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    const std::vector<std::string> lines = transcriptLines(transcript);
    // Checked before the model is asked anything, so an empty transcript costs no call.
    if (lines.empty()) throw TranscriberError(localizedText("summary.empty", "Dit transcript bevat geen tekst om samen te vatten."));
    // The sample is the start of the rendered lines, with times and speaker names included. The
    // cap of 20000 bounds the work on a long conversation.
    const auto language = languageIdentifier()->dominantLanguage(firstGraphemes(joined(lines, "\n"), 20000));
    if (!language) throw TranscriberError(localizedText("summary.noLanguage", "Tovik kan de taal van dit gesprek niet bepalen."));
    // The English name, because the prompts around it are in English; the bare language code
    // stands in when there is no name for it.
    const std::string languageName = tovik::languageName(*language, "en").value_or(*language);
    const size_t headings = headingCount(templateText);

    const int contextSize = model.contextSize();
    size_t budget = initialBudget(contextSize);
    // The text of the call that is out (its part or notes, not its instructions): what a refusal of
    // the server's context was about.
    size_t sentCost = 0;
    const auto respond = [&](const std::string& instructions, const std::string& label, const std::string& content,
                             const std::function<void(const std::string&)>& snapshot) {
        // Set before the call, so that it describes the refused call when respond throws. The
        // label is not counted.
        sentCost = tokenEstimate(content);
        return model.respond(instructions, label + content, maxResponseTokens, snapshot);
    };
    // Leaves only by return or throw. Each attempt packs the original transcript lines again with
    // the new budget; notes from a refused attempt are discarded.
    for (int attempt = 1;; ++attempt) {
        try {
            const std::vector<std::string> parts = packLines(lines, budget);
            const size_t n = parts.size();
            // The expected number of calls: one for each part plus the final summary, or 1 when
            // everything fits one part. k counts finished notes calls. With 4 parts D is 5, so 450
            // characters into the third call give (2 + 0.5) / 5 = 0.5. Further rounds of notes can
            // push k past D, which is why the reports are capped at 0.97.
            const double D = n >= 2 ? static_cast<double>(n + 1) : 1.0;
            size_t k = 0;
            std::string source = parts.empty() ? std::string() : parts.front();
            if (n >= 2) {
                std::vector<std::string> current = parts;
                while (true) {
                    std::vector<std::string> notes;
                    for (size_t i = 0; i < current.size(); ++i) {
                        notes.push_back(respond(notesPrompt(i + 1, current.size(), templateText, languageName),
                                                "Transcript part " + std::to_string(i + 1) + ":\n", current[i],
                                                [&](const std::string& content) {
                                                    const double c = static_cast<double>(characterCount(content));
                                                    report(std::min((static_cast<double>(k) + std::min(c / 900, 0.95)) / D, 0.97));
                                                }));
                        ++k;
                        report(std::min(static_cast<double>(k) / D, 0.97));
                    }
                    std::vector<std::string> noteLines;
                    for (const auto& note : notes) {
                        for (auto& line : splitLines(note, false)) noteLines.push_back(std::move(line));
                    }
                    std::vector<std::string> repacked = packLines(noteLines, budget);
                    // Another round is worth it only while the number of parts falls, and that
                    // also guarantees the loop ends. Five parts may become two and then one; if
                    // two parts yield notes that still need two, all the notes go to the final
                    // call together.
                    if (repacked.size() >= current.size()) {
                        source = joined(noteLines, "\n");
                        break;
                    }
                    if (repacked.size() <= 1) {
                        source = repacked.empty() ? std::string() : repacked.front();
                        break;
                    }
                    current = std::move(repacked);
                }
            }
            const std::string answer = respond(summaryPrompt(templateText, languageName, n >= 2),
                                               n >= 2 ? "Notes:\n" : "Transcript:\n", source,
                                               [&](const std::string& content) {
                                                   const double c = static_cast<double>(characterCount(content));
                                                   // Assumes about 160 characters per heading plus 120:
                                                   // with 4 headings that is 760, so 380 characters
                                                   // received count as half of this step.
                                                   const double step = std::min(c / (160.0 * static_cast<double>(headings) + 120.0), 0.95);
                                                   report(std::min((static_cast<double>(k) + step) / D, 0.97));
                                               });
            // The one place where progress passes 0.97.
            report(1.0);
            std::string summary = cleanSummaryAnswer(answer, templateText);
            // An empty answer (a server with a wrong chat template, a model that stopped at once) is
            // a failure, never an empty summary written over an earlier one.
            if (summary.empty()) {
                throw TranscriberError(localizedText("summary.emptyAnswer", "Het lokale taalmodel gaf een leeg antwoord."));
            }
            return summary;
        } catch (const GenerationError& error) {
            // Only a refused context is worth another attempt, since a smaller budget changes
            // nothing about the other kinds.
            if (error.kind() != GenerationError::Kind::exceededContextWindowSize) throw TranscriberError(generationErrorMessage(error));
            // Notes that did not shrink went whole to the final call, past the budget: the
            // conversation holds more than this context takes, however it is cut.
            if (sentCost > budget) {
                if (attempt == 3) throw TranscriberError(localizedText("summary.tooLong", "Dit gesprek is te lang om samen te vatten."));
                // Three attempts that all end here use budgets of 2496, 1664 and 1109 for a
                // context of 4096.
                budget = budget * 2 / 3;
                continue;
            }
            // The next attempt sends less than the refused call did, also when the whole
            // transcript fitted one part; a context that refuses even a small part with the
            // instructions is too small for any summary, and that is said now.
            budget = std::min(budget, sentCost) * 2 / 3;
            // A transcript estimated at 900 tokens and refused under a budget of 2496 continues
            // with 600. Two thirds of the old budget, 1664, would have sent the same single part
            // again. A refused text of 290 tokens leaves 193, under the minimum, and ends here
            // even on the first attempt.
            if (attempt == 3 || budget < smallestBudget) throw TranscriberError(contextTooSmallMessage(contextSize));
        }
    }
}

}  // namespace tovik::Summaries
