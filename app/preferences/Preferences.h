// A typed preferences store kept as one JSON file: Booleans, numbers, texts, raw data, arrays
// and dictionaries stay apart. Safe to use from any thread; every change is written at once,
// atomically. Several processes may share the file: a change is applied to the file as it is at
// that moment, under a lock, so no writer drops another's keys. A file that cannot be read as
// preferences (nested deeper than any of ours included) is kept aside and the store starts empty.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

class Preferences {
public:
    // Reads `file` (absent: an empty store). Never throws.
    explicit Preferences(std::filesystem::path file);
    ~Preferences();

    const std::filesystem::path& file() const { return file_; }
    // Where a broken file was put aside when this store was opened.
    std::optional<std::filesystem::path> keptAside() const;

    bool contains(const std::string& key) const;
    // The stored value as JSON; raw data reads as its stored object.
    std::optional<nlohmann::json> value(const std::string& key) const;

    // Each typed read answers only for a value stored with that type.
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<double> numberValue(const std::string& key) const;
    std::optional<int64_t> integerValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<std::string> dataValue(const std::string& key) const;
    std::optional<nlohmann::json> dictionaryValue(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArrayValue(const std::string& key) const;

    void setBool(const std::string& key, bool value);
    void setNumber(const std::string& key, double value);
    void setInteger(const std::string& key, int64_t value);
    void setString(const std::string& key, const std::string& value);
    void setData(const std::string& key, const std::string& bytes);
    // An object; throws std::invalid_argument for anything else.
    void setDictionary(const std::string& key, const nlohmann::json& value);
    void setStringArray(const std::string& key, const std::vector<std::string>& value);
    void remove(const std::string& key);

private:
    void store(const std::string& key, nlohmann::json value);
    // With mutex_ held: under the file's lock, re-reads the file, applies `change` to it (which
    // answers whether anything changed), writes it when it did and takes it as this store's copy.
    void update(const std::function<bool(nlohmann::json&)>& change);
    void save(const nlohmann::json& values);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    // Behind a pointer, so that this header needs only the JSON declarations.
    std::unique_ptr<nlohmann::json> values_;
    std::optional<std::filesystem::path> keptAside_;
};

// The values of a preferences file's bytes: a JSON object nested no deeper than the store can
// copy and write; absent for anything else.
std::optional<nlohmann::json> parsePreferences(std::string_view bytes);

}  // namespace tovik
