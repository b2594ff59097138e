/*
 * Turns a message key into text and fills placeholders in a format. A key is tried in the
 * installed lookup first, then in the Dutch table, and comes back unchanged when neither knows it.
 * The lookup and the document locale are process-wide state behind one mutex, so they may be set
 * and read from different threads.
 */
#include "app/transcription/TranscriptTexts.h"

#include <mutex>
#include <utility>

namespace tovik {
namespace {

std::mutex settingsMutex;
std::function<std::optional<std::string>(const std::string&)> installedLookup;
std::string documentLocale = "nl";

}  // namespace

const std::vector<TranscriptText>& transcriptTexts() {
    static const std::vector<TranscriptText> table = {
        {"transcript.unreadable", "%@ is geen transcript van Tovik."},
        {"transcript.speaker", "Spreker %@"},
        {"transcript.title", "Opname %@"},
        {"transcript.noSpeech", "Geen spraak herkend."},
        {"transcript.madeWith", std::string("Opgenomen met Tovik · ") + productWebAddress},
    };
    return table;
}

std::string localizedText(const std::string& key) {
    // The lookup is copied under the lock and called after it is released: the mutex is not
    // recursive, so a lookup that itself asked for the locale or another text would otherwise
    // block on it.
    std::function<std::optional<std::string>(const std::string&)> lookup;
    {
        std::lock_guard lock(settingsMutex);
        lookup = installedLookup;
    }
    if (lookup) {
        if (auto found = lookup(key)) return *found;
    }
    for (const auto& text : transcriptTexts()) {
        if (key == text.key) return text.dutch;
    }
    return key;
}

void setTextLookup(std::function<std::optional<std::string>(const std::string&)> lookup) {
    std::lock_guard lock(settingsMutex);
    installedLookup = std::move(lookup);
}

// "%@" takes the next value, "%2$@" the second one and "%%" gives a percent sign. Numbered
// placeholders do not advance the running position: "%2$@ %1$@ %@" with the values a and b gives
// "b a a". A placeholder without a value adds nothing.
std::string formatText(const std::string& format, const std::vector<std::string>& values) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format[i + 1] == '@') {
            if (next < values.size()) out += values[next];
            ++next;
            ++i;
        } else {
            size_t j = i + 1;
            size_t position = 0;
            // Reading stops once the number has reached 1000, so a long row of digits cannot
            // overflow it; a digit left over then stands where the "$" must be, and the text is
            // copied as it is.
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && position < 1000) {
                position = position * 10 + static_cast<size_t>(format[j] - '0');
                ++j;
            }
            if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
                if (position >= 1 && position <= values.size()) out += values[position - 1];
                // Leaves i on the "@", which the loop's own increment then passes.
                i = j + 1;
            } else {
                // Only the percent sign is copied here; the characters after it pass through the
                // loop as plain text.
                out += format[i];
            }
        }
    }
    return out;
}

std::string preferredLocale() {
    std::lock_guard lock(settingsMutex);
    return documentLocale;
}

void setPreferredLocale(const std::string& locale) {
    std::lock_guard lock(settingsMutex);
    documentLocale = locale.empty() ? "nl" : locale;
}

}  // namespace tovik
