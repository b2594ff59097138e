/*
 * Checks the texts made from a transcript: times, dates, titles, the line of details, Markdown and
 * plain text, and also how the language of the words is recognised. Tests that write dates or
 * documents share a fixture that puts ICU's default zone on UTC. The line of details asks an
 * identifier installed through setLanguageIdentifier, which outlives a single call, so the test
 * that installs a fake removes it at its end. The CLD2 tests make their own identifier and call it
 * directly.
 */
#include "app/files/RecordingNames.h"
#include "app/transcripts/LanguageIdentifier.h"
#include "app/transcripts/TranscriptDocuments.h"
#include "tests/app/transcripts/TranscriptFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace tovik;
using tovik::test::readFile;
namespace fs = std::filesystem;
using tovik::test::transcriptFixture;

namespace {

// Documents are compared in UTC, whatever the machine's zone.
class Documents : public ::testing::Test {
protected:
    // adoptDefault takes ownership of the zone, so nothing is deleted here. The setting holds for
    // the whole process, also after the test.
    void SetUp() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC")); }
};

// Gives a fixed answer whatever the text, and keeps the text so that a test can see how much of it
// was passed.
class FixedLanguage : public LanguageIdentifier {
public:
    explicit FixedLanguage(std::optional<std::string> code) : code_(std::move(code)) {}
    std::optional<std::string> dominantLanguage(std::string_view text) const override {
        // Copied, because the view may point at a text that is gone once the call returns.
        seen = std::string(text);
        return code_;
    }
    // Mutable because the overridden method is const and still has to note its input.
    mutable std::string seen;

private:
    std::optional<std::string> code_;
};

// One segment of `count` equal words, a second apart. The count matters because the language is
// looked for from 12 words on.
Transcript words(int count, const std::string& speaker = "") {
    Transcript t;
    Segment segment{speaker, std::nullopt, {}, std::nullopt};
    for (int i = 0; i < count; ++i) segment.words.push_back({"woord", double(i), i + 0.5});
    t.segments = {segment};
    return t;
}

}  // namespace

