// The preferences the transcriber reads and writes, as a small typed interface; the
// application's preferences stores implement it, tests pass their own.
#pragma once

#include "app/transcripts/TranscriptWriter.h"

#include <map>
#include <optional>
#include <string>

namespace tovik {

class Preferences;

class TranscriberSettings {
public:
    virtual ~TranscriberSettings() = default;

    // "detectSpeakers": whether speakers are labelled (true when missing or not a Boolean).
    virtual bool detectSpeakers() const = 0;
    // "sayoLoadSeconds": the last measured recogniser load time.
    virtual std::optional<double> sayoLoadSeconds() const = 0;
    virtual void setSayoLoadSeconds(double seconds) = 0;
    // "prepared.sayo" / "prepared.hulo": the build with which a model ("sayo", "hulo") last worked.
    virtual std::optional<std::string> preparedBuild(const std::string& model) const = 0;
    virtual void setPreparedBuild(const std::string& model, const std::string& build) = 0;
    // "crosstalkOverlap" and "crosstalkDb", each only when stored.
    virtual TranscriptWriter::CrosstalkSettings crosstalk() const = 0;
};

// Over the application's two stores: the shared suite and the standard preferences.
class StoredTranscriberSettings final : public TranscriberSettings {
public:
    StoredTranscriberSettings(Preferences& shared, Preferences& standard) : shared_(shared), standard_(standard) {}

    bool detectSpeakers() const override;
    std::optional<double> sayoLoadSeconds() const override;
    void setSayoLoadSeconds(double seconds) override;
    std::optional<std::string> preparedBuild(const std::string& model) const override;
    void setPreparedBuild(const std::string& model, const std::string& build) override;
    TranscriptWriter::CrosstalkSettings crosstalk() const override;

private:
    Preferences& shared_;
    Preferences& standard_;
};

// Kept in memory only: for tools and tests that must not touch the user's preferences.
class MemoryTranscriberSettings final : public TranscriberSettings {
public:
    bool speakers = true;
    std::optional<double> loadSeconds;
    std::map<std::string, std::string> prepared;
    TranscriptWriter::CrosstalkSettings crosstalkValues;

    bool detectSpeakers() const override { return speakers; }
    std::optional<double> sayoLoadSeconds() const override { return loadSeconds; }
    void setSayoLoadSeconds(double seconds) override { loadSeconds = seconds; }
    std::optional<std::string> preparedBuild(const std::string& model) const override;
    void setPreparedBuild(const std::string& model, const std::string& build) override { prepared[model] = build; }
    TranscriptWriter::CrosstalkSettings crosstalk() const override { return crosstalkValues; }
};

}  // namespace tovik
