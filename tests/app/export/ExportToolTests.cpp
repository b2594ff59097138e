/*
 * Runs the developer tool as its own process on a temporary copy of the Overleg transcript, then
 * judges it by exit status, the JSON it prints and the files it writes. The exports all read that
 * one copy, and each output has its own name beside it.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using tovik::test::readFile;
using tovik::test::runCommand;
using tovik::test::shellQuote;
using tovik::test::TempDir;
namespace fs = std::filesystem;

TEST(ExportTool, PageAndDocuments) {
    TempDir dir;
    const fs::path folder = dir / "Overleg";
    fs::copy(tovik::test::sourceDir() / "tests/app/export/fixtures/Overleg", folder, fs::copy_options::recursive);
    const std::string devtool = tovik::test::devtoolCommand({"XDG_RUNTIME_DIR=" + dir.path().string()});
    const std::string transcript = shellQuote((folder / "Overleg.json").string());

    const auto page = runCommand(devtool + " export-page " + transcript + " --out " + shellQuote((dir / "out").string()));
    ASSERT_EQ(page.status, 0);
    // For a page, --out names a folder and the file takes the transcript's name: Overleg.json
    // gives out/Overleg.html.
    EXPECT_EQ(nlohmann::json::parse(page.output)["file"], (dir / "out" / "Overleg.html").string());

    const auto text = runCommand(devtool + " export-doc " + transcript + " --summary Kort --no-transcript --format txt --out " +
                                 shellQuote((dir / "doc.txt").string()));
    ASSERT_EQ(text.status, 0);
    const std::string document = readFile(dir / "doc.txt");
    EXPECT_NE(document.find("Samenvatting \xC2\xB7 Kort\n\nEen kort overleg over kosten en levering."), std::string::npos);
    EXPECT_EQ(document.find("Goedemorgen"), std::string::npos);

    const auto pdf = runCommand(devtool + " export-doc " + transcript + " --format pdf --out " +
                                shellQuote((dir / "doc.pdf").string()));
    ASSERT_EQ(pdf.status, 0);
    // pdfinfo pads its labels so that values start after 17 characters, here eight for the label
    // and nine spaces. The match depends on that layout.
    EXPECT_NE(runCommand("pdfinfo " + shellQuote((dir / "doc.pdf").string())).output.find("Creator:         Tovik"),
              std::string::npos);
    // Run from the build tree with no resources folder named, the tool finds the build's logo: the
    // first page carries it.
    const auto bare = runCommand("env -u TOVIK_RESOURCES " + devtool + " export-doc " + transcript +
                                 " --format pdf --out " + shellQuote((dir / "bare.pdf").string()));
    ASSERT_EQ(bare.status, 0);
    const auto images = runCommand("pdfimages -list " + shellQuote((dir / "bare.pdf").string()));
    // The columns are page, image number and type, so this row is image 0 on page 1.
    EXPECT_NE(images.output.find("   1     0 image"), std::string::npos) << images.output;

    // A summary title that is not found ends with status 1 and leaves no file, rather than a
    // document without that summary.
    EXPECT_EQ(runCommand(devtool + " export-doc " + transcript + " --summary Geen --format md --out " +
                         shellQuote((dir / "x.md").string()) + " 2>/dev/null").status, 1);
    EXPECT_FALSE(fs::exists(dir / "x.md"));
    EXPECT_NE(runCommand(devtool + " export-page " + transcript + " 2>/dev/null").status, 0);
}
