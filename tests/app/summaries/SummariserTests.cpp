/*
 * Checks the way from a transcript to a summary on disk, against a local HTTP server that plays
 * the language model. A transcript becomes lines, the lines are packed into parts within a token
 * budget, and the parts go to the model: one call if all fits, otherwise notes per part and a
 * final call over the notes. The rig hands out its scripted answers in order and keeps the
 * requests, so tests compare the exact prompts. The last tests run the same path in the background
 * and through the command line tool.
 */
#include "app/files/SummaryFiles.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/summaries/Summariser.h"
#include "app/summaries/SummaryRuns.h"
#include "app/transcripts/TranscriberError.h"
#include "tests/support/HttpRig.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

using test::HttpRig;

// The instruction sentences matter as much as the headings: models repeat them, and the clean-up
// test counts on these exact words to see them removed.
const char* const meetingTemplate =
    "## Summary\nThe main outcome of the conversation in two or three sentences.\n\n"
    "## Action items\nOne bullet per action item: who, what and when (the deadline as mentioned).\n";

// English on purpose, in step with the prompts that the tests expect, which name English as the
// language.
const std::string sentence =
    "We agreed that the new release goes out on Friday and that Anna writes the notes for the customers before then.";

// Makes one segment per minute. The duration grows with the number of lines, so from 60 lines on
// the times in the transcript lines get an hour in front.
Transcript transcriptOf(int lines, const std::string& text = sentence) {
    Transcript transcript;
    transcript.title = "2026-03-04 10:15";
    transcript.duration = 60.0 * lines;
    for (int i = 0; i < lines; ++i) {
        Segment segment;
        // Neighbouring segments of one speaker are joined into one line, so the speakers take
        // turns to keep as many lines as segments.
        segment.speaker = i % 2 ? "Spreker 2" : "Spreker 1";
        segment.words.push_back({text, 60.0 * i, 60.0 * i + 5});
        transcript.segments.push_back(segment);
    }
    return transcript;
}

LanguageModelSettings rigSettings(const HttpRig& rig) {
    LanguageModelSettings settings;
    settings.endpoint = rig.url();
    // Short, so that the slow answer in the failure test, which waits 4 seconds, runs into it
    // without holding up the tests for long.
    settings.idleTimeout = std::chrono::seconds(2);
    return settings;
}

// Leaves out the question for the context size at /props, so the counts and indexes in the tests
// are about chat calls alone, in the order they came in.
std::vector<nlohmann::json> chatRequests(const HttpRig& rig) {
    std::vector<nlohmann::json> found;
    for (const auto& request : rig.requests()) {
        if (request["target"] == "/v1/chat/completions") found.push_back(request["body"]);
    }
    return found;
}

std::string messageOf(const TranscriberError& error) { return error.message(); }

TEST(Summariser, TranscriptLinesCarryTimeAndSpeaker) {
    Transcript transcript = transcriptOf(0);
    transcript.duration = 600;
    // A name of nothing but white space counts as no name, so the line falls back on "Spreker 2".
    // The name for "Spreker 3" is used without the spaces around it.
    transcript.speakerNames["Spreker 2"] = "  \t";
    transcript.speakerNames["Spreker 3"] = " Anna ";
    // The first two segments share a speaker and become one line with the time of the first: 195.6
    // seconds is cut to 195, or 03:15. A start before zero shows as 00:00, and without a speaker
    // the line has just its time and text.
    transcript.segments = {{"Spreker 1", {}, {{"Hallo", 195.6, 196}}, {}},
                           {"Spreker 1", {}, {{"daar", 196.5, 197}}, {}},
                           {"Spreker 2", {}, {{"Ja", 307, 308}}, {}},
                           {"Spreker 3", {}, {{"Nee", -4, 1}}, {}},
                           {"", {}, {{"Stil", 9, 10}}, {}}};
    EXPECT_EQ(Summaries::transcriptLines(transcript),
              (std::vector<std::string>{"[03:15] Spreker 1: Hallo daar", "[05:07] Spreker 2: Ja", "[00:00] Anna: Nee", "[00:09] Stil"}));
    // The format follows the length of the whole recording, not the time of the line: at an hour,
    // 307 seconds changes from 05:07 to 0:05:07.
    transcript.duration = 3600;
    EXPECT_EQ(Summaries::transcriptLines(transcript)[1], "[0:05:07] Spreker 2: Ja");
}

