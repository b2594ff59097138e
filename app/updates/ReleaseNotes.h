// The release notes of an update feed as the plain text the update dialog shows: the feed may
// come from any host (a redirect takes it anywhere), so its notes are cut to a bounded length
// and their markup removed here, in one pass over the text, before any widget sees them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik {

// At most this many characters of notes are kept; longer notes end in "…".
constexpr std::size_t releaseNotesLimit = 20'000;

// Notes without tags stay as written (line breaks kept). Notes with tags read as HTML: tags,
// comments and what scripts and style sheets hold are dropped, blocks and <br> become line
// breaks, other white space one space, and character references the characters they name.
// Linear in the length of the notes, however the tags nest; control characters are dropped.
std::string plainReleaseNotes(std::string_view notes);

}  // namespace tovik
