/*
 * Turns one line of Markdown into styled runs of text, and those runs into plain text or HTML. A
 * line is first cut into nodes: text, runs of * or _ still waiting for a partner, and finished
 * pieces such as code spans and links. Emphasis is then settled by pairing the waiting runs and
 * marking the nodes between them, and the nodes are joined into runs. A link's label goes through
 * the same steps by recursion before the outer line's emphasis is settled. Markup that finds no
 * partner comes out as the characters typed.
 */
#include "app/export/InlineMarkdown.h"

#include "app/export/ExportText.h"

#include <cstdint>
#include <utility>

namespace tovik::InlineMarkdown {
namespace {

bool isAsciiPunctuation(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

// The line's edges count as white space; characters beyond ASCII count as letters, which is
// what every flanking decision of ordinary text needs.
bool isSpaceAt(const std::string& s, long i) {
    if (i < 0 || i >= static_cast<long>(s.size())) return true;
    const char c = s[static_cast<size_t>(i)];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isPunctuationAt(const std::string& s, long i) {
    if (i < 0 || i >= static_cast<long>(s.size())) return false;
    return isAsciiPunctuation(s[static_cast<size_t>(i)]);
}

// One piece of a line between cutting and joining. count shrinks as matches use up a delimiter's
// characters, while originalCount keeps the typed length that the multiple-of-3 test needs; strong
// and emphasis are set by matches around the node.
struct Node {
    enum class Kind { text, delimiter, runs };
    explicit Node(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
    Kind kind;
    std::string text;  // text; for a delimiter its characters
    int count = 0;             // delimiter characters left
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;
    bool active = false;       // still on the delimiter stack
    bool strong = false;
    bool emphasis = false;
    std::vector<Run> runs;     // a link or a code span, already resolved
};

void addText(std::vector<Node>& nodes, const std::string& text) {
    if (text.empty()) return;
    if (!nodes.empty() && nodes.back().kind == Node::Kind::text) nodes.back().text += text;
    else nodes.push_back(Node{Node::Kind::text, text});
}

// The closing backtick run of exactly `length` characters after `from`, or npos.
size_t closingBackticks(const std::string& s, size_t from, size_t length) {
    size_t i = from;
    while (i < s.size()) {
        if (s[i] != '`') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && s[j] == '`') ++j;
        // A longer or shorter run is stepped over whole, so three backticks never close a span
        // opened by two.
        if (j - i == length) return i;
        i = j;
    }
    return std::string::npos;
}

// The position of the "]" that closes the "[" at `open`, skipping escapes, code spans and
// nested brackets; npos when there is none.
size_t closingBracket(const std::string& s, size_t open) {
    // The bracket at `open` is counted too, so depth is 1 inside the label and reaches 0 at its
    // own closing bracket.
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            ++i;
        } else if (c == '`') {
            size_t j = i;
            while (j < s.size() && s[j] == '`') ++j;
            const size_t close = closingBackticks(s, j, j - i);
            if (close == std::string::npos) {
                i = j - 1;
            } else {
                i = close + (j - i) - 1;
            }
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0) return i;
        }
    }
    return std::string::npos;
}

// A "(destination "title")" after a link label: the destination and the position after ")".
bool linkTail(const std::string& s, size_t at, std::string& destination, size_t& end) {
    // On false, destination may hold a partial address and end is untouched, so both count only
    // after true.
    if (at >= s.size() || s[at] != '(') return false;
    size_t i = at + 1;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    destination.clear();
    if (i < s.size() && s[i] == '<') {
        ++i;
        while (i < s.size() && s[i] != '>') {
            if (s[i] == '<') return false;
            destination += s[i++];
        }
        if (i >= s.size()) return false;
        ++i;
    } else {
        // A bare destination may hold balanced parentheses: "(a(b)c)" gives "a(b)c", as the last
        // ")" meets a count of 0 and ends it.
        int parentheses = 0;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') {
            const char c = s[i];
            if (c == '\\' && i + 1 < s.size() && isAsciiPunctuation(s[i + 1])) {
                destination += s[i + 1];
                i += 2;
                continue;
            }
            if (c == '(') ++parentheses;
            if (c == ')') {
                if (parentheses == 0) break;
                --parentheses;
            }
            destination += c;
            ++i;
        }
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        // The title is checked for its closing quote and then dropped; a backslash skips the
        // character after it, so an escaped quote does not end the title.
        const char quote = s[i++];
        while (i < s.size() && s[i] != quote) i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
        if (i >= s.size()) return false;
        ++i;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    if (i >= s.size() || s[i] != ')') return false;
    end = i + 1;
    return true;
}

// Accepts a scheme of 2 to 32 characters, starting with a letter, then a colon, with no space,
// angle bracket or control character in the whole. "b" has no colon, so "<b>" stays typed text;
// "a:b" fails because its scheme is one character long.
bool isAutolink(const std::string& inner) {
    const size_t colon = inner.find(':');
    if (colon == std::string::npos || colon < 2 || colon > 32) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = inner[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-')))) return false;
    }
    for (char c : inner) {
        if (c == ' ' || c == '<' || c == '>' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::vector<Run> parseNested(const std::string& line, int depth);

// Links inside links deeper than this stay as typed, so that a hostile line cannot exhaust the stack.
constexpr int linkDepthLimit = 16;

// Reads left to right, and the first branch that fits takes its characters, so a backslash escape
// or a code span hides the marks inside it from emphasis. Each branch moves i forward, which ends
// the loop.
std::vector<Node> tokenise(const std::string& s, int depth) {
    std::vector<Node> nodes;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size() && isAsciiPunctuation(s[i + 1])) {
            addText(nodes, std::string(1, s[i + 1]));
            i += 2;
        } else if (c == '`') {
            size_t j = i;
            while (j < s.size() && s[j] == '`') ++j;
            const size_t close = closingBackticks(s, j, j - i);
            if (close == std::string::npos) {
                addText(nodes, s.substr(i, j - i));
                i = j;
                continue;
            }
            std::string code = s.substr(j, close - j);
            // One space comes off each side so that a span can begin or end with a backtick; a
            // span of spaces alone is kept whole.
            if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' &&
                code.find_first_not_of(' ') != std::string::npos) {
                code = code.substr(1, code.size() - 2);
            }
            Node node{Node::Kind::runs};
            node.runs.push_back(Run{code, false, false, true, {}});
            nodes.push_back(std::move(node));
            i = close + (j - i);
        } else if (c == '<' && s.find('>', i) != std::string::npos &&
                   isAutolink(s.substr(i + 1, s.find('>', i) - i - 1))) {
            const size_t close = s.find('>', i);
            const std::string address = s.substr(i + 1, close - i - 1);
            Node node{Node::Kind::runs};
            node.runs.push_back(Run{address, false, false, false, address});
            nodes.push_back(std::move(node));
            i = close + 1;
        } else if ((c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) && depth < linkDepthLimit) {
            const size_t open = c == '!' ? i + 1 : i;
            const size_t close = closingBracket(s, open);
            std::string destination;
            size_t end = 0;
            if (close == std::string::npos || !linkTail(s, close + 1, destination, end)) {
                // Only the opening bracket, with its "!" if any, becomes text; the label after it
                // is read again as ordinary input.
                addText(nodes, s.substr(i, open - i + 1));
                i = open + 1;
                continue;
            }
            Node node{Node::Kind::runs};
            // The label is resolved on its own, so a * inside it cannot pair with one outside the
            // link.
            node.runs = parseNested(s.substr(open + 1, close - open - 1), depth + 1);
            // A run that already has an address, such as an autolink in the label, keeps it. An
            // image adds no address, so just its label's runs remain.
            if (c == '[') {
                for (auto& run : node.runs) {
                    if (run.link.empty()) run.link = destination;
                }
            }
            nodes.push_back(std::move(node));
            i = end;
        } else if (c == '*' || c == '_') {
            size_t j = i;
            while (j < s.size() && s[j] == c) ++j;
            const long before = static_cast<long>(i) - 1;
            const long after = static_cast<long>(j);
            const bool spaceBefore = isSpaceAt(s, before), spaceAfter = isSpaceAt(s, after);
            const bool punctuationBefore = isPunctuationAt(s, before), punctuationAfter = isPunctuationAt(s, after);
            // left means the run leans on the text after it, right on the text before it. In "a *
            // b" both are false and the star stays.
            const bool left = !spaceAfter && (!punctuationAfter || spaceBefore || punctuationBefore);
            const bool right = !spaceBefore && (!punctuationBefore || spaceAfter || punctuationAfter);
            Node node{Node::Kind::delimiter, s.substr(i, j - i)};
            node.count = node.originalCount = static_cast<int>(j - i);
            // An underscore between letters is both left and right, so in snake_case it neither
            // opens nor closes, while a star in the same place can do both.
            node.canOpen = c == '*' ? left : left && (!right || punctuationBefore);
            node.canClose = c == '*' ? right : right && (!left || punctuationAfter);
            node.active = true;
            nodes.push_back(std::move(node));
            i = j;
        } else {
            // Starts past i so that a character the branches above turned down, such as a lone
            // "!", is still consumed.
            size_t j = i + 1;
            while (j < s.size() && s[j] != '\\' && s[j] != '`' && s[j] != '<' && s[j] != '[' && s[j] != '!' &&
                   s[j] != '*' && s[j] != '_') {
                ++j;
            }
            addText(nodes, s.substr(i, j - i));
            i = j;
        }
    }
    return nodes;
}

// Emphasis by the rules of CommonMark: each closer finds the nearest matching opener; two
// characters on both sides make strong emphasis, one makes emphasis.
void resolveEmphasis(std::vector<Node>& nodes) {
    for (size_t closer = 0; closer < nodes.size(); ++closer) {
        Node& close = nodes[closer];
        if (close.kind != Node::Kind::delimiter) continue;
        while (close.active && close.canClose && close.count > 0) {
            long found = -1;
            for (long o = static_cast<long>(closer) - 1; o >= 0; --o) {
                const Node& open = nodes[static_cast<size_t>(o)];
                if (open.kind != Node::Kind::delimiter || !open.active || !open.canOpen || open.count == 0 ||
                    open.text[0] != close.text[0]) {
                    continue;
                }
                // When either side could both open and close, the two do not match if their typed
                // lengths add up to a multiple of 3, unless both are multiples. In "*a**b*" the
                // middle run (2) is refused against either single star (1), and the outer stars
                // match around it.
                const bool either = (open.canOpen && open.canClose) || (close.canOpen && close.canClose);
                if (either && (open.originalCount + close.originalCount) % 3 == 0 &&
                    !(open.originalCount % 3 == 0 && close.originalCount % 3 == 0)) {
                    continue;
                }
                found = o;
                break;
            }
            // An unmatched closer stays active, since it may still open a later match.
            if (found < 0) break;
            Node& open = nodes[static_cast<size_t>(found)];
            // For "***a***" the first pass uses 2 and gives strong, the next uses the remaining 1
            // and gives emphasis.
            const int used = (open.count >= 2 && close.count >= 2) ? 2 : 1;
            // Delimiters inside a match are taken out so that no later pair can cross it; they are
            // still styled, since their leftover characters are shown.
            for (size_t k = static_cast<size_t>(found) + 1; k < closer; ++k) {
                Node& inner = nodes[k];
                if (inner.kind == Node::Kind::delimiter) inner.active = false;
                (used == 2 ? inner.strong : inner.emphasis) = true;
            }
            open.count -= used;
            close.count -= used;
            if (open.count == 0) open.active = false;
        }
    }
}

// Merges neighbours of equal style and link, so "a_b", three nodes, comes out as one run. Empty
// text, such as a used-up delimiter, is dropped.
void append(std::vector<Run>& runs, Run run) {
    if (run.text.empty()) return;
    if (!runs.empty()) {
        Run& last = runs.back();
        if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code &&
            last.link == run.link) {
            last.text += run.text;
            return;
        }
    }
    runs.push_back(std::move(run));
}

