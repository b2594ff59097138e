/*
 * Serves the transcriber's preferences from two stores: speaker labelling, the load time and the
 * crosstalk values go through the shared store, the prepared builds through the standard one. The
 * stored variant keeps no copy, so each getter asks its store again, while the memory variant
 * answers from its own fields.
 */
#include "app/transcription/TranscriberSettings.h"

#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"

namespace tovik {

bool StoredTranscriberSettings::detectSpeakers() const { return shared_.boolValue(PreferenceKey::detectSpeakers).value_or(true); }

std::optional<double> StoredTranscriberSettings::sayoLoadSeconds() const {
    return shared_.numberValue(PreferenceKey::sayoLoadSeconds);
}

void StoredTranscriberSettings::setSayoLoadSeconds(double seconds) { shared_.setNumber(PreferenceKey::sayoLoadSeconds, seconds); }

std::optional<std::string> StoredTranscriberSettings::preparedBuild(const std::string& model) const {
    return standard_.stringValue(PreferenceKey::prepared(model));
}

void StoredTranscriberSettings::setPreparedBuild(const std::string& model, const std::string& build) {
    standard_.setString(PreferenceKey::prepared(model), build);
}

// The transcript writer decides which keys it asks for; this only supplies the number lookup in
// the shared store.
TranscriptWriter::CrosstalkSettings StoredTranscriberSettings::crosstalk() const {
    return TranscriptWriter::crosstalkSettings([this](const std::string& key) { return shared_.numberValue(key); });
}

// Uses find because operator[] would insert an empty build for an unknown model and cannot be
// called on a const map.
std::optional<std::string> MemoryTranscriberSettings::preparedBuild(const std::string& model) const {
    const auto found = prepared.find(model);
    if (found == prepared.end()) return std::nullopt;
    return found->second;
}

}  // namespace tovik
