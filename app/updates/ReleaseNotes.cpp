#include "app/updates/ReleaseNotes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace tovik {
namespace {

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Whether a '<' at `at` opens markup rather than standing for itself ("a < b").
bool opensTag(std::string_view text, size_t at) {
    if (at + 1 >= text.size()) return false;
    const char next = text[at + 1];
    return isNameStart(next) || next == '/' || next == '!' || next == '?';
}

bool hasTags(std::string_view text) {
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1))
        if (opensTag(text, at)) return true;
    return false;
}

bool isBlock(std::string_view name) {
    static constexpr std::array<std::string_view, 22> blocks{
        "address", "article", "blockquote", "br", "dd", "div", "dl", "dt", "footer", "h1", "h2",
        "h3", "h4", "h5", "h6", "header", "hr", "li", "ol", "p", "pre", "section"};
    static constexpr std::array<std::string_view, 5> tables{"table", "tr", "ul", "tbody", "thead"};
    return std::find(blocks.begin(), blocks.end(), name) != blocks.end() ||
           std::find(tables.begin(), tables.end(), name) != tables.end();
}

void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character a reference at `at` ("&amp;", "&#233;", "&#xE9;") names, and its length; 0 for
// text that names none, which then stands for itself.
size_t reference(std::string_view text, size_t at, uint32_t& code) {
    const size_t end = text.find(';', at);
    // The longest reference read here is "&#x10FFFF;".
    if (end == std::string_view::npos || end - at > 9) return 0;
    const std::string_view body = text.substr(at + 1, end - at - 1);
    static constexpr std::array<std::pair<std::string_view, uint32_t>, 6> named{
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}}};
    for (const auto& [name, value] : named) {
        if (body == name) {
            code = value;
            return end - at + 1;
        }
    }
    if (body.size() < 2 || body[0] != '#') return 0;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    uint32_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = lower(c) - 'a' + 10;
        } else {
            return 0;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code = value;
    return end - at + 1;
}

// The plain text as it is built: white space collapsed, at most the limit in characters.
class Text {
public:
    bool full() const { return full_; }
    void character(uint32_t code) {
        if (code == '\n' && !collapse_) return lineBreak();
        // In HTML a line break is white space like any other.
        if (code < 0x20 || code == 0x7F) code = ' ';
        if (code == ' ' && collapse_) {
            space_ = !out_.empty() && !lineStart_;
            return;
        }
        if (space_) {
            space_ = false;
            put(' ');
        }
        if (code == ' ') return put(' ');
        lineStart_ = false;
        std::string bytes;
        appendUtf8(bytes, code);
        for (char c : bytes) put(c);
    }
    // A byte of UTF-8 text as written (a character's later bytes never count as characters).
    void byte(char c) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) return character(u);
        if (space_) {
            space_ = false;
            put(' ');
        }
        lineStart_ = false;
        put(c);
    }
    void lineBreak() {
        space_ = false;
        if (out_.empty() || (collapse_ && lineStart_)) return;
        put('\n');
        lineStart_ = true;
    }
    void setCollapsing(bool collapse) { collapse_ = collapse; }
    std::string finish() {
        if (full_) {
            // Cut at a character's start, then mark the cut.
            while (!out_.empty() && (static_cast<unsigned char>(out_.back()) & 0xC0) == 0x80) out_.pop_back();
            if (!out_.empty()) out_.pop_back();
            out_ += "…";
        }
        const size_t first = out_.find_first_not_of(" \n\t");
        const size_t last = out_.find_last_not_of(" \n\t");
        return first == std::string::npos ? std::string() : out_.substr(first, last - first + 1);
    }

private:
    void put(char c) {
        if (full_) return;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters_ > releaseNotesLimit) {
            full_ = true;
            return;
        }
        out_ += c;
    }
    std::string out_;
    size_t characters_ = 0;
    bool collapse_ = true;
    bool space_ = false;
    bool lineStart_ = true;
    bool full_ = false;
};

// The end of the element whose content is skipped ("</script"), searched without regard to case.
size_t closingTag(std::string_view text, size_t from, std::string_view name) {
    for (size_t at = text.find("</", from); at != std::string_view::npos; at = text.find("</", at + 2)) {
        if (at + 2 + name.size() > text.size()) return std::string_view::npos;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = lower(text[at + 2 + i]) == name[i];
        if (same) return at;
    }
    return std::string_view::npos;
}

// The end of a tag that begins at `at`: past its '>', quoted attribute values passed over.
size_t tagEnd(std::string_view text, size_t at) {
    char quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return text.size();
}

}  // namespace

std::string plainReleaseNotes(std::string_view notes) {
    Text text;
    if (!hasTags(notes)) {
        text.setCollapsing(false);
        for (size_t i = 0; i < notes.size() && !text.full(); ++i) {
            if (notes[i] == '\r') continue;
            text.byte(notes[i]);
        }
        return text.finish();
    }
    size_t i = 0;
    while (i < notes.size() && !text.full()) {
        const char c = notes[i];
        if (c == '&') {
            uint32_t code = 0;
            if (const size_t length = reference(notes, i, code)) {
                text.character(code);
                i += length;
                continue;
            }
            text.byte(c);
            ++i;
            continue;
        }
        if (c != '<' || !opensTag(notes, i)) {
            text.byte(c);
            ++i;
            continue;
        }
        if (notes.substr(i, 4) == "<!--") {
            const size_t end = notes.find("-->", i + 4);
            i = end == std::string_view::npos ? notes.size() : end + 3;
            continue;
        }
        const size_t end = tagEnd(notes, i);
        size_t nameStart = i + 1;
        if (nameStart < end && notes[nameStart] == '/') ++nameStart;
        size_t nameEnd = nameStart;
        while (nameEnd < end && std::isalnum(static_cast<unsigned char>(notes[nameEnd]))) ++nameEnd;
        std::string name(notes.substr(nameStart, nameEnd - nameStart));
        std::transform(name.begin(), name.end(), name.begin(), lower);
        const bool closing = notes[i + 1] == '/';
        i = end;
        if (!closing && (name == "script" || name == "style")) {
            const size_t close = closingTag(notes, i, name);
            i = close == std::string_view::npos ? notes.size() : tagEnd(notes, close);
            continue;
        }
        if (isBlock(name)) text.lineBreak();
    }
    return text.finish();
}

}  // namespace tovik
