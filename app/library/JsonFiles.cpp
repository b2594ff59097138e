#include "speech/runtime/FileOps.h"
#include "app/library/JsonFiles.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

constexpr int maximumDepth = 256;

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("a JSON number must be finite");
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendString(std::string& out, const std::string& text, Slashes slashes) {
    const std::string quoted = nlohmann::json(text).dump();
    if (slashes == Slashes::plain) {
        out += quoted;
        return;
    }
    for (char c : quoted) {
        if (c == '/') out += '\\';
        out += c;
    }
}

void appendValue(std::string& out, const nlohmann::json& value, Slashes slashes, int depth) {
    if (depth > maximumDepth) throw std::invalid_argument("JSON nested too deeply");
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<size_t>(depth) * 2, ' ');
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            appendString(out, key, slashes);
            out += ": ";
            appendValue(out, member, slashes, depth + 1);
        }
        out += "\n" + closing + "}";
        return;
    }
    case nlohmann::json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            appendValue(out, element, slashes, depth + 1);
        }
        out += "\n" + closing + "]";
        return;
    }
    case nlohmann::json::value_t::string:
        appendString(out, value.get_ref<const std::string&>(), slashes);
        return;
    case nlohmann::json::value_t::number_float:
        appendNumber(out, value.get<double>());
        return;
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(value.get<int64_t>());
        return;
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        return;
    case nlohmann::json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case nlohmann::json::value_t::null:
        out += "null";
        return;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        break;
    }
    throw std::invalid_argument("value cannot be written as JSON");
}

}  // namespace

std::string readSmallFile(const fs::path& path, std::size_t limit) {
    // Non-blocking, so that a named pipe in the file's place cannot hang the reader.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    if (!S_ISREG(info.st_mode)) throw std::system_error(EINVAL, std::generic_category(), "not a file: " + path.string());
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > limit) {
            throw std::system_error(EFBIG, std::generic_category(), "file too large: " + path.string());
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

std::string serializeJson(const nlohmann::json& value, Slashes slashes) {
    std::string out;
    appendValue(out, value, slashes, 0);
    return out;
}

nlohmann::json parseJsonNestingLimited(std::string_view text) {
    return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > maximumDepth) throw std::invalid_argument("JSON nested too deeply");
        return true;
    });
}

double decimalFromText(std::string_view text) {
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        throw std::invalid_argument("not a decimal number: " + std::string(text));
    }
    return value;
}

}  // namespace tovik