TEST(TimeTexts, TimeTextAndClockText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds are cut off, not rounded: 59.9 is still 0:59. Negative values and NaN give 0:00.
    // Values too large for a 64-bit count of seconds stop at its maximum, 9223372036854775807,
    // which is 2562047788015215 hours, 30 minutes and 7 seconds.
    const std::pair<double, const char*> times[] = {
        {0, "0:00"}, {7, "0:07"}, {59.9, "0:59"}, {3599.9, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {-5, "0:00"}, {nan, "0:00"}, {-inf, "0:00"}, {inf, "2562047788015215:30:07"}, {1e300, "2562047788015215:30:07"},
    };
    for (const auto& [seconds, text] : times) EXPECT_EQ(timeText(seconds), text) << seconds;
    // Without hours the minutes run on past 59, so 7500 s is 125:00; with hours they are shown
    // even when zero, so 5 s is 0:00:05.
    const std::tuple<double, bool, const char*> clocks[] = {
        {65, false, "01:05"}, {7500, false, "125:00"}, {3725, true, "1:02:05"}, {5, true, "0:00:05"},
        {-3, false, "00:00"}, {nan, true, "0:00:00"},
    };
    for (const auto& [seconds, hours, text] : clocks) EXPECT_EQ(clockText(seconds, hours), text) << seconds;
}

TEST(RecordingNames, OnlyTheRecordersDateNamesCount) {
    // A suffix counts from 2 upwards, so _2 and _17 pass and _1 does not. The date has to exist in
    // the calendar, which refuses 30 February and month 13, and the time has to stay below 24:00.
    const std::pair<const char*, bool> names[] = {
        {"2024-05-01_10-30", true}, {"2024-05-01_10-30_2", true}, {"2024-05-01_10-30_17", true},
        {"2024-05-01_10-30_1", false}, {"2024-05-01_10-30_", false}, {"2024-05-01_10-30_2a", false},
        {"2024-05-01 10-30", false}, {"2024-13-01_10-30", false}, {"2024-02-30_10-30", false},
        {"2024-05-01_24-00", false}, {"2024-05-01_10-60", false}, {"2024-05-01_10-30_2_3", false},
        {"24-05-01_10-30", false}, {"2024-05-01_1030", false}, {"2024/05/01_10-30", false},
        {"2024-05-01_10-30_-2", false}, {"", false},
    };
    for (const auto& [name, expected] : names) EXPECT_EQ(isRecordingName(name), expected) << name;
}

TEST_F(Documents, DateTitlesReadAsDatesInTheLocale) {
    EXPECT_EQ(readableDateTitle("2024-05-01 10:30", "nl"), "woensdag 1 mei 2024 om 10:30");
    EXPECT_EQ(readableDateTitle("2024-05-01 10:30", "en_US"), "Wednesday, May 1, 2024 at 10:30");
    // A title that is not exactly a valid date and time comes back unchanged. That includes the
    // form with an underscore, which is how files are named, not titles.
    for (const char* title : {"Overleg", "2024-05-01 10:30 x", "2024-05-01_10-30", "2024-13-01 10:30", ""}) {
        EXPECT_EQ(readableDateTitle(title, "nl"), title);
    }
    Transcript t;
    t.title = "2024-05-01 10:30";
    // The word "Opname" comes before a date title only; a title in words is shown as it is.
    EXPECT_EQ(t.displayTitle("nl"), "Opname woensdag 1 mei 2024 om 10:30");
    t.title = "Overleg";
    EXPECT_EQ(t.displayTitle("nl"), "Overleg");
}

TEST_F(Documents, MarkdownGoldens) {
    for (const char* name : {"conversation", "silent"}) {
        const Transcript t = readTranscript(transcriptFixture(std::string(name) + ".json"));
        // The expected file holds the head and the body in one, so the two results are joined
        // before they are compared.
        EXPECT_EQ(transcriptMarkdown(t, "nl") + transcriptMarkdownBody(t), readFile(transcriptFixture(std::string(name) + ".nl.md")))
            << name;
        EXPECT_EQ(transcriptPlainText(t, "nl"), readFile(transcriptFixture(std::string(name) + ".nl.txt"))) << name;
    }
}

TEST_F(Documents, MetaLineItems) {
    // The test keeps its own pointer to the identifier, so that it can read `seen` after metaLine
    // has used it.
    auto identifier = std::make_shared<FixedLanguage>("fr");
    setLanguageIdentifier(identifier);
    Transcript t = words(11, "");
    t.duration = 65;
    EXPECT_EQ(metaLine(t, "nl"), (std::vector<std::string>{"📼 1:05", std::string("Opgenomen met Tovik · ") + TOVIK_WEB_ADDRESS}))
        << "fewer than 12 words, no recording date, no speaker labels";
    // A fresh transcript, so the duration is back at zero. With 12 words the language is now
    // named.
    t = words(12, "Ik");
    (*t.extra)["location"] = {{"latitude", 52.0}, {"longitude", "4.9"}};
    EXPECT_EQ(metaLine(t, "nl")[0], "📼 0:00 · Frans · Ik");
    EXPECT_EQ(metaLine(t, "nl").size(), 2u) << "a location without a number for longitude gives no line";
    EXPECT_EQ(metaLine(t, "fr")[0], "📼 0:00 · Français · Ik") << "capitalised by the locale's rules";
    (*t.extra)["location"] = {{"latitude", -33.868819}, {"longitude", 151.00006}};
    // Coordinates are rounded to four decimals: 151.00006 becomes 151.0001.
    EXPECT_EQ(metaLine(t, "nl")[1], "📍 -33.8688, 151.0001");
    t.recorded = tovik::test::utc(2024, 5, 1, 8, 30);
    // ICU puts a narrow no-break space before AM here, so an ordinary space in the expected text
    // would not match.
    EXPECT_EQ(metaLine(t, "en_US")[0], "📼 Wednesday, May 1, 2024 at 8:30\u202FAM · 0:00 · French · Ik");

    identifier = std::make_shared<FixedLanguage>(std::nullopt);
    setLanguageIdentifier(identifier);
    // An identifier without an answer leaves the language out altogether; no empty item or extra
    // separator stays behind.
    EXPECT_EQ(metaLine(t, "nl")[0], "📼 woensdag 1 mei 2024 om 08:30 · 0:00 · Ik");
    // There are still 12 words, so the identifier is asked. The first word alone is longer than
    // the limit, so the cut has to fall inside a word.
    t.segments[0].words[0].text = std::string(30000, 'a');
    metaLine(t, "nl");
    EXPECT_EQ(identifier->seen.size(), 20000u) << "the identifier reads the first 20,000 characters";
    // Takes the fake away again, so that later tests do not get its answers.
    setLanguageIdentifier(nullptr);
}

TEST(LanguageIdentification, CLD2AnswersOnlyWhenReliable) {
    const auto cld2 = makeCLD2LanguageIdentifier();
    EXPECT_EQ(cld2->dominantLanguage("Goedemorgen, vandaag praten we over het nieuwe project en over de plannen van "
                                     "het team voor de komende weken."),
              "nl");
    EXPECT_EQ(cld2->dominantLanguage("L-għodwa t-tajba, illum se nitkellmu dwar il-proġett il-ġdid u dwar "
                                     "il-pjanijiet tat-tim għall-ġimgħat li ġejjin."),
              "mt");
    EXPECT_EQ(cld2->dominantLanguage("ok ok ok"), std::nullopt);
    // Twelve items are enough words, but digits carry no language.
    EXPECT_EQ(cld2->dominantLanguage("12 34 56 78 90 12 34 56 78 90 12 34"), std::nullopt);
    // The explicit length takes in the last byte, which opens a character that does not follow.
    // Bytes that are not valid UTF-8 give no answer instead of an error.
    EXPECT_EQ(cld2->dominantLanguage(std::string("\xFF\xFE broken \xC3", 11)), std::nullopt);
    EXPECT_EQ(languageName("nl", "nl"), "Nederlands");
    // The second code is the language in which the name is written, so English is "Englisch" in
    // German.
    EXPECT_EQ(languageName("en", "de"), "Englisch");
    EXPECT_EQ(languageName("qq", "nl"), std::nullopt);
}

TEST(LanguageIdentification, CLD2KnowsEveryLanguageOfTheRecogniser) {
    // One everyday sentence in each of the recogniser's 25 languages. CLD2 takes short Croatian
    // for Bosnian, its close neighbour.
    const std::pair<const char*, const char*> samples[] = {
        {"bg", "Добро утро, днес ще говорим за новия проект и за плановете на екипа през следващите няколко седмици."},
        {"cs", "Dobré ráno, dnes budeme mluvit o novém projektu a o plánech týmu na několik příštích týdnů."},
        {"da", "Godmorgen, i dag skal vi tale om det nye projekt og om holdets planer for de næste par uger."},
        {"de", "Guten Morgen, heute sprechen wir über das neue Projekt und über die Pläne des Teams für die nächsten Wochen."},
        {"el", "Καλημέρα, σήμερα θα μιλήσουμε για το νέο έργο και για τα σχέδια της ομάδας τις επόμενες εβδομάδες."},
        {"en", "Good morning, today we will talk about the new project and about the plans of the team for the next few weeks."},
        {"es", "Buenos días, hoy vamos a hablar del nuevo proyecto y de los planes del equipo para las próximas semanas."},
        {"et", "Tere hommikust, täna räägime uuest projektist ja meeskonna plaanidest järgmiseks paariks nädalaks."},
        {"fi", "Hyvää huomenta, tänään puhumme uudesta projektista ja tiimin suunnitelmista seuraaville viikoille."},
        {"fr", "Bonjour, aujourd'hui nous allons parler du nouveau projet et des projets de l'équipe pour les prochaines semaines."},
        {"hr", "Dobro jutro, danas ćemo razgovarati o novom projektu i o planovima tima za sljedećih nekoliko tjedana."},
        {"hu", "Jó reggelt, ma az új projektről és a csapat terveiről fogunk beszélni a következő néhány hétre."},
        {"it", "Buongiorno, oggi parleremo del nuovo progetto e dei piani della squadra per le prossime settimane."},
        {"lt", "Labas rytas, šiandien kalbėsime apie naują projektą ir apie komandos planus ateinančioms kelioms savaitėms."},
        {"lv", "Labrīt, šodien mēs runāsim par jauno projektu un par komandas plāniem nākamajām dažām nedēļām."},
        {"mt", "L-għodwa t-tajba, illum se nitkellmu dwar il-proġett il-ġdid u dwar il-pjanijiet tat-tim għall-ġimgħat li ġejjin."},
        {"nl", "Goedemorgen, vandaag praten we over het nieuwe project en over de plannen van het team voor de komende weken."},
        {"pl", "Dzień dobry, dzisiaj porozmawiamy o nowym projekcie i o planach zespołu na najbliższe kilka tygodni."},
        {"pt", "Bom dia, hoje vamos falar sobre o novo projeto e sobre os planos da equipa para as próximas semanas."},
        {"ro", "Bună dimineața, astăzi vom vorbi despre noul proiect și despre planurile echipei pentru următoarele săptămâni."},
        {"ru", "Доброе утро, сегодня мы поговорим о новом проекте и о планах команды на ближайшие несколько недель."},
        {"sk", "Dobré ráno, dnes budeme hovoriť o novom projekte a o plánoch tímu na niekoľko nasledujúcich týždňov."},
        {"sl", "Dobro jutro, danes bomo govorili o novem projektu in o načrtih ekipe za naslednjih nekaj tednov."},
        {"sv", "God morgon, idag ska vi prata om det nya projektet och om lagets planer för de närmaste veckorna."},
        {"uk", "Доброго ранку, сьогодні ми поговоримо про новий проект і про плани команди на найближчі кілька тижнів."},
    };
    const auto cld2 = makeCLD2LanguageIdentifier();
    for (const auto& [code, text] : samples) {
        const auto found = cld2->dominantLanguage(text);
        if (std::string(code) == "hr") EXPECT_TRUE(found == "hr" || found == "bs") << found.value_or("none");
        else EXPECT_EQ(found, code);
    }
}

TEST(MergedSegments, RunsOfOneLabelJoin) {
    // Only the label decides about joining: the first two differ in channel and speaker number and
    // still become one, which keeps the channel and the absent number of the first. The last "Ik"
    // stays apart, because "X" stands between.
    const std::vector<Segment> segments = {
        {"Ik", 0, {{"a", 1, 2}}, std::nullopt}, {"Ik", 1, {{"b", 3, 4}}, 5}, {"X", 1, {{"c", 5, 6}}, 1},
        {"Ik", 0, {{"d", 7, 8}}, std::nullopt}};
    const auto merged = mergedSegments(segments);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0], (Segment{"Ik", 0, {{"a", 1, 2}, {"b", 3, 4}}, std::nullopt}));
    EXPECT_EQ(merged[2].text(), "d");
}