TEST(Summariser, PackingFollowsTheBudget) {
    // 4096 gives 2496, which is 1600 less. The same subtraction would leave 400 for 2000, so there
    // the lower limit of 800 applies.
    EXPECT_EQ(Summaries::initialBudget(4096), 2496u);
    EXPECT_EQ(Summaries::initialBudget(2000), 800u);
    // At a cost of 102 each, 24 lines take 2448 of the 2496 and a 25th would make 2550, so the
    // last line opens a second part. The 23 line breaks show that lines are joined without one at
    // the end.
    const std::vector<std::string> lines(25, std::string(300, 'a'));
    const auto parts = Summaries::packLines(lines, 2496);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(std::count(parts[0].begin(), parts[0].end(), '\n'), 23);  // 24 lines of cost 102
    std::string longLine;
    for (int i = 0; i < 1000; ++i) longLine += "woord ";
    // A line over the budget is split between its words, so each part stays within the budget.
    const auto split = Summaries::packLines({longLine}, 800);
    EXPECT_GE(split.size(), 3u);
    for (const auto& part : split) EXPECT_LE(Summaries::tokenEstimate(part), 800u);
    // One word cannot be split: it goes whole into a part of its own although it is over the
    // budget, and the next line starts a new part. Callers therefore cannot take the budget as a
    // hard limit.
    const auto word = Summaries::packLines({std::string(2400 * 3, 'x'), "kort"}, 800);
    EXPECT_EQ(word, (std::vector<std::string>{std::string(2400 * 3, 'x'), "kort"}));
}

TEST(Summariser, CleanUpRemovesEchoedInstructions) {
    // Three kinds of echo: a whole instruction line, which disappears; an instruction up to its
    // colon with real text after it, of which the text stays; and "Who, what:", which merely
    // resembles the template and is kept. Extra blank lines shrink to one.
    const std::string answer =
        "\n\n## Summary\nThe main outcome of the conversation in two or three sentences.\nThe release moves to Friday.\n\n\n"
        "## Action items\nOne bullet per action item: Anna writes the notes.\nWho, what:\n- Bob tests\n";
    EXPECT_EQ(Summaries::cleanSummaryAnswer(answer, meetingTemplate),
              "## Summary\nThe release moves to Friday.\n\n## Action items\nAnna writes the notes.\nWho, what:\n- Bob tests");
}

TEST(Summariser, SummaryFileNameAndDocument) {
    // The slash and the colon in the template's title become hyphens in the file name, since a
    // slash would start a folder. The document below shows the title unchanged.
    EXPECT_EQ(summaryFile("/r/2026-03-04 10:15/2026-03-04 10:15.json", "Klant/interview: kort", "samenvatting"),
              fs::path("/r/2026-03-04 10:15/2026-03-04 10:15 samenvatting Klant-interview- kort.md"));
    // 200 characters of title, 14 for " samenvatting ", 40 for the template and 3 for ".md" make
    // 257, over the 255 bytes that common file systems allow for a name. The template's title
    // gives way, the recording's stays whole.
    const std::string longTitle(200, 'a');
    const fs::path longSummary = summaryFile("/r/" + longTitle + "/" + longTitle + ".json",
                                             "Klantgesprek met uitgebreide actiepunten", "samenvatting");
    EXPECT_LE(longSummary.filename().string().size(), 255u);
    EXPECT_TRUE(longSummary.filename().string().starts_with(longTitle + " samenvatting Klant"));
    const std::string document = Summaries::summaryDocument("Overleg", "Klant/interview: kort", "\n## Kern\nTekst\n\n",
                                                            std::chrono::sys_days{std::chrono::year{2026} / 3 / 4}, "nl");
    EXPECT_TRUE(document.starts_with("# Samenvatting Overleg\n\n_Template Klant/interview: kort · 4 maart 2026"));
    EXPECT_TRUE(document.ends_with("gemaakt op deze computer met het lokale taalmodel_\n\n---\n\n## Kern\nTekst\n")) << document;
}

