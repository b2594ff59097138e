// The recording view's transcript pane: the loaded transcript with its marker flags, the sentence
// that follows playback, and the search bar over it with the current match.
#pragma once

#include "app/files/Markers.h"

#include <QWidget>

#include <optional>
#include <string>

namespace tovik {

class DetailRecording;
class TranscriptSearchBar;
class TranscriptView;

class DetailTranscriptPane : public QWidget {
    Q_OBJECT
public:
    explicit DetailTranscriptPane(const DetailRecording& shown, QWidget* parent = nullptr);

    // Draws the loaded transcript anew with these markers.
    void showTranscript(const Markers& markers);
    // Draws it anew only when the markers differ from those it shows.
    void showMarkers(const Markers& markers);
    void setPosition(double seconds, bool following);
    void setSearch(bool open, const std::string& query);
    // Puts the transcript, with its markers and notes, on the clipboard as plain text.
    void copyTranscript();

    bool isSearching() const { return searching_; }
    const std::string& query() const { return query_; }
    int matchIndex() const { return matchIndex_; }
    TranscriptView& transcriptView() { return *transcript_; }
    TranscriptSearchBar& searchBar() { return *searchBar_; }

private:
    void refreshSearch();

    const DetailRecording& shown_;
    TranscriptSearchBar* searchBar_;
    TranscriptView* transcript_;
    bool searching_ = false;
    std::string query_;
    int matchIndex_ = 0;
    std::optional<Markers> shownMarkers_;
};

}  // namespace tovik
