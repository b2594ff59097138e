#include "app/library/TranscriptTexts.h"

#include "app/library/FileCoordination.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tovik {

TranscriptTexts readTranscriptTexts(const std::filesystem::path& transcript) {
    const auto text = readTextCoordinated(transcript);
    if (!text) throw std::runtime_error("cannot read " + transcript.string());
    const auto value = nlohmann::json::parse(*text, nullptr, false);
    const auto segments = value.is_object() ? value.find("segments") : value.end();
    if (!value.is_object() || value.empty() || segments == value.end() || !segments->is_array())
        throw std::runtime_error(transcript.filename().string() + " is not a transcript");
    TranscriptTexts texts;
    for (const auto& segment : *segments) {
        if (!segment.is_object()) throw std::runtime_error(transcript.filename().string() + " is not a transcript");
        std::string joined;
        const auto words = segment.find("words");
        // Words that are not all objects read as no words.
        bool wordsUsable = words != segment.end() && words->is_array();
        if (wordsUsable)
            for (const auto& word : *words) wordsUsable = wordsUsable && word.is_object();
        if (wordsUsable) {
            bool first = true;
            for (const auto& word : *words) {
                const auto wordText = word.find("text");
                if (!first) joined += ' ';
                first = false;
                if (wordText != word.end() && wordText->is_string()) joined += wordText->get<std::string>();
            }
        }
        texts.segments.push_back(std::move(joined));
    }
    if (const auto names = value.find("speakerNames"); names != value.end() && names->is_object())
        for (const auto& [label, name] : names->items())
            if (name.is_string()) texts.speakerNames.push_back(name.get<std::string>());
    return texts;
}

}  // namespace tovik
