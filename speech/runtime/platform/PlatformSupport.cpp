/*
 * Asks the system for processors, environment values and a temporary folder, and turns raw text
 * into strings, numbers and identifiers. Text that enters as C strings, environment values
 * included, passes through repairUtf8, while cStringBytes keeps its bytes as they are. The two
 * parsers give nullopt for text they cannot use whole, and normalisation hands back its input when
 * ICU fails, whereas privateTemporaryDirectory throws. Nothing is kept between calls but a locale
 * made once and one random engine per thread.
 */
#include "speech/runtime/platform/PlatformSupport.h"

#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <cstring>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace tovik {

int64_t processorCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the cores the caller may run on, so a process pinned to 2 of
    // 16 cores gets 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return cStringToString(value);
}

std::string repairUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    static const char kReplacement[] = "\xEF\xBF\xBD";
    size_t i = 0;
    const size_t n = in.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < n) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t need = 0;
        // These bounds hold for the second byte alone. Some lead bytes narrow them to shut out
        // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) { need = 2; lo = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) { need = 2; hi = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) { need = 3; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) { need = 3; hi = 0x8F; }
        else {
            out += kReplacement;
            ++i;
            continue;
        }
        // Maximal subpart rule: a truncated sequence is replaced once, as a whole.
        size_t j = i + 1;
        size_t got = 0;
        // E2 82 41 stops at 41 with one of two bytes taken, so E2 82 becomes a single U+FFFD and
        // 41 is read afresh as a letter. ED A0 80 stops at once, and its three bytes are replaced
        // one by one.
        while (got < need && j < n) {
            unsigned char b = byte(j);
            unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
            if (b < l || b > h) break;
            ++j;
            ++got;
        }
        if (got == need) out.append(in.substr(i, j - i));
        else out += kReplacement;
        i = j;
    }
    return out;
}

std::string cStringToString(const char* bytes) {
    if (!bytes) return {};
    return repairUtf8(std::string_view(bytes, std::strlen(bytes)));
}

std::vector<uint8_t> cStringBytes(const char* bytes) {
    if (!bytes) return {};
    const size_t n = std::strlen(bytes);
    return std::vector<uint8_t>(bytes, bytes + n);
}

std::string cStringToString(const std::vector<char>& nulTerminated) {
    // A buffer filled to its end may hold no NUL, so the size bounds the scan too.
    size_t n = 0;
    while (n < nulTerminated.size() && nulTerminated[n] != '\0') ++n;
    return repairUtf8(std::string_view(nulTerminated.data(), n));
}

std::optional<int64_t> parseSettingInteger(std::string_view text) {
    size_t digits = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) digits = 1;
    // Refuses empty text and a lone sign, which also makes reading text[0] below valid.
    if (digits == text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    // from_chars takes a minus sign but no plus sign.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    int64_t value = 0;
    auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    // A number beyond 64 bits, such as 9223372036854775808, ends as an error here and is not
    // clamped.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseSettingNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // strtod_l would skip leading white space, so it has to be refused beforehand.
    switch (text[0]) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
        default: break;
    }
    // The C locale keeps the decimal point a dot whatever locale the process has set.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod_l reads up to a NUL, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // The conversion must use up the text: 1.5x stops at the x and is refused.
    if (end == copy.c_str() || end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

static std::string normalize(const std::string& text, bool compatibility) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns these shared instances, so they must not be deleted.
    const icu::Normalizer2* normalizer = compatibility ? icu::Normalizer2::getNFKCInstance(status)
                                                       : icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    result.toUTF8String(out);
    return out;
}

std::string nfkcNormalized(const std::string& text) { return normalize(text, true); }
std::string nfcNormalized(const std::string& text) { return normalize(text, false); }

std::filesystem::path privateTemporaryDirectory() {
    namespace fs = std::filesystem;
    fs::path dir;
    const auto runtime = environmentValue("XDG_RUNTIME_DIR");
    if (runtime && !runtime->empty() && fs::is_directory(*runtime)) {
        dir = fs::path(*runtime) / "tovik";
    } else {
        dir = fs::path("/tmp") / ("tovik-" + std::to_string(::getuid()));
    }
    // An entry that already exists passes here whatever it is; the lstat below decides whether it
    // can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create " + dir.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path fails the directory test even
    // if it points to a folder.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw std::runtime_error("temporary folder " + dir.string() + " is not a private folder of this user");
    }
    if ((st.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
    return dir;
}

std::string makeUUID() {
    // One engine per thread lets calls run at once without a lock.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    uint64_t hi = engine(), lo = engine();
    // Sets one hex digit to 4, so the third group reads 4xxx. The next line fixes the top two bits
    // of lo, so the fourth group starts with 8, 9, A or B.
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
    // 32 hex digits, 4 hyphens and the closing NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX",
                  static_cast<unsigned>(hi >> 32), static_cast<unsigned>((hi >> 16) & 0xFFFF),
                  static_cast<unsigned>(hi & 0xFFFF), static_cast<unsigned>(lo >> 48),
                  static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace tovik
