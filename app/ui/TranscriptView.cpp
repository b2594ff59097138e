/*
 * Writes a transcript into one text document and answers clicks, searches and playback moves
 * against it. A rebuild records where each sentence, turn and marker row landed; the later steps
 * look places up in those records and recolour or scroll, without writing the text again. Search
 * and playback share one tint per sentence, chosen in a single function from the current match,
 * the other matches and the playing sentence. Clicks come back as links whose scheme selects a
 * seek or a note edit. The search bar holds no matches itself: it reports input through callbacks
 * and is told the count to show.
 */
#include "app/ui/TranscriptView.h"

#include "app/drawing/CassetteState.h"
#include "app/drawing/Palette.h"
#include "app/library/LibrarySearch.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/transcripts/TranscriptDocuments.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tovik {

namespace {

// Kept opaque; backgroundFor lowers the alpha on a copy, stronger for the current match than for
// the others.
const QColor matchYellow(255, 204, 0);
// The two schemes are written into the document by rebuild and read back by linkClicked, so both
// sides must use these constants.
constexpr const char* seekScheme = "tovik-seek";
constexpr const char* noteScheme = "tovik-note";

}  // namespace

// The clipboard takes ownership of the mime data, so it is not deleted here. Only text is set on
// it, so a paste carries no fonts, colours or links.
void putPlainTextOnClipboard(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(qs(text));
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setMimeData(data);
}

// A query of nothing but spaces and tabs gives an empty string. For "\t hoi " the first kept
// character is at 2 and the last at 4, so 3 characters are taken.
std::string trimmedQuery(const std::string& query) {
    const size_t first = query.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = query.find_last_not_of(" \t");
    return query.substr(first, last - first + 1);
}

// Gives at most one match per sentence, however often the query occurs in it, and text running
// across two sentences is not found. The sentence number counts within its turn. Query and text go
// through the same folding, otherwise they could not be compared.
std::vector<TranscriptMatch> transcriptMatches(const std::vector<TranscriptTurn>& turns, const std::string& query) {
    std::vector<TranscriptMatch> matches;
    const std::string trimmed = trimmedQuery(query);
    // An empty needle is found in every string, so without this return a blank query would match
    // the whole transcript.
    if (trimmed.empty()) return matches;
    const std::string folded = searchFolded(trimmed);
    for (const auto& turn : turns) {
        for (size_t i = 0; i < turn.sentences.size(); ++i) {
            if (searchFolded(turn.sentences[i].text).find(folded) != std::string::npos) {
                matches.push_back({turn.id, static_cast<int>(i)});
            }
        }
    }
    return matches;
}

// The speaker's name is written also for a continued turn, where the header in the view leaves it
// out, so a turn pasted alone still says who speaks.
std::string turnPlainText(const TranscriptTurn& turn, const Transcript& transcript) {
    std::string text = timeText(turn.start);
    if (!turn.speaker.empty()) text += " \xC2\xB7 " + transcript.displayName(turn.speaker);
    text += "\n";
    for (size_t i = 0; i < turn.sentences.size(); ++i) {
        if (i) text += " ";
        text += turn.sentences[i].text;
    }
    return text;
}

// Lays the sentences of all turns out in one flat list and lets byTurn assign markers to positions
// in it; places turns such a position back into a turn and a sentence. With two sentences in turn
// 0 and one in turn 1, places is (0,0), (0,1), (1,0), so position 2 means turn 1, sentence 0. A
// turn without markers has no entry in the result.
std::map<int, std::vector<TurnFlag>> markerFlags(const Markers& markers, const std::vector<TranscriptTurn>& turns) {
    std::map<int, std::vector<TurnFlag>> flags;
    std::vector<double> starts;
    std::vector<std::pair<int, int>> places;
    for (const auto& turn : turns) {
        for (size_t i = 0; i < turn.sentences.size(); ++i) {
            // starts and places must grow together, one entry per sentence, because a position in
            // the first is used to index the second.
            starts.push_back(turn.sentences[i].start);
            places.emplace_back(turn.id, static_cast<int>(i));
        }
    }
    for (const auto& [index, times] : markers.byTurn(starts)) {
        for (double t : times) flags[places[index].first].push_back({places[index].second, t});
    }
    for (auto& [turn, list] : flags) {
        std::stable_sort(list.begin(), list.end(), [](const TurnFlag& a, const TurnFlag& b) { return a.time < b.time; });
    }
    return flags;
}