std::vector<Run> parseNested(const std::string& line, int depth) {
    std::vector<Node> nodes = tokenise(line, depth);
    resolveEmphasis(nodes);
    std::vector<Run> runs;
    for (const auto& node : nodes) {
        switch (node.kind) {
        case Node::Kind::text:
            append(runs, Run{node.text, node.strong, node.emphasis, false, {}});
            break;
        case Node::Kind::delimiter:
            // The characters a match used are the inner ones; what is left stays as typed.
            append(runs, Run{node.text.substr(0, static_cast<size_t>(node.count)), node.strong, node.emphasis, false, {}});
            break;
        case Node::Kind::runs:
            for (Run run : node.runs) {
                run.strong = run.strong || node.strong;
                run.emphasis = run.emphasis || node.emphasis;
                append(runs, std::move(run));
            }
            break;
        }
    }
    return runs;
}

}  // namespace

std::vector<Run> parse(const std::string& line) { return parseNested(line, 0); }

std::string plainText(const std::string& line) {
    std::string text;
    for (const auto& run : parse(line)) text += run.text;
    return text;
}

std::string richText(const std::string& line) {
    std::string html;
    for (const auto& run : parse(line)) {
        // Escaped before the tags go on, so that only the text's own characters change. Tags nest
        // from code outwards with the link outermost: "**[x](u)**" gives a link holding a bold x.
        std::string piece = htmlEscaped(run.text);
        if (run.code) piece = "<code>" + piece + "</code>";
        if (run.emphasis) piece = "<i>" + piece + "</i>";
        if (run.strong) piece = "<b>" + piece + "</b>";
        if (!run.link.empty()) piece = "<a href=\"" + htmlEscaped(run.link) + "\">" + piece + "</a>";
        html += piece;
    }
    return html;
}

}  // namespace tovik::InlineMarkdown
