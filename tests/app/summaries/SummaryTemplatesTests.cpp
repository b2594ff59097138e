#include "app/preferences/Preferences.h"
#include "app/summaries/SummaryTemplates.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::string> namesOf(const std::vector<Summaries::Template>& templates) {
    std::vector<std::string> names;
    for (const auto& t : templates) names.push_back(t.name);
    return names;
}

TEST(SummaryTemplates, ExamplesOfEveryLanguageHaveTheirSections) {
    const std::vector<size_t> sections = {5, 8, 9, 4};
    ASSERT_EQ(Summaries::exampleData().size(), 10u);
    for (const auto& [code, language] : Summaries::exampleData()) {
        ASSERT_EQ(language.templates.size(), 4u) << code;
        for (size_t i = 0; i < 4; ++i) {
            const std::string& text = language.templates[i].text;
            size_t headings = 0;
            for (size_t at = text.find("## "); at != std::string::npos; at = text.find("\n## ", at + 1)) ++headings;
            EXPECT_EQ(headings, sections[i]) << code << " " << language.templates[i].name;
            EXPECT_TRUE(text.ends_with(".\n") && !text.ends_with("\n\n")) << code;
        }
    }
    EXPECT_EQ(Summaries::exampleData().at("nl").templates[3].name, "Algemene samenvatting");
    EXPECT_EQ(Summaries::newestExampleNames().size(), 10u);
    EXPECT_EQ(Summaries::fileWord(std::string("fr")), "résumé");
    EXPECT_EQ(Summaries::fileWord(std::string("xx")), "summary");
    EXPECT_EQ(Summaries::fileWord(std::nullopt), "summary");
}

TEST(SummaryTemplates, ListingKeepsTextFilesWithTextSortedByNumber) {
    TempDir dir;
    writeFile(dir / "Overleg 10.md", "## A\nB\n");
    writeFile(dir / "Overleg 2.md", "## A\nB\n");
    writeFile(dir / ".Verborgen.md", "## A\nB\n");
    writeFile(dir / "Leeg.txt", " \n\t\n");
    writeFile(dir / "Folder.pdf", "%PDF");
    writeFile(dir / "Kapot.md", std::string("\xff\xfe", 2));
    const auto found = Summaries::templates(dir.path());
    EXPECT_EQ(namesOf(found), (std::vector<std::string>{".Verborgen", "Overleg 2", "Overleg 10"}));
    EXPECT_EQ(found[1].text, "## A\nB\n");
    EXPECT_TRUE(Summaries::templates(dir / "missing").empty());
}

TEST(SummaryTemplates, CreatingTwiceNumbersTheSecond) {
    TempDir dir;
    const fs::path folder = dir / "a/Templates";
    EXPECT_EQ(Summaries::createTemplate(folder, "nl"), folder / "Nieuw template.md");
    EXPECT_EQ(Summaries::createTemplate(folder, "nl"), folder / "Nieuw template 2.md");
    EXPECT_EQ(readFile(folder / "Nieuw template.md").size(), 165u);
    EXPECT_TRUE(readFile(folder / "Nieuw template 2.md").starts_with("## Kern\n"));
    EXPECT_TRUE(readFile(Summaries::createTemplate(folder, "de")).starts_with("## Key points\n"));
    writeFile(dir / "file", "x");
    EXPECT_THROW(Summaries::createTemplate(dir / "file/Templates", "nl"), std::exception);
}

TEST(SummaryTemplates, FirstInstallationWritesTheLanguagesExamplesOnce) {
    TempDir dir;
    Preferences settings(dir / "shared.json");
    const fs::path folder = dir / "Templates";
    Summaries::installExampleTemplates(folder, "fr", settings);
    EXPECT_EQ(namesOf(Summaries::templates(folder)).size(), 4u);
    EXPECT_TRUE(fs::exists(folder / "Entretien d’embauche.md"));
    for (const auto& name : Summaries::newestExampleNames()) EXPECT_TRUE(settings.boolValue("templateAdded." + name).value_or(false));
    fs::remove_all(folder);
    fs::create_directories(folder);
    Summaries::installExampleTemplates(folder, "fr", settings);
    EXPECT_TRUE(fs::is_empty(folder));

    Preferences other(dir / "other.json");
    Summaries::installExampleTemplates(dir / "English", "xx", other);
    EXPECT_TRUE(fs::exists(dir / "English/Generic summary.md"));
    EXPECT_EQ(Summaries::templates(dir / "English").size(), 4u);
}

