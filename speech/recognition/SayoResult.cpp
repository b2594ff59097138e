/*
 * Constructs and serialises timed words, and holds the fixed set of supported language codes.
 */
#include "speech/recognition/SayoResult.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tovik {

// A start of 2.0 with an end of 1.5 gives an end of 2.0, so the duration is 0, not negative.
Word::Word(std::string text, double start, double end)
    : text(std::move(text)), start(start), end(std::max(start, end)) {}

void to_json(nlohmann::json& json, const Word& word) {
    json = nlohmann::json{{"text", word.text}, {"start", word.start}, {"end", word.end}};
}

void to_json(nlohmann::ordered_json& json, const Word& word) {
    // This JSON type keeps insertion order, so the assignments below fix the key order.
    json = nlohmann::ordered_json::object();
    json["text"] = word.text;
    json["start"] = word.start;
    json["end"] = word.end;
}

// A missing key or a wrong type throws.
void from_json(const nlohmann::json& json, Word& word) {
    word.text = json.at("text").get<std::string>();
    word.start = json.at("start").get<double>();
    word.end = json.at("end").get<double>();
}

const std::set<std::string>& sayoSupportedLanguages() {
    static const std::set<std::string> languages{
        "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it",
        "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"};
    return languages;
}

}  // namespace tovik
