/*
 * Checks which files may be handed to another program and where their copies land. A file already
 * under the runtime folder's tovik directory is passed on as it is; others are copied below its
 * Share directory, after a check that they are regular files whose first bytes fit an audio
 * extension. The tests point XDG_RUNTIME_DIR at a temporary folder before asking for copies,
 * because that variable decides which files count as temporary.
 */
#include "app/export/ShareCopies.h"
#include "app/files/HandedOnFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <tuple>

using namespace tovik;
using tovik::test::readFile;
using tovik::test::TempDir;
using tovik::test::writeFile;
namespace fs = std::filesystem;

TEST(ShareCopies, InsideAFolderMeansBelowItsPathAndASeparator) {
    // Dot-dot parts are resolved before comparing: /tmp/x/../y/a is /tmp/y/a and so outside
    // /tmp/x. A shared beginning is not enough, as /tmp/xdata shows, and a folder is not inside
    // itself.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/tmp/x/a.html", "/tmp/x", true},   {"/tmp/x/a.html", "/tmp/x/", true}, {"/tmp/xdata/a", "/tmp/x", false},
        {"/tmp/x", "/tmp/x", false},         {"/tmp/x/../y/a", "/tmp/x", false}, {"/tmp/y/../x/a", "/tmp/x", true},
    };
    for (const auto& [file, folder, inside] : cases) EXPECT_EQ(isInsideFolder(file, folder), inside) << file << " in " << folder;
}

TEST(ShareCopies, TemporaryFilesPassLibraryFilesAreCopied) {
    TempDir runtime, library;
    tovik::test::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path().string());
    const fs::path temp = runtime / "tovik";
    EXPECT_TRUE(makeShareCopies({}).empty());

    fs::create_directories(temp / "Tovik-share-A");
    const fs::path page = temp / "Tovik-share-A" / "Overleg.html";
    writeFile(page, "<html>");
    // The first box of an MP4 file, then the bytes that tell the copies apart.
    const std::string box("\0\0\0\x18" "ftypM4A ", 12);
    tovik::test::writeFileInNewFolders(library / "a" / "Overleg.m4a", box + "one");
    tovik::test::writeFileInNewFolders(library / "b" / "Overleg.m4a", box + "two");
    // A folder whose name only begins with the temporary folder's name is outside it.
    const fs::path lookalike = runtime.path() / "tovikdata" / "x.txt";
    tovik::test::writeFileInNewFolders(lookalike, "three");

    // The result keeps the order of the request, so the checks below can go by index: 0 is the
    // temporary page, 1 to 3 are the files that need a copy.
    const auto copies = makeShareCopies({page, library / "a" / "Overleg.m4a", library / "b" / "Overleg.m4a", lookalike});
    ASSERT_EQ(copies.size(), 4u);
    EXPECT_EQ(copies[0], page);
    for (size_t i = 1; i < 4; ++i) {
        // A copy lies at Share/<own folder>/<name>, so two steps up from the file is Share.
        EXPECT_EQ(copies[i].parent_path().parent_path(), temp / "Share") << copies[i];
    }
    EXPECT_EQ(copies[1].filename(), "Overleg.m4a");
    EXPECT_EQ(copies[2].filename(), "Overleg.m4a");
    // Both sources are called Overleg.m4a. Separate folders let each copy keep that name without
    // one overwriting the other.
    EXPECT_NE(copies[1].parent_path(), copies[2].parent_path());
    EXPECT_EQ(readFile(copies[1]), box + "one");
    EXPECT_EQ(readFile(copies[2]), box + "two");
    EXPECT_EQ(readFile(copies[3]), "three");

    // One missing source makes the whole request throw; it is not left out of the result silently.
    EXPECT_ANY_THROW(makeShareCopies({library / "missing.m4a"}));
}

// What a share copy takes: a regular file of the folder itself, with the bytes its audio name
// promises; a link, a folder, a pipe or other bytes under an audio name are refused.
TEST(ShareCopies, OnlyTheFolderOwnFilesAsTheirNamesSay) {
    TempDir runtime, library;
    tovik::test::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path().string());
    const fs::path folder = library / "Overleg";
    fs::create_directories(folder);
    writeFile(library / "secret.txt", "secret");
    // The length is given because the literal holds zero bytes: 4 for RIFF, 4 for the size, 4 for
    // WAVE and 4 for the fmt tag make 16. Without it the string would end after five bytes.
    const std::string riff("RIFF\x24\0\0\0WAVEfmt ", 16);
    // The target is relative to the Overleg folder and does exist, so a refusal comes from the
    // file being a link and not from a dangling one.
    fs::create_symlink("../secret.txt", folder / "Link.m4a");
    fs::create_symlink("../secret.txt", folder / "Link.txt");
    fs::create_directories(folder / "Map.m4a");
    // Opening a pipe for reading normally waits for a writer, and there is none here. Code that
    // opened it that way before checking its type would hang this test.
    ASSERT_EQ(::mkfifo((folder / "Pijp.wav").c_str(), 0600), 0);
    writeFile(folder / "Tekst.wav", "no riff here");
    writeFile(folder / "Echt.wav", riff);
    writeFile(folder / "Leeg.wav", "");
    writeFile(folder / "Notities.txt", "notes");
    using Kind = HandedOnFileError::Kind;
    // No kind means that the copy must succeed. The same sort of plain text is refused as
    // Tekst.wav but accepted as Notities.txt, since only audio names promise certain bytes.
    const std::pair<const char*, std::optional<Kind>> cases[] = {
        {"Link.m4a", Kind::notOwnFile}, {"Link.txt", Kind::notOwnFile}, {"Map.m4a", Kind::notOwnFile},
        {"Pijp.wav", Kind::notOwnFile}, {"Tekst.wav", Kind::notAudio},   {"Echt.wav", std::nullopt},
        {"Leeg.wav", std::nullopt},     {"Notities.txt", std::nullopt},
    };
    for (const auto& [name, refusal] : cases) {
        try {
            const auto copies = makeShareCopies({folder / name});
            EXPECT_FALSE(refusal) << name << " was copied";
            EXPECT_EQ(readFile(copies.at(0)), readFile(folder / name)) << name;
        } catch (const HandedOnFileError& refused) {
            // An unexpected refusal fails here too, because a kind never equals an empty optional.
            EXPECT_EQ(refused.kind(), refusal) << name;
        }
    }
    // The magic numbers of each audio name (any case), and names of other files unchecked.
    const std::tuple<std::string, std::string, bool> heads[] = {
        {std::string("\0\0\0\x20" "ftypisom", 12), "MP4", true}, {std::string("\0\0\0\x08wide", 8), "mov", true},
        {"ID3\x04", "mp3", true},  {"\xFF\xFB\x90", "mp3", true}, {"\xFF\xF1\x50", "aac", true},
        {riff, "wav", true},        {std::string("FORM\0\0\0\x10" "AIFC", 12), "aifc", true}, {"fLaC", "flac", true},
        {"caff\0\x01", "caf", true}, {"PK\x03\x04", "m4a", false}, {std::string("RIFF\0\0\0\0AVI ", 12), "wav", false},
        {"OggS", "flac", false},    {"<html>", "mp3", false},        {"anything", "json", true},
    };
    // RIFF alone does not make a wav: the AVI case differs only in the form type at byte 8. In the
    // MP4 family the box type at byte 4 counts, and for mov a leading wide box passes as well.
    for (const auto& [head, extension, passes] : heads) {
        EXPECT_EQ(beginsAsItsAudioFormat(head, extension), passes) << extension << " " << head;
    }
}
