/*
 * Builds a pointer from a file hash and the address at which a read token can be refreshed. The
 * address comes from a list of links when a suitable one is present, and otherwise is derived from
 * the file's resolve URL. A missing or malformed hash, or no usable address, gives none.
 */
#include "speech/models/XetPointer.h"

#include <string_view>
#include <vector>

namespace tovik {
namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splits at commas outside "<…>"; entries keep their brackets and are not trimmed.
std::vector<std::string_view> linkEntries(std::string_view list) {
    // A comma may be part of a bracketed URL: "<a,b>; x, <c>" gives "<a,b>; x" and " <c>".
    std::vector<std::string_view> entries;
    bool inside = false;
    size_t start = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == '<') inside = true;
        else if (list[i] == '>') inside = false;
        else if (list[i] == ',' && !inside) {
            entries.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece has no comma after it, so it is added here; an empty list therefore yields
    // one empty entry.
    entries.push_back(list.substr(start));
    return entries;
}

std::optional<std::string> refreshFromLink(std::string_view list) {
    for (std::string_view entry : linkEntries(list)) {
        const size_t open = entry.find('<');
        if (open == std::string_view::npos) continue;
        const size_t close = entry.find('>', open + 1);
        if (close == std::string_view::npos) continue;
        const std::string_view url = entry.substr(open + 1, close - open - 1);
        std::string parameters;
        for (char c : entry.substr(close + 1)) {
            // Dropping spaces and quotes and lowering ASCII capitals makes Rel = "xet-auth" match
            // the plain form searched for below. The URL itself keeps its case.
            if (c == ' ' || c == '"') continue;
            parameters.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        // An entry with another relation or without https is passed over, and the search continues
        // with the next one.
        if (parameters.find("rel=xet-auth") != std::string::npos && url.starts_with("https://")) {
            return std::string(url);
        }
    }
    return std::nullopt;
}

// Joins the half-open range from "from" up to but not including "to"; an empty piece still gets
// its slash, which restores the "//" after the scheme.
std::string joined(const std::vector<std::string_view>& pieces, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i) {
        if (i > from) text += '/';
        text += pieces[i];
    }
    return text;
}

std::optional<std::string> refreshFromResolve(std::string_view url) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t slash = url.find('/', start);
        pieces.push_back(url.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (pieces.size() < 6) return std::nullopt;
    // Five pieces must come first: three for scheme, blank and host, and two for the repository.
    // Pieces "https:", "", "host", "a", "b", "resolve", "main" give repository "a/b" and revision
    // "main"; extra pieces before the repository stay in the endpoint.
    size_t resolve = 5;
    while (resolve < pieces.size() && pieces[resolve] != "resolve") ++resolve;
    // Covers both a URL without "resolve" and one that ends there with no revision to read.
    if (resolve + 1 >= pieces.size()) return std::nullopt;

    const std::string endpoint = joined(pieces, 0, resolve - 2);
    const std::string repository = joined(pieces, resolve - 2, resolve);
    const std::string_view revision = pieces[resolve + 1];
    if (endpoint.empty() || repository.empty() || revision.empty()) return std::nullopt;
    return endpoint + "/api/models/" + repository + "/xet-read-token/" + std::string(revision);
}

}  // namespace

std::optional<XetPointer> XetPointer::make(const std::optional<std::string>& hash,
                                           const std::optional<std::string>& link, const std::string& resolveURL) {
    if (!hash || hash->size() != 64) return std::nullopt;
    for (char c : *hash) {
        if (!isHexDigit(c)) return std::nullopt;
    }
    std::optional<std::string> refresh = link ? refreshFromLink(*link) : std::nullopt;
    // The derived address is only a fallback, so a suitable link in the list takes precedence.
    if (!refresh) refresh = refreshFromResolve(resolveURL);
    if (!refresh) return std::nullopt;
    return XetPointer{*hash, *refresh};
}

}  // namespace tovik