TEST(SummaryTemplates, ExistingFolderReceivesOnlyTheNewestExample) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, {"Algemene samenvatting.md"}},
        {{"Mijn template.md"}, {"Algemene samenvatting.md", "Mijn template.md"}},
        {{"generic SUMMARY.txt"}, {"generic SUMMARY.txt"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Preferences settings(dir / "shared.json");
        const fs::path folder = dir / "Templates";
        fs::create_directories(folder);
        for (const auto& file : c.files) writeFile(folder / file, "## A\nB\n");
        Summaries::installExampleTemplates(folder, "nl", settings);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected);
        EXPECT_TRUE(settings.boolValue("templateAdded.Algemene samenvatting").value_or(false));
    }
}

TEST(SummaryTemplates, AFailedInstallationDoesNotSetTheMarkers) {
    TempDir dir;
    Preferences settings(dir / "shared.json");
    writeFile(dir / "Music", "not a folder yet");
    const fs::path folder = dir / "Music/Templates";
    Summaries::installExampleTemplates(folder, "nl", settings);
    EXPECT_FALSE(settings.contains("templateAdded.Algemene samenvatting"));
    fs::remove(dir / "Music");
    Summaries::installExampleTemplates(folder, "nl", settings);
    EXPECT_EQ(Summaries::templates(folder).size(), 4u);
    EXPECT_TRUE(settings.boolValue("templateAdded.Algemene samenvatting").value_or(false));
}

TEST(SummaryTemplates, CopyingReplacesOnlyWithOverwrite) {
    TempDir dir;
    test::writeFileInNewFolders(dir / "from/Overleg.md", "nieuw");
    test::writeFileInNewFolders(dir / "to/Overleg.md", "oud");
    writeFile(dir / "from/Notities.txt", "tekst");
    writeFile(dir / "from/.verborgen.md", "x");
    writeFile(dir / "from/plaatje.png", "x");
    Summaries::copyTemplates(dir / "from", dir / "to", false);
    EXPECT_EQ(readFile(dir / "to/Overleg.md"), "oud");
    EXPECT_EQ(readFile(dir / "to/Notities.txt"), "tekst");
    EXPECT_FALSE(fs::exists(dir / "to/.verborgen.md"));
    EXPECT_FALSE(fs::exists(dir / "to/plaatje.png"));
    Summaries::copyTemplates(dir / "from", dir / "to", true);
    EXPECT_EQ(readFile(dir / "to/Overleg.md"), "nieuw");
    Summaries::copyTemplates(dir / "missing", dir / "new", true);
    EXPECT_TRUE(fs::is_directory(dir / "new"));
}

TEST(SummaryTemplates, ANamedPipeAmongTheTemplatesIsRefusedNotWaitedOn) {
    TempDir dir;
    test::writeFileInNewFolders(dir / "listed/Overleg.md", "## A\nB\n");
    test::FeedingPipe listed(dir / "listed/x.md", "## Uit de pijp\nB\n");
    EXPECT_EQ(namesOf(Summaries::templates(dir / "listed")), std::vector<std::string>{"Overleg"});

    test::writeFileInNewFolders(dir / "to/x.md", "oud");
    fs::create_directory(dir / "from");
    test::FeedingPipe copied(dir / "from/x.md", "## Uit de pijp\nB\n");
    EXPECT_THROW(Summaries::copyTemplates(dir / "from", dir / "to", true), std::system_error);
    EXPECT_EQ(readFile(dir / "to/x.md"), "oud");
}

TEST(SummaryTemplates, FolderLiesUnderTheDefaultRecordingsFolderUnlessSyncIsOn) {
    TempDir dir;
    test::ScopedEnvironment home("HOME", dir.path().string());
    test::ScopedEnvironment music("XDG_MUSIC_DIR", nullptr);
    EXPECT_EQ(Summaries::templatesFolder().filename(), "Templates");
    EXPECT_EQ(Summaries::templatesFolder().parent_path().filename(), "Tovik");
    EXPECT_EQ(Summaries::templatesFolder(dir / "Sync"), dir / "Sync/Templates");
}

}  // namespace
}  // namespace tovik