TEST_F(Documents, MarkdownBodyBlocksAndMarkers) {
    Transcript t;
    t.segments = {{"", std::nullopt, {{"Hallo", 5, 6}}, std::nullopt}, {"Ik", 0, {{"Ja", 8, 9}}, std::nullopt},
                  {"Ik", 0, {{"goed.", 9.5, 10}}, std::nullopt}};
    // Marker times are rounded to tenths, so 7.96 becomes 8.0 and falls in the block that starts
    // at 8. The marker at 1 lies before all words and is placed after the first block. The note is
    // found by its time written with one decimal, "20.0".
    t.setMarkers(Markers({1.0, 7.96, 20}, {{"20.0", "Einde"}}));
    EXPECT_EQ(transcriptMarkdownBody(t),
              "**0:05**  \nHallo\n\n🚩 0:01\n\n**0:08 · Ik**  \nJa goed.\n\n🚩 0:08\n\n🚩 0:20 Einde\n\n");
    // The plain form gives one string per block, with the markers as lines inside it instead of
    // paragraphs of their own.
    EXPECT_EQ(transcriptPlainBody(t), (std::vector<std::string>{"0:05\nHallo\n🚩 0:01", "0:08 · Ik\nJa goed.\n🚩 0:08\n🚩 0:20 Einde"}));
}
