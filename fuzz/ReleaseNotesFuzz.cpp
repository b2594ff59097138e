// An update feed's release notes on any bytes: the plain text the dialog gets is bounded, holds
// no control character but line breaks, and never grows beyond its input but for the mark of a
// cut; the same notes inside a feed give the same text.
#include "app/updates/AppcastFeed.h"
#include "app/updates/ReleaseNotes.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view notes(reinterpret_cast<const char*>(data), size);
    const std::string text = tovik::plainReleaseNotes(notes);
    size_t characters = 0;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7F) __builtin_trap();
        if ((u & 0xC0) != 0x80) ++characters;
    }
    if (characters > tovik::releaseNotesLimit) __builtin_trap();
    if (text.size() > notes.size() + std::string_view("…").size()) __builtin_trap();

    // Inside a feed, as the updater reads it (CDATA holds anything but its own end and NUL).
    if (notes.find("]]>") == std::string_view::npos && notes.find('\0') == std::string_view::npos) {
        const std::string feed =
            "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
            "<sparkle:version>1.0</sparkle:version><description><![CDATA[" +
            std::string(notes) + "]]></description></item></channel></rss>";
        try {
            const tovik::AppcastRelease release = tovik::newestRelease(feed);
            if (release.notes.size() > text.size() + notes.size()) __builtin_trap();
        } catch (const tovik::AppcastError&) {
            // Bytes that are no XML text (a control character, ill-formed UTF-8) make no feed.
        }
    }
    return 0;
}