QString seekLink(double seconds) {
    char buffer[64];
    // Without a format argument to_chars writes the shortest text that reads back as the same
    // double, whatever the locale; 64 characters are more than that ever needs.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    // 12 is written as "12" and becomes "12.0", while 0.5 stays as it is. The letters keep the
    // suffix off exponent forms such as "1e+20" and off "inf" and "nan".
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return QString(seekScheme) + ":" + qs(text);
}

std::optional<double> seekLinkTime(const QString& link) {
    const QString prefix = QString(seekScheme) + ":";
    if (!link.startsWith(prefix)) return std::nullopt;
    const std::string number = link.mid(prefix.size()).toStdString();
    double value = 0;
    auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole rest of the link has to be a number: "12.0x" leaves characters over and an empty
    // time fails to parse. from_chars does accept "inf" and "nan", so these are turned down by the
    // finite check.
    if (result.ec != std::errc() || result.ptr != number.data() + number.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

TranscriptView::TranscriptView(QWidget* parent) : QTextBrowser(parent) {
    // With link opening off the browser still emits anchorClicked but does not try to load the
    // target, which would replace the transcript.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(qs(localizedText("window.transcript", "Transcript")));
    document()->setDocumentMargin(16);
    connect(this, &QTextBrowser::anchorClicked, this, &TranscriptView::linkClicked);
    scroll_ = new QVariantAnimation(this);
    scroll_->setDuration(500);
    scroll_->setEasingCurve(QEasingCurve::OutCubic);
    // The animation only produces numbers; this connection moves the scroll bar with them.
    connect(scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
}

void TranscriptView::linkClicked(const QUrl& url) {
    const QString link = url.toString();
    // A seek is tried first; a link of another scheme gives no time and falls through to the note
    // check.
    if (auto seconds = seekLinkTime(link)) {
        onSeek(*seconds);
        return;
    }
    const QString notePrefix = QString(noteScheme) + ":";
    if (link.startsWith(notePrefix)) {
        bool ok = false;
        const double time = link.mid(notePrefix.size()).toDouble(&ok);
        if (ok) onEditNote(time);
    }
    // Every other link is dropped: nothing outside the application opens from a transcript.
}

// Keeps its own copies, which searching, following and copying use until the next call. The turns
// must be numbered 0, 1, 2… in order, because a turn's id is also used as an index into turns_,
// turnBlock_ and turnFirstSentence_.
void TranscriptView::setContent(const Transcript& transcript, const std::vector<TranscriptTurn>& turns,
                                const Markers& markers) {
    transcript_ = transcript;
    turns_ = turns;
    markers_ = markers;
    rebuild();
}

// Writes the document from the stored content and fills the position records in the same pass,
// then applies the tints again. The records hold character positions and block numbers, so text
// inserted or removed outside this function would make them point at the wrong place.
void TranscriptView::rebuild() {
    // Read before the document is cleared, since an empty document leaves nothing to scroll.
    const int scrollValue = verticalScrollBar()->value();
    sentences_.clear();
    turnFirstSentence_.clear();
    turnBlock_.clear();
    markerRowBlocks_.clear();
    auto* doc = document();
    doc->clear();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    // One edit block groups all insertions, so the layout does not follow each of them separately.
    cursor.beginEditBlock();

    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QFont base = font();
    QTextCharFormat plain;
    QTextCharFormat nameFormat;
    nameFormat.setFontWeight(QFont::DemiBold);
    QTextCharFormat timeFormat;
    timeFormat.setForeground(secondary);
    // A font set in pixels reports a point size of -1; the lower bound then gives 6 where the
    // subtraction would give -2.5.
    timeFormat.setFontPointSize(std::max(6.0, base.pointSizeF() - 1.5));
    timeFormat.setFontFamilies({QStringLiteral("monospace")});
    QTextCharFormat flagFormat;
    flagFormat.setFontPointSize(std::max(6.0, base.pointSizeF() - 1.5));
    flagFormat.setAnchor(true);
    QTextCharFormat sentenceFormat;
    sentenceFormat.setAnchor(true);
    sentenceFormat.setForeground(palette().color(QPalette::Text));

    QTextBlockFormat headerBlock;
    headerBlock.setTopMargin(18);
    headerBlock.setBottomMargin(4);
    QTextBlockFormat bodyBlock;
    bodyBlock.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    QTextBlockFormat rowBlock;
    rowBlock.setTopMargin(6);

    bool firstBlock = true;
    // A cleared document already contains one empty block. The first call formats that block;
    // inserting another would leave a blank paragraph at the top.
    auto newBlock = [&](const QTextBlockFormat& format) {
        if (firstBlock) {
            cursor.setBlockFormat(format);
            firstBlock = false;
        } else {
            cursor.insertBlock(format);
        }
    };
    auto markerRow = [&](double time) {
        newBlock(rowBlock);
        // The block number is what later tells a click on a marker row from a click on a turn, and
        // it yields the marker's time.
        markerRowBlocks_[cursor.blockNumber()] = time;
        QTextCharFormat flag = plain;
        flag.setForeground(markerFlagRed());
        flag.setAnchor(true);
        flag.setAnchorHref(seekLink(time));
        flag.setToolTip(qs(localizedText("marker.play", "Speel af vanaf deze marker")));
        cursor.insertText(QString::fromUtf8("\xF0\x9F\x9A\xA9 "), flag);
        QTextCharFormat time_ = timeFormat;
        time_.setAnchor(true);
        time_.setAnchorHref(seekLink(time));
        cursor.insertText(qs(timeText(time)), time_);
        cursor.insertText(QStringLiteral("  "), plain);
        QTextCharFormat note = plain;
        note.setAnchor(true);
        // The note text and the invitation to add one carry the same link, so a click on either
        // one opens the note for this time.
        note.setAnchorHref(QString(noteScheme) + ":" + QString::number(time, 'f', 1));
        if (auto text = markers_.note(time)) {
            note.setForeground(palette().color(QPalette::Text));
            cursor.insertText(qs(*text), note);
        } else {
            note.setForeground(secondary);
            cursor.insertText(qs(localizedText("marker.addNote", "Notitie toevoegen…")), note);
        }
    };

    if (turns_.empty()) {
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        newBlock(centred);
        QTextCharFormat none = plain;
        none.setForeground(secondary);
        cursor.insertText(qs(localizedText("transcript.noSpeech", "Geen spraak herkend.")), none);
        // Without turns there are no sentences to put a flag in front of, so the markers appear as
        // rows only.
        for (double t : markers_.times) markerRow(t);
    } else {
        const auto flags = markerFlags(markers_, turns_);
        for (const auto& turn : turns_) {
            newBlock(headerBlock);
            turnBlock_.push_back(cursor.blockNumber());
            // Header and paragraph both carry the turn's id, so that turnAt finds the turn from
            // either one. A block without it keeps Qt's default of -1.
            cursor.block().setUserState(turn.id);
            if (!turn.speaker.empty() && !turn.continued) {
                cursor.insertText(qs(transcript_.displayName(turn.speaker)), nameFormat);
                cursor.insertText(QStringLiteral("  "), plain);
            }
            cursor.insertText(qs(timeText(turn.start)), timeFormat);
            newBlock(bodyBlock);
            cursor.block().setUserState(turn.id);
            // Taken before the turn's sentences are added. Turns of 2 and 3 sentences give 0 and
            // 2, so sentence 1 of turn 1 is entry 3 of sentences_.
            turnFirstSentence_.push_back(sentences_.size());
            const auto found = flags.find(turn.id);
            for (size_t i = 0; i < turn.sentences.size(); ++i) {
                if (found != flags.end()) {
                    for (const auto& flag : found->second) {
                        if (flag.sentence != static_cast<int>(i)) continue;
                        QTextCharFormat f = flagFormat;
                        f.setAnchorHref(seekLink(flag.time));
                        cursor.insertText(QString::fromUtf8("\xF0\x9F\x9A\xA9\xE2\x80\x89"), f);
                    }
                }
                const auto& sentence = turn.sentences[i];
                QTextCharFormat f = sentenceFormat;
                f.setAnchorHref(seekLink(sentence.start));
                // Measured after the flags are inserted, so a tint covers the sentence and not its
                // flags. The length comes from the cursor because the document counts UTF-16
                // units, not the bytes of the std::string.
                const int position = cursor.position();
                cursor.insertText(qs(sentence.text), f);
                sentences_.push_back({turn.id, static_cast<int>(i), position, cursor.position() - position});
                // The space between sentences is plain text, outside both the link and the tint.
                if (i + 1 < turn.sentences.size()) cursor.insertText(QStringLiteral(" "), plain);
            }
            if (found != flags.end()) {
                for (const auto& flag : found->second) markerRow(flag.time);
            }
        }
    }
    cursor.endEditBlock();
    // Nothing is tinted in the new document yet. The size has to equal that of sentences_,
    // otherwise setSearch repaints every sentence.
    matching_.assign(sentences_.size(), false);
    // The tints of the new document follow the query and the position already set.
    const std::string query = query_;
    // setSearch searches only when the query differs from the stored one. Emptying it here forces
    // a search through the new turns; with no query set, the cleared match list is already right.
    query_.clear();
    matches_.clear();
    const auto active = active_;
    active_.reset();
    setSearch(query, matchIndex_);
    if (active) {
        // The place is kept even if the new content has no such sentence; then nothing is tinted
        // until setPosition brings another.
        active_ = active;
        if (auto index = sentenceIndex(active->first, active->second)) retint(*index);
    }
    // The text was written through a cursor of its own, which carries the view's cursor along to
    // the end; the view brings its cursor into sight when first shown, so it goes back to the
    // start, where a transcript opens.
    setTextCursor(QTextCursor(doc));
    verticalScrollBar()->setValue(scrollValue);
}

// Turns a turn and a sentence into an index in sentences_, or none. Comparing the turn catches a
// sentence number past the turn's end: with turns of 2 and 3 sentences, (0, 2) lands on entry 2,
// which belongs to turn 1.
std::optional<size_t> TranscriptView::sentenceIndex(int turn, int sentence) const {
    if (turn < 0 || static_cast<size_t>(turn) >= turnFirstSentence_.size()) return std::nullopt;
    const size_t index = turnFirstSentence_[turn] + sentence;
    if (index >= sentences_.size() || sentences_[index].turn != turn) return std::nullopt;
    return index;
}

// The index is limited to the list, so after a search with fewer results a leftover index 5 among
// 3 matches means the last one.
std::optional<TranscriptMatch> TranscriptView::currentMatch() const {
    if (matches_.empty()) return std::nullopt;
    return matches_[std::clamp(matchIndex_, 0, static_cast<int>(matches_.size()) - 1)];
}

// The order decides when roles overlap: current match, then other match, then playing sentence.
// The current match is also set in matching_, so it has to be tested first.
QColor TranscriptView::backgroundFor(size_t index) const {
    const auto& range = sentences_[index];
    if (auto current = currentMatch(); current && current->turn == range.turn && current->sentence == range.index) {
        QColor c = matchYellow;
        c.setAlphaF(0.55f);
        return c;
    }
    if (matching_[index]) {
        QColor c = matchYellow;
        c.setAlphaF(0.22f);
        return c;
    }
    if (active_ && active_->first == range.turn && active_->second == range.index) {
        return recordRedWash().resolved(palette());
    }
    return Qt::transparent;
}

QColor TranscriptView::sentenceBackground(int turn, int sentence) const {
    auto index = sentenceIndex(turn, sentence);
    if (!index) return Qt::transparent;
    QTextCursor cursor(document());
    // A cursor's charFormat describes the character before it, so one position past the start
    // reads the sentence's first character.
    cursor.setPosition(sentences_[*index].position + 1);
    const QBrush brush = cursor.charFormat().background();
    return brush.style() == Qt::NoBrush ? QColor(Qt::transparent) : brush.color();
}

void TranscriptView::retint(size_t index) {
    const auto& range = sentences_[index];
    QTextCursor cursor(document());
    cursor.setPosition(range.position);
    cursor.setPosition(range.position + range.length, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    const QColor color = backgroundFor(index);
    // Merging changes only properties that are set, so the empty brush must be given explicitly;
    // leaving it out would keep the old tint. The link and text colour are untouched for the same
    // reason.
    if (color.alpha() == 0) format.setBackground(Qt::NoBrush);
    else format.setBackground(color);
    cursor.mergeCharFormat(format);
    ++lastRetinted_;
}

void TranscriptView::setSearch(const std::string& query, int matchIndex) {
    // Has to be read before the query, the index and the matches change, to know which sentence
    // loses the strong tint.
    const auto before = currentMatch();
    const bool queryChanged = query != query_;
    query_ = query;
    matchIndex_ = matchIndex;
    lastRetinted_ = 0;
    if (queryChanged) {
        matches_ = transcriptMatches(turns_, query);
        std::vector<bool> matching(sentences_.size(), false);
        for (const auto& match : matches_) {
            if (auto index = sentenceIndex(match.turn, match.sentence)) matching[*index] = true;
        }
        std::vector<bool> old = std::move(matching_);
        matching_ = std::move(matching);
        for (size_t i = 0; i < sentences_.size(); ++i) {
            // Skips only sentences that matched neither before nor now. With old 1,1,0 and new
            // 0,1,0 the first loses its tint, the second is painted again because it may have
            // become or stopped being the current match, and the third is left alone.
            if (old.size() == matching_.size() && old[i] == matching_[i] && !matching_[i]) continue;
            retint(i);
        }
    }
    const auto after = currentMatch();
    if (before != after) {
        for (const auto& match : {before, after}) {
            if (!match) continue;
            if (auto index = sentenceIndex(match->turn, match->sentence)) retint(*index);
        }
    }
    // Stepping between matches within one turn does not scroll.
    if (after && (!before || before->turn != after->turn)) scrollToTurn(after->turn);
    // A closed search gives the following back; the active sentence keeps its place.
    if (queryChanged && active_) {
        if (auto index = sentenceIndex(active_->first, active_->second)) retint(*index);
    }
}

void TranscriptView::setPosition(double seconds, bool following) {
    const auto next = activeSentence(seconds, turns_);
    // Position updates within the same sentence end here, before any painting.
    if (next == active_) return;
    lastRetinted_ = 0;
    const auto before = active_;
    active_ = next;
    for (const auto& place : {before, next}) {
        if (!place) continue;
        if (auto index = sentenceIndex(place->first, place->second)) retint(*index);
    }
    const bool turnChanged = !before || !next || before->first != next->first;
    // Following scrolls once per turn, not per sentence, and holds still while a query is set so
    // that the view stays at the match.
    if (turnChanged && following && query_.empty() && next) scrollToTurn(next->first);
}

double TranscriptView::turnTop(int turnId) const {
    if (turnId < 0 || static_cast<size_t>(turnId) >= turnBlock_.size()) return 0;
    const QTextBlock block = document()->findBlockByNumber(turnBlock_[turnId]);
    return document()->documentLayout()->blockBoundingRect(block).top();
}

void TranscriptView::scrollToTurn(int turnId) {
    // Places the turn a quarter of the viewport below its top edge: a turn at 1000 in a viewport
    // 400 high gives 900, limited to the range of the bar.
    const int target = std::clamp(static_cast<int>(turnTop(turnId) - viewport()->height() * 0.25), 0,
                                  verticalScrollBar()->maximum());
    // A running animation would otherwise go on overwriting the value set directly below.
    scroll_->stop();
    if (!isVisible()) {
        verticalScrollBar()->setValue(target);
        return;
    }
    // Starting from the present value lets a new target take over halfway through a scroll without
    // a jump.
    scroll_->setStartValue(verticalScrollBar()->value());
    scroll_->setEndValue(target);
    scroll_->start();
}

std::optional<int> TranscriptView::turnAt(QPoint viewportPoint) const {
    const QTextCursor cursor = cursorForPosition(viewportPoint);
    const QTextBlock block = cursor.block();
    if (markerRowBlocks_.count(block.blockNumber())) return std::nullopt;
    if (block.userState() < 0 || turns_.empty()) return std::nullopt;
    return block.userState();
}

std::optional<double> TranscriptView::markerAt(QPoint viewportPoint) const {
    const QTextCursor cursor = cursorForPosition(viewportPoint);
    const auto found = markerRowBlocks_.find(cursor.block().blockNumber());
    if (found == markerRowBlocks_.end()) return std::nullopt;
    return found->second;
}

void TranscriptView::copyTurn(int turnId) {
    if (turnId < 0 || static_cast<size_t>(turnId) >= turns_.size()) return;
    putPlainTextOnClipboard(turnPlainText(turns_[turnId], transcript_));
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) {
    const QPoint point = viewport()->mapFromGlobal(event->globalPos());
    QMenu menu(this);
    if (auto time = markerAt(point)) {
        // The actions run inside exec, after this branch has ended, so they capture a copy of the
        // value and not the local optional.
        const double t = *time;
        menu.addAction(qs(localizedText("marker.note", "Notitie…")), this, [this, t] { onEditNote(t); });
        menu.addAction(qs(localizedText("marker.remove", "Verwijder marker")), this, [this, t] { onRemoveMarker(t); });
    } else if (auto turn = turnAt(point)) {
        const int id = *turn;
        menu.addAction(qs(localizedText("window.copy.turn", "Kopieer")), this, [this, id] { copyTurn(id); });
        menu.addAction(qs(localizedText("window.copy.transcript", "Kopieer alles")), this, [this] { onCopyTranscript(); });
    } else {
        QTextBrowser::contextMenuEvent(event);
        return;
    }
    menu.exec(event->globalPos());
}

void TranscriptView::changeEvent(QEvent* event) {
    QTextBrowser::changeEvent(event);
    // The palette's colours are fixed in the character formats when the text is written, so a new
    // palette reaches them only through a rebuild.
    if (event->type() == QEvent::PaletteChange && !sentences_.empty()) rebuild();
}

TranscriptSearchBar::TranscriptSearchBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 8);
    row->setSpacing(8);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(qs(localizedText("window.searchTranscript", "Zoek in transcript")));
    field_->setClearButtonEnabled(true);
    count_ = new QLabel(this);
    count_->setTextFormat(Qt::PlainText);
    QFont small = count_->font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.5));
    count_->setFont(small);
    count_->setForegroundRole(QPalette::PlaceholderText);
    previous_ = new QToolButton(this);
    previous_->setArrowType(Qt::UpArrow);
    previous_->setAutoRaise(true);
    next_ = new QToolButton(this);
    next_->setArrowType(Qt::DownArrow);
    next_->setAutoRaise(true);
    done_ = new QPushButton(qs(localizedText("button.done", "Klaar")), this);
    done_->setAutoDefault(false);
    row->addWidget(field_, 1);
    row->addWidget(count_);
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addWidget(done_);
    // textEdited fires for typing but not for setText, so setQuery does not come back through
    // onQuery.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { onQuery(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { onStep(1); });
    connect(previous_, &QToolButton::clicked, this, [this] { onStep(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { onStep(1); });
    connect(done_, &QPushButton::clicked, this, [this] { onClose(); });
    // Starts with the count hidden, as the field is empty, and both arrows disabled.
    setCount(0, 0);
}

// isHidden asks for the label's own flag, so the answer is also right while the window is not
// shown.
QString TranscriptSearchBar::countText() const { return count_->isHidden() ? QString() : count_->text(); }

void TranscriptSearchBar::setQuery(const QString& query) {
    // Setting an equal text would still move the caret to the end while the user types.
    if (field_->text() != query) field_->setText(query);
}

void TranscriptSearchBar::setCount(int count, int matchIndex) {
    // Depends on the field's text, so a new query must be set before its count.
    count_->setHidden(field_->text().isEmpty());
    if (count > 0) {
        // The index counts from 0 and the label from 1; index 5 of 3 matches shows as 3, the same
        // one currentMatch picks.
        const int shown = std::min(matchIndex, count - 1) + 1;
        count_->setText(qs(localizedText("window.search.count", "%1$@ van %2$@",
                                         {std::to_string(shown), std::to_string(count)})));
    } else {
        count_->setText(QStringLiteral("0"));
    }
    previous_->setEnabled(count >= 2);
    next_->setEnabled(count >= 2);
}

int TranscriptSearchBar::stepped(int matchIndex, int count, int step) {
    if (count <= 0) return matchIndex;
    // The remainder of a negative number is negative in C++, hence the added count: from 0 back
    // among 3 gives -1, then 2. Forward from 2 gives 0.
    return ((matchIndex + step) % count + count) % count;
}

void TranscriptSearchBar::keyPressEvent(QKeyEvent* event) {
    // The line edit leaves Escape unhandled, so it arrives here from the field too.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tovik

#include "moc_TranscriptView.cpp"
