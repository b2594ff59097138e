// The transcript tab of the recording view: one read-only text browser over one document, a turn
// being a header line and a paragraph in which every sentence is a link "tovik-seek:<seconds>";
// marker flags before their sentences and marker rows under their turns. The playing sentence and
// the search matches are tinted by changing the background of their ranges only, so a move of
// the playing sentence touches two sentences, whatever the transcript's length. And the search
// bar above it.
#pragma once

#include "app/files/Markers.h"
#include "app/transcripts/TranscriptDisplay.h"

#include <QTextBrowser>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;
class QVariantAnimation;

namespace tovik {

struct TranscriptMatch {
    int turn = 0;
    int sentence = 0;
    bool operator==(const TranscriptMatch&) const = default;
};

struct TurnFlag {
    int sentence = 0;
    double time = 0;
    bool operator==(const TurnFlag&) const = default;
};

// The query without spaces and tabs at both ends (line breaks stay).
std::string trimmedQuery(const std::string& query);
// Every sentence containing the trimmed query, ignoring case and accents, in reading order.
std::vector<TranscriptMatch> transcriptMatches(const std::vector<TranscriptTurn>& turns, const std::string& query);
// "0:03 · Anna\nGoedemorgen. Hoe gaat het?": the text copied for one turn.
std::string turnPlainText(const TranscriptTurn& turn, const Transcript& transcript);
// The flags of each turn: a marker belongs to the sentence playing at its time.
std::map<int, std::vector<TurnFlag>> markerFlags(const Markers& markers, const std::vector<TranscriptTurn>& turns);
// "tovik-seek:12.0": seconds as the shortest decimal that reads back, a whole second with ".0".
QString seekLink(double seconds);
// Clears the clipboard and puts the text on it as plain text only.
void putPlainTextOnClipboard(const std::string& text);
// The seconds of a "tovik-seek:" link; none for another scheme or a time that is no number.
std::optional<double> seekLinkTime(const QString& link);

class TranscriptView : public QTextBrowser {
    Q_OBJECT
public:
    explicit TranscriptView(QWidget* parent = nullptr);

    // A new transcript or new markers: the document is built again.
    void setContent(const Transcript& transcript, const std::vector<TranscriptTurn>& turns, const Markers& markers);
    // The query and the current match; every sentence's tint is worked out again.
    void setSearch(const std::string& query, int matchIndex);
    // The playback position; only the sentence left and the sentence entered are tinted again.
    void setPosition(double seconds, bool following);

    int matchCount() const { return static_cast<int>(matches_.size()); }
    const std::optional<std::pair<int, int>>& active() const { return active_; }
    std::optional<TranscriptMatch> currentMatch() const;
    // The background a sentence has now (tests and the benchmark read it).
    QColor sentenceBackground(int turn, int sentence) const;
    // How many sentences were tinted again by the last call (the benchmark's measure).
    int lastRetinted() const { return lastRetinted_; }
    // The turn id whose text lies at a point of the viewport; none elsewhere.
    std::optional<int> turnAt(QPoint viewportPoint) const;
    // The marker time of the marker row at a point of the viewport; none elsewhere.
    std::optional<double> markerAt(QPoint viewportPoint) const;
    // Puts one turn's text on the clipboard, as its context menu does.
    void copyTurn(int turnId);
    // The top of a turn in document coordinates (scroll target).
    double turnTop(int turnId) const;

    std::function<void(double)> onSeek = [](double) {};
    std::function<void(double)> onEditNote = [](double) {};
    std::function<void(double)> onRemoveMarker = [](double) {};
    std::function<void()> onCopyTranscript = [] {};

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct SentenceRange {
        int turn = 0;
        int index = 0;
        int position = 0;
        int length = 0;
    };
    void rebuild();
    void retint(size_t sentence);
    QColor backgroundFor(size_t sentence) const;
    std::optional<size_t> sentenceIndex(int turn, int sentence) const;
    void scrollToTurn(int turnId);
    void linkClicked(const QUrl& url);

    Transcript transcript_;
    std::vector<TranscriptTurn> turns_;
    Markers markers_;
    std::vector<SentenceRange> sentences_;
    std::vector<size_t> turnFirstSentence_;
    std::vector<int> turnBlock_;
    std::map<int, double> markerRowBlocks_;  // block number → marker time
    std::string query_;
    std::string folded_;
    std::vector<TranscriptMatch> matches_;
    std::vector<bool> matching_;
    int matchIndex_ = 0;
    std::optional<std::pair<int, int>> active_;
    int lastRetinted_ = 0;
    QVariantAnimation* scroll_ = nullptr;
};

// The search row over the transcript: field, "1 van 3", previous, next and "Klaar". Return goes
// to the next match, Escape closes.
class TranscriptSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptSearchBar(QWidget* parent = nullptr);

    QLineEdit& field() { return *field_; }
    QString countText() const;
    void setCount(int count, int matchIndex);
    void setQuery(const QString& query);
    // Next and previous wrap around: (index ± 1 + n) mod n.
    static int stepped(int matchIndex, int count, int step);

    std::function<void(const std::string&)> onQuery = [](const std::string&) {};
    std::function<void(int step)> onStep = [](int) {};
    std::function<void()> onClose = [] {};

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* field_;
    QLabel* count_;
    QToolButton* previous_;
    QToolButton* next_;
    QPushButton* done_;
};

}  // namespace tovik