TEST(Summariser, ShortTranscriptIsOneCall) {
    HttpRig rig;
    rig.setRoute("/v1/chat/completions", {{"chat", {{"answers", {{{"content", "## Summary\nFriday release.\n"}, {"chunks", 3}}}}}}});
    ChatServerModel model(rigSettings(rig));
    std::vector<double> reports;
    // The callback gets fractions from 0 to 1. An answer in three chunks gives four reports here,
    // the last of them 1.0.
    const std::string summary = Summaries::summarize(transcriptOf(3), meetingTemplate, model, [&](double f) { reports.push_back(f); });
    EXPECT_EQ(summary, "## Summary\nFriday release.");
    const auto requests = chatRequests(rig);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["max_tokens"], 1200);
    // Temperature 0 makes the model choose its likeliest words, so the same transcript gives as
    // steady a summary as the server can.
    EXPECT_EQ(requests[0]["temperature"], 0);
    EXPECT_EQ(requests[0]["stream"], true);
    EXPECT_EQ(requests[0]["messages"][0]["role"], "system");
    EXPECT_EQ(requests[0]["messages"][0]["content"], Summaries::summaryPrompt(meetingTemplate, "English", false));
    // The expected text is built with the same packing functions, so this test is about the
    // heading and the budget of 2496, not about how lines look.
    EXPECT_EQ(requests[0]["messages"][1]["content"],
              "Transcript:\n" + Summaries::packLines(Summaries::transcriptLines(transcriptOf(3)), 2496)[0]);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_EQ(reports.size(), 4u);
}

TEST(Summariser, LongTranscriptTakesNotesThenWritesTheSummary) {
    HttpRig rig;
    rig.setRoute("/props", {{"body", R"({"default_generation_settings":{"n_ctx":4096}})"}});
    rig.setRoute("/v1/chat/completions",
                 {{"chat", {{"answers", {{{"content", "- [00:00] release on Friday\n- Anna writes notes"}}, {{"content", "- Bob tests"}},
                                         {{"content", "## Summary\nDone."}, {"chunks", 4}}}}}}});
    ChatServerModel model(rigSettings(rig));
    const Transcript transcript = transcriptOf(80);
    // The test packs the lines itself with the budget for a context of 4096, the size /props
    // reports, to know which text each call must hold.
    const auto parts = Summaries::packLines(Summaries::transcriptLines(transcript), 2496);
    ASSERT_EQ(parts.size(), 2u);
    std::vector<double> reports;
    EXPECT_EQ(Summaries::summarize(transcript, meetingTemplate, model, [&](double f) { reports.push_back(f); }), "## Summary\nDone.");
    const auto requests = chatRequests(rig);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["messages"][0]["content"], Summaries::notesPrompt(1, 2, meetingTemplate, "English"));
    EXPECT_EQ(requests[1]["messages"][1]["content"], "Transcript part 2:\n" + parts[1]);
    EXPECT_EQ(requests[2]["messages"][0]["content"], Summaries::summaryPrompt(meetingTemplate, "English", true));
    EXPECT_EQ(requests[2]["messages"][1]["content"], "Notes:\n- [00:00] release on Friday\n- Anna writes notes\n- Bob tests");
    // Two notes calls and a final one are three equal steps, so the finished parts must show as
    // exactly 1/3 and 2/3.
    EXPECT_NE(std::find(reports.begin(), reports.end(), 1.0 / 3), reports.end());
    EXPECT_NE(std::find(reports.begin(), reports.end(), 2.0 / 3), reports.end());
    EXPECT_EQ(reports.back(), 1.0);
    // Just the finished run may report 1.0; until then progress stays at 0.97 or lower, so a bar
    // does not look done while the answer is still coming in.
    for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_LE(reports[i], 0.97);
}

TEST(Summariser, NotesThatDoNotShrinkGoWholeToTheFinalCall) {
    HttpRig rig;
    const Transcript transcript = transcriptOf(80);
    const auto parts = Summaries::packLines(Summaries::transcriptLines(transcript), 2496);
    ASSERT_EQ(parts.size(), 2u);
    // Each part's notes are as long as the part itself: packed again they still need two parts.
    rig.setRoute("/v1/chat/completions", {{"chat", {{"answers", {{{"content", parts[0]}}, {{"content", parts[1]}},
                                                                 {{"content", "## Summary\nLong."}}}}}}});
    ChatServerModel model(rigSettings(rig));
    EXPECT_EQ(Summaries::summarize(transcript, meetingTemplate, model, {}), "## Summary\nLong.");
    const auto requests = chatRequests(rig);
    ASSERT_EQ(requests.size(), 3u);
    // There is no second round of notes: notes over the budget are joined and sent in one final
    // call. Another round with a model that does not shorten would bring nothing.
    EXPECT_EQ(requests[2]["messages"][1]["content"], "Notes:\n" + parts[0] + "\n" + parts[1]);
}

