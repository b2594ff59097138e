// The desktop's media controls for the Now Playing controller: MPRIS on the session bus as
// "org.mpris.MediaPlayer2.tovik" (another instance adds ".instance<pid>"). No item: "Stopped" with
// empty Metadata; an item that is not playing: "Paused". Next and Previous skip 15 s, a seek is
// announced with Seeked, and a SetPosition for another track is ignored.
#pragma once

#include "playback/NowPlayingController.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <map>

namespace tovik {

class MprisPlayerAdaptor;

class MprisNowPlaying final : public QObject, public NowPlayingCenter {
    Q_OBJECT
public:
    static constexpr const char* serviceBase = "org.mpris.MediaPlayer2.tovik";
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";

    explicit MprisNowPlaying(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~MprisNowPlaying() override;

    // The bus name it holds; empty when the bus could not be reached.
    const QString& serviceName() const { return service_; }

    void addHandler(RemoteCommand command, Handler handler) override;
    void removeHandlers() override;
    void setCommandsEnabled(bool enabled) override;
    void setInfo(const std::optional<NowPlayingInfo>& info) override;
    void setPlaybackState(NowPlayingState state) override;
    void setPositionSource(std::function<double()> position) override { position_ = std::move(position); }

    // What the adaptors read and ask.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong position() const;
    double rate() const { return info_ ? info_->chosenRate : 1.0; }
    bool enabled() const { return enabled_; }
    bool command(RemoteCommand command, std::optional<double> position = std::nullopt);
    void seekBy(qlonglong offset);
    void setPosition(const QDBusObjectPath& track, qlonglong position);

    static QDBusObjectPath trackId(const RecordingID& id);

private:
    void announce(const QString& interface, const QVariantMap& changed);

    QDBusConnection bus_;
    QString service_;
    MprisPlayerAdaptor* player_ = nullptr;
    std::map<RemoteCommand, Handler> handlers_;
    std::function<double()> position_ = [] { return 0.0; };
    std::optional<NowPlayingInfo> info_;
    NowPlayingState state_ = NowPlayingState::stopped;
    bool enabled_ = false;
};

}  // namespace tovik
