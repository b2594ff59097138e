#include "app/preferences/Preferences.h"

#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/JsonNesting.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {

namespace {

// Raw data is kept as an object of this one key holding base64 text, so that it never reads as a string.
constexpr const char* dataKey = "$data";
// A preferences file is a few kilobytes; anything far larger is not one of ours.
constexpr std::size_t fileLimit = 16 * 1024 * 1024;

// Our own values nest three deep. Copying, comparing and writing a value recurse once per level,
// so a file nested deeper than this is not one the store can use, however small.
constexpr int nestingLimit = 64;

bool isData(const nlohmann::json& value) {
    return value.is_object() && value.size() == 1 && value.contains(dataKey) && value[dataKey].is_string();
}

// Moves a broken file to "<name>.broken-<time>" beside it; absent when that failed too.
std::optional<fs::path> keepAside(const fs::path& file) {
    const std::string stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
    for (int attempt = 1; attempt <= 100; ++attempt) {
        fs::path target = file;
        target += ".broken-" + stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "");
        std::error_code error;
        if (fs::exists(target, error)) continue;
        fs::rename(file, target, error);
        if (!error) return target;
        qWarning("Tovik: could not keep the broken preferences file %s aside: %s", file.c_str(),
                 error.message().c_str());
        return std::nullopt;
    }
    return std::nullopt;
}

// A preferences file kept as a link (a folder of dotfiles) stays one: a save replaces what it points to.
fs::path linkTarget(fs::path file) {
    std::error_code error;
    for (int depth = 0; depth < 40 && fs::is_symlink(file, error); ++depth) {
        const fs::path target = fs::read_symlink(file, error);
        if (error) break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file;
}

}  // namespace

std::optional<nlohmann::json> parsePreferences(std::string_view bytes) {
    if (!jsonNestsWithin(bytes, nestingLimit)) return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

Preferences::Preferences(fs::path file)
    : file_(std::move(file)), values_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {
    std::error_code error;
    if (!fs::exists(file_, error)) return;
    std::string bytes;
    // A named pipe or device in the file's place is unreadable, like a file too large to be ours.
    bool readable = true;
    try {
        bytes = readRegularFile(file_, fileLimit);
    } catch (const std::system_error&) {
        readable = false;
    }
    if (readable) {
        if (auto parsed = parsePreferences(bytes)) {
            *values_ = std::move(*parsed);
            return;
        }
    }
    qWarning("Tovik: the preferences file %s cannot be read; starting from the defaults", file_.c_str());
    keptAside_ = keepAside(file_);
}

Preferences::~Preferences() = default;

std::optional<fs::path> Preferences::keptAside() const {
    std::lock_guard lock(mutex_);
    return keptAside_;
}

bool Preferences::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_->contains(key);
}

std::optional<nlohmann::json> Preferences::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_->find(key);
    if (found == values_->end()) return std::nullopt;
    return *found;
}

std::optional<bool> Preferences::boolValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

std::optional<double> Preferences::numberValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !stored->is_number()) return std::nullopt;
    return stored->get<double>();
}

std::optional<int64_t> Preferences::integerValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !stored->is_number()) return std::nullopt;
    if (stored->is_number_integer()) return stored->get<int64_t>();
    const double number = stored->get<double>();
    // A whole number written as a double still reads; a fraction is truncated as a typed read would.
    if (!std::isfinite(number) || std::fabs(number) > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(number);
}

std::optional<std::string> Preferences::stringValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::optional<std::string> Preferences::dataValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !isData(*stored)) return std::nullopt;
    const std::string text = (*stored)[dataKey].get<std::string>();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

std::optional<nlohmann::json> Preferences::dictionaryValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !stored->is_object() || isData(*stored)) return std::nullopt;
    return stored;
}

std::optional<std::vector<std::string>> Preferences::stringArrayValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !stored->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : *stored) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

void Preferences::setBool(const std::string& key, bool value) { store(key, value); }
void Preferences::setNumber(const std::string& key, double value) { store(key, value); }
void Preferences::setInteger(const std::string& key, int64_t value) { store(key, value); }
void Preferences::setString(const std::string& key, const std::string& value) { store(key, value); }
void Preferences::setStringArray(const std::string& key, const std::vector<std::string>& value) {
    store(key, value);
}

void Preferences::setData(const std::string& key, const std::string& bytes) {
    store(key, nlohmann::json{{dataKey, QByteArray::fromStdString(bytes).toBase64().toStdString()}});
}

void Preferences::setDictionary(const std::string& key, const nlohmann::json& value) {
    if (!value.is_object()) throw std::invalid_argument("preference \"" + key + "\" is not a dictionary");
    store(key, value);
}

void Preferences::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    update([&](nlohmann::json& values) { return values.erase(key) > 0; });
}

void Preferences::store(const std::string& key, nlohmann::json value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw std::invalid_argument("preference \"" + key + "\" is not a finite number");
    std::lock_guard lock(mutex_);
    update([&](nlohmann::json& values) {
        auto found = values.find(key);
        if (found != values.end() && *found == value && found->type() == value.type()) return false;
        values[key] = std::move(value);
        return true;
    });
}

void Preferences::update(const std::function<bool(nlohmann::json&)>& change) {
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    const fs::path target = linkTarget(file_);
    // A file of its own: the preferences file itself is replaced by every write, and a lock on
    // it would go with the old one.
    fs::path lockPath = target;
    lockPath += ".lock";
    // Without a lock (an unwritable folder) the write goes on as it would alone.
    const std::optional<FileLock> lock = FileLock::take(lockPath, true, true);
    nlohmann::json values = *values_;
    try {
        if (auto onDisk = parsePreferences(readRegularFile(target, fileLimit))) values = std::move(*onDisk);
    } catch (const std::system_error&) {
        // No file yet, or none that reads: this store's copy is all there is.
    }
    const bool changed = change(values);
    if (changed) save(values);
    *values_ = std::move(values);
}

// A failed write keeps the value for this run and leaves the previous file whole.
void Preferences::save(const nlohmann::json& values) {
    const std::string text = values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    try {
        // A new preferences file is created as any program's file is (0666 less the umask); a
        // rewrite keeps the mode the file has, a private 0600 included.
        writeFileAtomically(linkTarget(file_), text, 0666);
    } catch (const std::system_error& failure) {
        qWarning("Tovik: could not save the preferences file %s: %s", file_.c_str(),
                 failure.code().message().c_str());
    }
}

}  // namespace tovik