// The message of a server whose context is too small, as the summariser words it.
std::string contextTooSmall(int contextSize) {
    // The number is the context size the summariser worked with: what the server reported, or 4096
    // when it reported none. The path of the settings comes from the running process, so the text
    // is put together here.
    return "De context van de server is te klein voor deze opdracht (Tovik rekende met " + std::to_string(contextSize) +
           " tokens). Geef de server een grotere context (llama.cpp: --ctx-size, Ollama: num_ctx) en zet dezelfde grootte "
           "bij \"llm.contextSize\" in " + sharedDefaults().file().string() + ".";
}

// Returns the user message of the failure, or "no error" when a summary came back, so a test can
// compare either with one EXPECT_EQ. Other exception types pass through and fail the test.
std::string summarizeError(const Transcript& transcript, LanguageModel& model) {
    try {
        Summaries::summarize(transcript, meetingTemplate, model, {});
    } catch (const TranscriberError& error) {
        return messageOf(error);
    }
    return "no error";
}

TEST(Summariser, AServerThatRefusesEveryPartIsSaidToHaveTooSmallAContextAfterThreeSmallerAttempts) {
    HttpRig rig;
    // Ten characters are fewer than any prompt holds, so each call is refused. An attempt ends at
    // its first refusal, hence three requests in all and each for part 1.
    rig.setRoute("/v1/chat/completions", {{"chat", {{"contextChars", 10}}}});
    ChatServerModel model(rigSettings(rig));
    const Transcript transcript = transcriptOf(200);
    EXPECT_EQ(summarizeError(transcript, model), contextTooSmall(4096));
    const auto requests = chatRequests(rig);
    ASSERT_EQ(requests.size(), 3u);
    // Each attempt cuts its parts to two thirds of the part the server refused.
    const auto lines = Summaries::transcriptLines(transcript);
    size_t budget = 2496;
    for (size_t i = 0; i < 3; ++i) {
        const std::string part = Summaries::packLines(lines, budget)[0];
        EXPECT_EQ(requests[i]["messages"][1]["content"], "Transcript part 1:\n" + part) << i;
        // For a part that fills its budget this goes from 2496 to 1664 to 1109. Starting from the
        // part and not from the budget matters when the part is smaller: the next one is then
        // certain to shrink. The minimum covers a part that an unsplittable word made larger than
        // its budget.
        budget = std::min(budget, Summaries::tokenEstimate(part)) * 2 / 3;
    }
}

TEST(Summariser, AWholeTranscriptThatTheServerRefusesIsSentAgainInSmallerParts) {
    HttpRig rig;
    const Transcript transcript = transcriptOf(20);
    const auto lines = Summaries::transcriptLines(transcript);
    const auto whole = Summaries::packLines(lines, 2496);
    ASSERT_EQ(whole.size(), 1u);
    const auto parts = Summaries::packLines(lines, Summaries::tokenEstimate(whole[0]) * 2 / 3);
    ASSERT_EQ(parts.size(), 2u);
    // The server takes the instructions with half the transcript, not with all of it.
    const size_t notesCall = Summaries::notesPrompt(1, 2, meetingTemplate, "English").size() + parts[0].size() + 20;
    const size_t wholeCall = Summaries::summaryPrompt(meetingTemplate, "English", false).size() + whole[0].size();
    ASSERT_LT(notesCall, wholeCall);
    rig.setRoute("/v1/chat/completions",
                 {{"chat",
                   {{"contextChars", notesCall},
                    {"answers", {{{"content", "refused"}}, {{"content", "- [00:00] release on Friday"}},
                                 {{"content", "- Anna writes the notes"}}, {{"content", "## Summary\nFriday release."}}}}}}});
    ChatServerModel model(rigSettings(rig));
    EXPECT_EQ(Summaries::summarize(transcript, meetingTemplate, model, {}), "## Summary\nFriday release.");
    const auto requests = chatRequests(rig);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["messages"][1]["content"], "Transcript:\n" + whole[0]);
    EXPECT_EQ(requests[1]["messages"][1]["content"], "Transcript part 1:\n" + parts[0]);
    EXPECT_EQ(requests[2]["messages"][1]["content"], "Transcript part 2:\n" + parts[1]);
    EXPECT_EQ(requests[3]["messages"][1]["content"], "Notes:\n- [00:00] release on Friday\n- Anna writes the notes");
}

