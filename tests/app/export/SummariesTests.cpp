#include "app/export/Summaries.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tovik;
using tovik::test::TempDir;
using tovik::test::writeFile;
namespace fs = std::filesystem;

namespace {

void writeAged(const fs::path& path, const std::string& text, int minutesAgo) {
    writeFile(path, text);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
}

std::vector<std::string> names(const std::vector<WebExport::Summary>& summaries) {
    std::vector<std::string> result;
    for (const auto& summary : summaries) result.push_back(summary.name);
    return result;
}

}  // namespace

TEST(SummariesOfRecording, NamesOrderAndWhichFilesCount) {
    TempDir dir;
    writeAged(dir / "Opname 1.md", "# het transcript", 1);
    writeAged(dir / "Opname 1 Samenvatting Vergadering.md", "kop\n---\n  body\n", 30);
    writeAged(dir / "Opname 1 Samenvatting Korte notities.md", "x", 20);
    writeAged(dir / "Opname 1 Samenvatting.md", "y", 10);
    writeAged(dir / "Opname 10 Samenvatting X.md", "z", 5);
    writeAged(dir / "Opname 1 Samenvatting X.MD", "z", 5);
    writeAged(dir / "Opname 1 Samenvatting Kapot.md", "\xFF\xFE", 2);
    const auto summaries = summariesOfRecording(dir / "Opname 1.json");
    EXPECT_EQ(names(summaries), (std::vector<std::string>{"Samenvatting", "Korte notities", "Vergadering"}));

    // Rewriting a summary moves it to the front.
    writeAged(dir / "Opname 1 Samenvatting Vergadering.md", "kop\n---\n  body\n", 0);
    EXPECT_EQ(names(summariesOfRecording(dir / "Opname 1.json")).front(), "Vergadering");
}

TEST(SummariesOfRecording, TextAfterTheHeader) {
    TempDir dir;
    writeFile(dir / "R S A.md", "# Titel\n_meta_\n---\n\n   De tekst.\n- punt\n\n");
    writeFile(dir / "R S B.md", "# Titel\nzonder scheiding\n");
    const auto summaries = summariesOfRecording(dir / "R.json");
    ASSERT_EQ(summaries.size(), 2u);
    for (const auto& summary : summaries) {
        if (summary.name == "A") EXPECT_EQ(summary.markdown, "De tekst.\n- punt");
        else EXPECT_EQ(summary.markdown, "# Titel\nzonder scheiding\n");
    }
    EXPECT_TRUE(summariesOfRecording(dir / "missing" / "R.json").empty());
}

TEST(SummariesOfRecording, TabTitles) {
    EXPECT_EQ(summaryTabTitle("A", 1), "Samenvatting");
    EXPECT_EQ(summaryTabTitle("A", 0), "Samenvatting");
    EXPECT_EQ(summaryTabTitle("Korte notities", 2), "Samenvatting \xC2\xB7 Korte notities");
}
