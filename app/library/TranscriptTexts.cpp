#include "app/library/TranscriptTexts.h"

#include "app/files/PathLocks.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/runtime/platform/FileOps.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace tovik {
namespace {

// The transcript reader's size limit and nesting limit.
constexpr std::size_t transcriptFileLimit = 512 * 1024 * 1024;
constexpr int maximumDepth = 256;

// Bytes that stand for themselves inside a JSON string: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> plainStringBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// Reads the texts straight from the bytes: a transcript of an hour holds tens of thousands of
// timed words, and a general JSON parser spends nearly all its time converting their times,
// which the list never shows. The word times are checked as JSON numbers but not converted.
// It takes and refuses exactly what the transcript reader does, whose JSON parser sets the rules
// followed here: strict JSON in UTF-8 after an optional byte-order mark, a number that would not
// fit a double refused, the first NUL byte after the document ending it, and no more than 256
// nested arrays and objects, counted over the whole text. Of the values it takes the same as the
// reader: the last of repeated keys, "words" only when every entry is an object, a word's "text"
// only when it is a string, the names only when all are strings.
class TextsScanner {
public:
    explicit TextsScanner(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

    TranscriptTexts read() {
        if (end_ - p_ >= 1 && *p_ == 0xEF) {
            if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) refuse();
            p_ += 3;
        }
        skipSpace();
        if (peek() != '{') refuse();
        root();
        skipSpace();
        if (p_ != end_) {
            if (*p_ != 0) refuse();
            nestingAfterEnd();
        }
        if (!segmentsValid_) refuse();
        TranscriptTexts texts;
        texts.segments = std::move(segments_);
        if (namesValid_) {
            for (const auto& [label, name] : names_)
                if (!name) return texts;
            for (auto& [label, name] : names_) texts.speakerNames.push_back(std::move(*name));
        }
        return texts;
    }

private:
    [[noreturn]] static void refuse() { throw std::invalid_argument("not a transcript"); }