TEST(Summariser, AShortTranscriptThatTheServerRefusesSaysAtOnceThatItsContextIsTooSmall) {
    HttpRig rig;
    // The server's context as it reports it, smaller than the instructions alone.
    rig.setRoute("/props", {{"body", R"({"default_generation_settings":{"n_ctx":256}})"}});
    rig.setRoute("/v1/chat/completions", {{"chat", {{"contextChars", 500}}}});
    ChatServerModel model(rigSettings(rig));
    // A single line cannot be cut into more parts, so there is no second attempt. The message
    // names the 256 that the server reported, not the default of 4096.
    EXPECT_EQ(summarizeError(transcriptOf(1), model), contextTooSmall(256));
    EXPECT_EQ(chatRequests(rig).size(), 1u) << "the same prompt is not sent again";
}

TEST(Summariser, NotesTooLongForTheContextWhereverTheyAreCutAreAConversationTooLong) {
    HttpRig rig;
    // Every part's notes are longer than a part: the final call holds more than the budget, and
    // the server takes the notes calls but not that one.
    const std::string notes = "- " + std::string(4000, 'x');
    // One answer serves all calls here. Cutting smaller makes the final call longer: two parts
    // bring over 8000 characters of notes, three over 12000, and with the instructions even the
    // first is past 8500.
    rig.setRoute("/v1/chat/completions", {{"chat", {{"contextChars", 8500}, {"answers", {{{"content", notes}}}}}}});
    ChatServerModel model(rigSettings(rig));
    // The notes calls went through, so a larger context is not what the user is told to set, as in
    // the tests above; the conversation itself is named as too long.
    EXPECT_EQ(summarizeError(transcriptOf(80), model), "Dit gesprek is te lang om samen te vatten.");
    size_t finalCalls = 0;
    for (const auto& request : chatRequests(rig)) {
        const std::string content = request["messages"][1]["content"];
        // The heading of the user message tells the calls apart: "Notes:" opens the final call,
        // "Transcript part" a notes call. Three final calls mean three attempts, each with smaller
        // parts.
        finalCalls += content.starts_with("Notes:");
    }
    EXPECT_EQ(finalCalls, 3u);
}

TEST(Summariser, FailuresBecomeUserMessages) {
    HttpRig rig;
    struct Case {
        const char* name;
        nlohmann::json answer;
        std::string message;
    };
    // The echoed instruction is a proper answer from the server but is empty after the clean-up,
    // so it ends in the same message as an empty one. A 503 reads as a model that is not there,
    // while a 500 passes on the server's own text.
    const std::vector<Case> cases = {
        {"empty answer", {{"content", ""}}, "Het lokale taalmodel gaf een leeg antwoord."},
        {"only echoed instructions", {{"content", "The main outcome of the conversation in two or three sentences."}},
         "Het lokale taalmodel gaf een leeg antwoord."},
        {"loading model", {{"status", 503}, {"error", "Loading model"}},
         "Het lokale taalmodel is nu niet beschikbaar. Staat het aan in Instellingen?"},
        {"filtered", {{"content", "x"}, {"finish", "content_filter"}},
         "Het veiligheidsfilter van het lokale taalmodel weigert dit gesprek samen te vatten."},
        {"server error", {{"status", 500}, {"error", "boom"}}, "Samenvatten mislukt (HTTP 500: boom)."},
        {"slow answer", {{"content", "late"}, {"delay", 4}}, "Samenvatten mislukt (het lokale taalmodel gaf 2 seconden geen antwoord)."},
        {"stream without its end", {{"content", "## Summary\nThe first half"}, {"chunks", 2}, {"cut", true}},
         "Samenvatten mislukt (het lokale taalmodel brak zijn antwoord af)."},
    };
    for (const auto& c : cases) {
        // Setting the route again replaces the answers of the case before, so each case starts
        // with its own.
        rig.setRoute("/v1/chat/completions", {{"chat", {{"answers", {c.answer}}}}});
        ChatServerModel model(rigSettings(rig));
        try {
            Summaries::summarize(transcriptOf(2), meetingTemplate, model, {});
            // ADD_FAILURE, not FAIL, so that one case without an error does not keep the remaining
            // cases from running.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const TranscriberError& error) {
            EXPECT_EQ(messageOf(error), c.message) << c.name;
        }
    }
}