    int peek() const { return p_ == end_ ? -1 : *p_; }

    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
            // Our own files indent every line: the indents are passed eight spaces at a time.
            constexpr uint64_t eightSpaces = 0x2020202020202020;
            uint64_t eight = 0;
            while (end_ - p_ >= 8 && (std::memcpy(&eight, p_, 8), eight == eightSpaces)) p_ += 8;
        }
    }

    void expect(unsigned char c) {
        skipSpace();
        if (p_ == end_ || *p_ != c) refuse();
        ++p_;
    }

    void enter() {
        if (depth_ >= maximumDepth) refuse();
        ++depth_;
    }

    // Calls item() for each member or element of the object or array at hand, with the parser
    // at the item; `close` ends the container.
    template <typename Item>
    void container(unsigned char close, Item&& item) {
        enter();
        ++p_;  // '{' or '['
        skipSpace();
        if (peek() == close) {
            ++p_;
            --depth_;
            return;
        }
        while (true) {
            skipSpace();
            item();
            skipSpace();
            if (p_ == end_) refuse();
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != close) refuse();
            ++p_;
            --depth_;
            return;
        }
    }

    // Calls member(key) for each member of the object at hand, with the parser after the colon.
    template <typename Member>
    void object(Member&& member) {
        container('}', [&] {
            if (peek() != '"') refuse();
            key_.clear();
            string(&key_);
            expect(':');
            skipSpace();
            member(key_);
        });
    }

    // Calls element() for each element of the array at hand, with the parser at the element.
    template <typename Element>
    void array(Element&& element) {
        container(']', element);
    }

    void root() {
        object([this](const std::string& key) {
            if (key == "segments") {
                segments_.clear();
                segmentsValid_ = peek() == '[';
                if (!segmentsValid_) return skipValue();
                array([this] {
                    if (peek() != '{') {
                        segmentsValid_ = false;
                        return skipValue();
                    }
                    segments_.push_back(segment());
                });
            } else if (key == "speakerNames") {
                names_.clear();
                namesValid_ = peek() == '{';
                if (!namesValid_) return skipValue();
                object([this](const std::string& label) {
                    std::optional<std::string>& name = names_[label];
                    name.reset();
                    if (peek() != '"') return skipValue();
                    name.emplace();
                    string(&*name);
                });
            } else {
                skipValue();
            }
        });
    }

    // The segment's words joined with one space, or nothing unless its "words" are all objects.
    std::string segment() {
        std::string text;
        bool wordsValid = false;
        object([&](const std::string& key) {
            if (key != "words") return skipValue();
            text.clear();
            wordsValid = peek() == '[';
            if (!wordsValid) return skipValue();
            bool first = true;
            array([&] {
                if (peek() != '{') {
                    wordsValid = false;
                    return skipValue();
                }
                if (!first) text += ' ';
                first = false;
                const size_t start = text.size();
                object([&](const std::string& wordKey) {
                    if (wordKey != "text") return skipValue();
                    text.resize(start);
                    if (peek() != '"') return skipValue();
                    string(&text);
                });
            });
        });
        if (!wordsValid) text.clear();
        return text;
    }

    void skipValue() {
        switch (peek()) {
        case '{': return object([this](const std::string&) { skipValue(); });
        case '[': return array([this] { skipValue(); });
        case '"': return string(nullptr);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    void literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() ||
            std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
            refuse();
        p_ += word.size();
    }

    // A JSON number; refused where the value would not fit a double, as the reader refuses it.
    void number() {
        const unsigned char* start = p_;
        if (peek() == '-') ++p_;
        int64_t magnitude = 0;  // the value lies in [10^(magnitude-1), 10^magnitude)
        bool nonZero = false;
        if (peek() == '0') {
            ++p_;
        } else if (peek() >= '1' && peek() <= '9') {
            nonZero = true;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_, ++magnitude;
        } else {
            refuse();
        }
        if (peek() == '.') {
            ++p_;
            if (!(peek() >= '0' && peek() <= '9')) refuse();
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                if (!nonZero) {
                    if (*p_ != '0') nonZero = true;
                    else --magnitude;
                }
                ++p_;
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++p_;
            bool negative = false;
            if (peek() == '+' || peek() == '-') negative = *p_++ == '-';
            if (!(peek() >= '0' && peek() <= '9')) refuse();
            constexpr int64_t ceiling = int64_t(1) << 40;  // far beyond any magnitude a double can hold
            int64_t exponent = 0;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                if (exponent < ceiling) exponent = exponent * 10 + (*p_ - '0');
                ++p_;
            }
            magnitude += negative ? -exponent : exponent;
        }
        // Below 10^308 every value fits; from 10^309 none does; in between the rounding decides.
        if (!nonZero || magnitude <= 308) return;
        if (magnitude >= 310) refuse();
        double value = 0;
        const auto [last, error] =
            std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p_), value);
        if (error == std::errc::result_out_of_range) refuse();
    }

    // A string, unescaped onto `out` when given.
    void string(std::string* out) {
        ++p_;  // '"'
        while (true) {
            const unsigned char* run = p_;
            while (p_ != end_ && plainStringBytes[*p_]) ++p_;
            if (out) out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p_ - run));
            if (p_ == end_) refuse();
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return;
            }
            if (c == '\\') {
                escape(out);
            } else if (c >= 0x80) {
                const unsigned char* sequence = p_;
                utf8Sequence();
                if (out) out->append(reinterpret_cast<const char*>(sequence), static_cast<size_t>(p_ - sequence));
            } else {
                refuse();  // a control character
            }
        }
    }

    // One UTF-8 sequence of two to four bytes, as RFC 3629 allows them.
    void utf8Sequence() {
        const unsigned char lead = *p_++;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        int continuation = 0;
        if (lead >= 0xC2 && lead <= 0xDF) continuation = 1;
        else if (lead == 0xE0) continuation = 2, low = 0xA0;
        else if (lead == 0xED) continuation = 2, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF) continuation = 2;
        else if (lead == 0xF0) continuation = 3, low = 0x90;
        else if (lead == 0xF4) continuation = 3, high = 0x8F;
        else if (lead >= 0xF1 && lead <= 0xF3) continuation = 3;
        else refuse();
        for (int i = 0; i < continuation; ++i, low = 0x80, high = 0xBF) {
            if (p_ == end_ || *p_ < low || *p_ > high) refuse();
            ++p_;
        }
    }

    int hexQuad() {
        if (end_ - p_ < 4) refuse();
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = *p_++;
            int digit = 0;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else refuse();
            value = value * 16 + digit;
        }
        return value;
    }

    void escape(std::string* out) {
        ++p_;  // '\\'
        if (p_ == end_) refuse();
        char plain = 0;
        switch (*p_++) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            uint32_t codePoint = static_cast<uint32_t>(hexQuad());
            if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) refuse();
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') refuse();
                p_ += 2;
                const uint32_t low = static_cast<uint32_t>(hexQuad());
                if (low < 0xDC00 || low > 0xDFFF) refuse();
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out) appendUTF8(*out, codePoint);
            return;
        }
        default: refuse();
        }
        if (out) out->push_back(plain);
    }

    static void appendUTF8(std::string& out, uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // The reader counts the nesting over the whole text before it parses, also past the NUL
    // byte where its parser stops: the same count over what follows the document.
    void nestingAfterEnd() {
        int depth = 0;
        bool inString = false;
        for (; p_ != end_; ++p_) {
            const unsigned char c = *p_;
            if (inString) {
                if (c == '\\') {
                    if (++p_ == end_) break;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                if (depth >= maximumDepth) refuse();
                ++depth;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
        }
    }

    const unsigned char* p_;
    const unsigned char* end_;
    int depth_ = 0;
    std::string key_;
    bool segmentsValid_ = false;  // "segments" is present and an array of objects only
    std::vector<std::string> segments_;
    bool namesValid_ = false;  // "speakerNames" is present and an object
    std::map<std::string, std::optional<std::string>> names_;  // none: not a string
};

}  // namespace

TranscriptTexts transcriptTextsFromJSONText(std::string_view text) { return TextsScanner(text).read(); }

TranscriptTexts readTranscriptTexts(const std::filesystem::path& transcript) {
    // A scan reads thousands of transcripts of a megabyte or more on a few threads: each thread
    // reads into the storage of its last read, up to a size that is not worth keeping.
    constexpr std::size_t keptBuffer = 32 * 1024 * 1024;
    thread_local std::string buffer;
    std::string_view bytes;
    {
        PathLock lock(transcript);
        bytes = readRegularFile(transcript, transcriptFileLimit, buffer);
    }
    try {
        TranscriptTexts texts = transcriptTextsFromJSONText(bytes);
        if (buffer.size() > keptBuffer) std::string().swap(buffer);
        return texts;
    } catch (const std::invalid_argument&) {
        if (buffer.size() > keptBuffer) std::string().swap(buffer);
        const std::string fileName = transcript.filename().string();
        throw TranscriberError(localizedText("transcript.unreadable", "%@ is geen transcript van Tovik.", {fileName}));
    }
}

}  // namespace tovik