TEST(Summariser, AServerThatNeverStopsIsCutOffAtLimitsFromTheTokenBudget) {
    using nlohmann::json;
    // The 100 is the token limit given to respond below; the two have to change together.
    const std::string tooLarge = "het lokale taalmodel stuurde meer dan een antwoord van 100 tokens kan zijn";
    // A raw literal does not turn \n into a line break, so the blank line that ends a server-sent
    // event is added as an ordinary literal.
    const std::string event = R"(data: {"choices":[{"delta":{"content":"x"}}]})" "\n\n";
    struct Case {
        const char* name;
        json answer;
        std::string message;  // its beginning: an error text is cut to a few hundred bytes
    };
    // The rig sends "head" once and then "repeat" without end. The cases differ in what grows: an
    // error body, one line, the number of events, events without any text, the text per event, or
    // an answer that is not a stream. A limit on just one of these would let another case run on.
    const std::vector<Case> cases = {
        {"endless error text", {{"status", 500}, {"stream", {{"repeat", "boom "}}}}, "HTTP 500: boom boom "},
        {"endless line", {{"stream", {{"head", R"(data: {"choices":[{"delta":{"content":")"}, {"repeat", "x"}}}}, tooLarge},
        {"endless small deltas", {{"stream", {{"repeat", event}}}}, tooLarge},
        {"endless empty deltas", {{"stream", {{"repeat", R"(data: {"choices":[{"delta":{}}]})" "\n\n"}}}}, tooLarge},
        {"few events of long text", {{"stream", {{"repeat", R"(data: {"choices":[{"delta":{"content":")" + std::string(2000, 'x') + "\"}}]}\n\n"}}}}, tooLarge},
        {"endless whole answer", {{"stream", {{"head", R"({"choices":[{"message":{"content":")"}, {"repeat", "x"}}}}, tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case, because bytesSent counts per route and would otherwise add up
        // over the cases.
        HttpRig rig;
        rig.setRoute("/v1/chat/completions", {{"chat", {{"answers", {c.answer}}}}});
        ChatServerModel model(rigSettings(rig));
        size_t longest = 0;
        std::string message = "no error";
        try {
            model.respond("instructions", "prompt", 100, [&](const std::string& text) { longest = std::max(longest, text.size()); });
        } catch (const GenerationError& error) {
            message = error.what();
        }
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_LE(message.size(), 310u);
        // What 100 tokens allow: 64 bytes of text each, and the body in all a few MB at most.
        EXPECT_LE(longest, 64u * 100 + 4096);
        // Wider than the client's own limit, since a server can have sent data that is still in
        // the socket buffers when the client hangs up.
        EXPECT_LT(rig.bytesSent("/v1/chat/completions"), 64 << 20);
    }
}

TEST(Summariser, NoSegmentsFailsBeforeAnyRequestAndAClosedPortIsUnavailable) {
    HttpRig rig;
    ChatServerModel model(rigSettings(rig));
    try {
        Summaries::summarize(transcriptOf(0), meetingTemplate, model, {});
        FAIL() << "no error";
    } catch (const TranscriberError& error) {
        EXPECT_EQ(messageOf(error), "Dit transcript bevat geen tekst om samen te vatten.");
    }
    // Not even the context size was asked for: a transcript without text is turned down before the
    // server is involved.
    EXPECT_TRUE(rig.requests().empty());

    // A port that was free a moment ago: nobody listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one and getsockname tells which. The socket never
    // listens and is closed before use, so a connection to that port is refused at once.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    LanguageModelSettings settings;
    settings.endpoint = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ChatServerModel closed(settings);
    // When the server cannot be asked, the context size falls back on 4096 instead of failing. The
    // failure comes with the first chat call.
    EXPECT_EQ(closed.contextSize(), 4096);
    try {
        Summaries::summarize(transcriptOf(2), meetingTemplate, closed, {});
        FAIL() << "no error";
    } catch (const TranscriberError& error) {
        EXPECT_EQ(messageOf(error), "Het lokale taalmodel is nu niet beschikbaar. Staat het aan in Instellingen?");
    }
}

TEST(Summariser, OnlyLoopbackEndpointsUnlessAllowed) {
    for (const char* url : {"http://127.0.0.1:8080", "http://localhost:11434/v1/", "http://[::1]:8080", "http://127.1.2.3"}) {
        EXPECT_TRUE(isLoopbackURL(url)) << url;
    }
    // The third begins with a loopback address but is an ordinary host name, so comparing the
    // start of the host is not enough. What is no URL at all is refused as well.
    for (const char* url : {"http://192.168.1.5:8080", "https://api.example.com", "http://127.0.0.1.example.com", "nonsense"}) {
        EXPECT_FALSE(isLoopbackURL(url)) << url;
    }
    LanguageModelSettings settings;
    settings.endpoint = "http://192.168.1.5:8080";
    settings.apiKey = "geheime-sleutel";
    try {
        // The refusal comes from the constructor, so no transcript can have gone to the other
        // computer. The message names the host so the user can find the setting, and leaves out
        // the key because messages are shown.
        ChatServerModel model(settings);
        FAIL() << "accepted";
    } catch (const TranscriberError& error) {
        EXPECT_NE(messageOf(error).find("192.168.1.5"), std::string::npos);
        EXPECT_EQ(messageOf(error).find("geheime-sleutel"), std::string::npos);
    }
    settings.allowRemote = true;
    EXPECT_NO_THROW(ChatServerModel{settings});
}

TEST(Summariser, ServerContextSizeAndApiKey) {
    HttpRig rig;
    rig.setRoute("/props", {{"body", R"({"default_generation_settings":{"n_ctx":8192}})"}});
    rig.setRoute("/v1/chat/completions", {{"chat", {{"answers", {{{"content", "## Summary\nOk."}}}}}}});
    LanguageModelSettings settings = rigSettings(rig);
    settings.apiKey = "sleutel";
    ChatServerModel model(settings);
    EXPECT_EQ(model.contextSize(), 8192);
    Summaries::summarize(transcriptOf(2), meetingTemplate, model, {});
    // The loop covers the question at /props as well as the chat call, since a server with a key
    // may guard both.
    for (const auto& request : rig.requests()) EXPECT_EQ(request["headers"]["Authorization"], "Bearer sleutel");
}

// Keeps what a run reports. Reports arrive while the run works in the background, so each one
// takes the mutex. The test reads and resets the fields without it, which holds only while no run
// is active: after wait() or after a start that returned false.
struct Recorder : SummaryRunReports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> percents;
    std::optional<std::string> done;
    std::optional<std::string> failed;
    fs::path file;
    void summaryProgress(int percent, const std::string&) override {
        std::lock_guard lock(mutex);
        percents.push_back(percent);
    }
    void summaryDone(const std::string& title, const fs::path&, const fs::path& summary) override {
        std::lock_guard lock(mutex);
        done = title;
        file = summary;
        changed.notify_all();
    }
    void summaryFailed(const std::string& message, const std::string& informative) override {
        std::lock_guard lock(mutex);
        // Headline and explanation are joined, so one comparison covers both and their order.
        failed = message + ": " + informative;
        changed.notify_all();
    }
};

TEST(SummaryRuns, OneRunAtATimeWritesTheFileOrReportsTheFailure) {
    HttpRig rig;
    // The three answers belong to the three runs below, in that order. Five chunks with a pause
    // between them keep the first run busy long enough for the second start to meet it.
    rig.setRoute("/v1/chat/completions",
                 {{"chat", {{"answers", {{{"content", "## Summary\nFriday."}, {"chunks", 5}, {"chunkDelay", 0.1}}, {{"content", ""}},
                                         {{"content", "## Summary\nSaturd"}, {"chunks", 3}, {"cut", true}}}}}}});
    test::TempDir dir;
    const fs::path json = dir / "Overleg/Overleg.json";
    test::writeFileInNewFolders(json, transcriptJSON(transcriptOf(3)));
    Recorder reports;
    // Declared after the rig and the recorder, which it uses by reference, so it is destroyed
    // before them. The function makes a new model for each run.
    SummaryRuns runs(reports, [&] { return std::make_unique<ChatServerModel>(rigSettings(rig)); });
    ASSERT_TRUE(runs.startSummary(json, {"Meeting", meetingTemplate}));
    EXPECT_FALSE(runs.startSummary(json, {"Meeting", meetingTemplate}));
    runs.wait();
    ASSERT_TRUE(reports.done);
    EXPECT_EQ(*reports.done, "Samenvatting klaar: Meeting");
    EXPECT_EQ(reports.file, dir / "Overleg/Overleg samenvatting Meeting.md");
    EXPECT_TRUE(test::readFile(reports.file).ends_with("---\n\n## Summary\nFriday.\n"));
    EXPECT_EQ(reports.percents.front(), -1);
    EXPECT_EQ(reports.percents.back(), 100);
    // A percentage is reported only when it changes, so no two in a row are equal. The run opens
    // with -1 and closes with 100.
    for (size_t i = 1; i < reports.percents.size(); ++i) EXPECT_NE(reports.percents[i], reports.percents[i - 1]);

    // The second answer is empty: the earlier summary stays as it was.
    const std::string before = test::readFile(reports.file);
    ASSERT_TRUE(runs.startSummary(json, {"Meeting", meetingTemplate}));
    runs.wait();
    ASSERT_TRUE(reports.failed);
    EXPECT_EQ(*reports.failed, "Samenvatten mislukt: Het lokale taalmodel gaf een leeg antwoord.");
    EXPECT_EQ(test::readFile(reports.file), before);

    // The third answer stops half-way without its end marker: half a summary replaces nothing.
    reports.failed.reset();
    ASSERT_TRUE(runs.startSummary(json, {"Meeting", meetingTemplate}));
    runs.wait();
    ASSERT_TRUE(reports.failed);
    EXPECT_EQ(*reports.failed, "Samenvatten mislukt: Samenvatten mislukt (het lokale taalmodel brak zijn antwoord af).");
    EXPECT_EQ(test::readFile(reports.file), before);

    // A transcript that cannot be read returns false and also reports a failure, straight from the
    // call: there is no run to wait for.
    reports.failed.reset();
    EXPECT_FALSE(runs.startSummary(dir / "missing.json", {"Meeting", meetingTemplate}));
    EXPECT_TRUE(reports.failed);

    // A template renamed on disk after the menu listed it: nothing happens.
    reports.failed.reset();
    test::writeFileInNewFolders(dir / "Templates/Renamed.md", meetingTemplate);
    // This overload looks the template up by name in the folder. "Meeting" is not there, so it
    // returns false without a report, unlike the missing transcript above.
    EXPECT_FALSE(runs.startSummary(json, dir / "Templates", "Meeting"));
    EXPECT_FALSE(runs.summarizing());
    EXPECT_FALSE(reports.failed);
}

TEST(SummaryTool, SummariseWritesTheFileAndPrintsItsPath) {
    HttpRig rig;
    rig.setRoute("/v1/chat/completions", {{"chat", {{"answers", {{{"content", "## Summary\nVia the tool."}}}}}}});
    test::TempDir dir;
    // The tool looks for its settings under these folders. Pointing both at the temporary folder
    // keeps the settings of whoever runs the tests out of the result.
    test::ScopedEnvironment home("HOME", dir.path().string());
    test::ScopedEnvironment config("XDG_CONFIG_HOME", (dir / "config").string());
    const fs::path json = dir / "Gesprek.json";
    test::writeFile(json, transcriptJSON(transcriptOf(3)));
    test::writeFile(dir / "Overleg.md", meetingTemplate);
    const auto result = test::runCommand((test::buildDir() / "tools/devtool/tovik-devtool").string() + " summarise " +
                                         test::shellQuote(json.string()) + " " + test::shellQuote((dir / "Overleg.md").string()) +
                                         " --endpoint " + rig.url());
    ASSERT_EQ(result.status, 0) << result.output;
    // The whole output is parsed, so the tool must print this one JSON value and nothing around
    // it. The template's title in the new name comes from the template's file name, "Overleg.md".
    EXPECT_EQ(nlohmann::json::parse(result.output)["file"], (dir / "Gesprek samenvatting Overleg.md").string());
    EXPECT_TRUE(test::readFile(dir / "Gesprek samenvatting Overleg.md").ends_with("## Summary\nVia the tool.\n"));
}

}  // namespace
}  // namespace tovik
