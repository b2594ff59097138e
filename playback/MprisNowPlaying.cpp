#include "playback/MprisNowPlaying.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QUrl>

#include <cmath>

namespace tovik {

namespace {

constexpr double microseconds = 1e6;

qlonglong inMicroseconds(double seconds) {
    return std::isfinite(seconds) ? static_cast<qlonglong>(std::llround(seconds * microseconds)) : 0;
}

}  // namespace

// org.mpris.MediaPlayer2: what the desktop shows of the application itself.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ no)
    Q_PROPERTY(bool CanRaise READ no)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    explicit MprisRootAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Tovik"); }
    // The installed desktop entry's name, without ".desktop": where the desktop finds the icon.
    QString desktopEntry() const { return QStringLiteral(TOVIK_DESKTOP_ID); }
    QStringList none() const { return {}; }
public slots:
    void Raise() {}
    void Quit() {}
};

// org.mpris.MediaPlayer2.Player: the state of the player and the commands of the media keys.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(bool CanGoNext READ enabled)
    Q_PROPERTY(bool CanGoPrevious READ enabled)
    Q_PROPERTY(bool CanPlay READ enabled)
    Q_PROPERTY(bool CanPause READ enabled)
    Q_PROPERTY(bool CanSeek READ enabled)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    MprisPlayerAdaptor(MprisNowPlaying* center) : QDBusAbstractAdaptor(center), center_(center) {}
    QString playbackStatus() const { return center_->playbackStatus(); }
    QVariantMap metadata() const { return center_->metadata(); }
    qlonglong position() const { return center_->position(); }
    double rate() const { return center_->rate(); }
    // The speed is chosen in the application; a desktop's request to change it is not taken.
    void setRate(double) {}
    double minimumRate() const { return 0.5; }
    double maximumRate() const { return 2.0; }
    // Loudness is the sound server's: the player plays at full volume and says so, read-only, so
    // that a desktop's volume slider is not led to believe its change was taken.
    double volume() const { return 1.0; }
    bool enabled() const { return center_->enabled(); }
    bool canControl() const { return true; }
public slots:
    void Next() { center_->command(RemoteCommand::skipForward); }
    void Previous() { center_->command(RemoteCommand::skipBackward); }
    void Pause() { center_->command(RemoteCommand::pause); }
    void PlayPause() { center_->command(RemoteCommand::togglePlayPause); }
    // The application has no stopped state with an item: stopping from the desktop pauses.
    void Stop() { center_->command(RemoteCommand::pause); }
    void Play() { center_->command(RemoteCommand::play); }
    void Seek(qlonglong Offset) { center_->seekBy(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) { center_->setPosition(TrackId, Position); }
    void OpenUri(const QString&) {}
signals:
    void Seeked(qlonglong Position);

private:
    friend class MprisNowPlaying;
    MprisNowPlaying* center_;
};

MprisNowPlaying::MprisNowPlaying(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    new MprisRootAdaptor(this);
    player_ = new MprisPlayerAdaptor(this);
    if (!bus_.isConnected()) return;
    if (!bus_.registerObject(objectPath, this)) return;
    QString name = serviceBase;
    if (!bus_.registerService(name)) {
        name += ".instance" + QString::number(QCoreApplication::applicationPid());
        if (!bus_.registerService(name)) {
            bus_.unregisterObject(objectPath);
            return;
        }
    }
    service_ = name;
}

MprisNowPlaying::~MprisNowPlaying() {
    if (service_.isEmpty()) return;
    bus_.unregisterService(service_);
    bus_.unregisterObject(objectPath);
}

void MprisNowPlaying::addHandler(RemoteCommand command, Handler handler) { handlers_[command] = std::move(handler); }

void MprisNowPlaying::removeHandlers() { handlers_.clear(); }

bool MprisNowPlaying::command(RemoteCommand command, std::optional<double> position) {
    const auto found = handlers_.find(command);
    return found != handlers_.end() && found->second(position);
}

void MprisNowPlaying::seekBy(qlonglong offset) {
    command(RemoteCommand::changePlaybackPosition, position_() + static_cast<double>(offset) / microseconds);
}

void MprisNowPlaying::setPosition(const QDBusObjectPath& track, qlonglong position) {
    if (!info_ || track != trackId(info_->id)) return;
    command(RemoteCommand::changePlaybackPosition, static_cast<double>(position) / microseconds);
}

QDBusObjectPath MprisNowPlaying::trackId(const RecordingID& id) {
    QString text = QStringLiteral("/app/tovik/recording/r%1_%2").arg(id.created).arg(id.duration);
    return QDBusObjectPath(text.replace('-', 'm'));
}

QString MprisNowPlaying::playbackStatus() const {
    switch (state_) {
    case NowPlayingState::playing: return QStringLiteral("Playing");
    case NowPlayingState::paused: return QStringLiteral("Paused");
    case NowPlayingState::stopped: break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap MprisNowPlaying::metadata() const {
    if (!info_) return {};
    QVariantMap map;
    map["mpris:trackid"] = QVariant::fromValue(trackId(info_->id));
    map["mpris:length"] = inMicroseconds(info_->duration);
    map["xesam:title"] = QString::fromStdString(info_->title);
    map["xesam:artist"] = QStringList{QString::fromStdString(info_->artist)};
    if (info_->artwork) map["mpris:artUrl"] = QUrl::fromLocalFile(QString::fromStdString(info_->artwork->string())).toString();
    return map;
}

qlonglong MprisNowPlaying::position() const { return info_ ? inMicroseconds(position_()) : 0; }

void MprisNowPlaying::setCommandsEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    announce("org.mpris.MediaPlayer2.Player", {{"CanGoNext", enabled}, {"CanGoPrevious", enabled}, {"CanPlay", enabled},
                                               {"CanPause", enabled}, {"CanSeek", enabled}});
}

void MprisNowPlaying::setInfo(const std::optional<NowPlayingInfo>& info) {
    const auto old = info_;
    info_ = info;
    QVariantMap changed;
    const bool sameTrack = old && info && old->id == info->id;
    if (!old || !info || old->id != info->id || old->title != info->title || old->duration != info->duration ||
        old->artwork != info->artwork || old->artist != info->artist)
        changed["Metadata"] = metadata();
    if (!old || !info || old->chosenRate != info->chosenRate) changed["Rate"] = rate();
    if (!changed.isEmpty()) announce("org.mpris.MediaPlayer2.Player", changed);
    if (sameTrack && old->seekCount != info->seekCount) Q_EMIT player_->Seeked(inMicroseconds(info->elapsed));
}

void MprisNowPlaying::setPlaybackState(NowPlayingState state) {
    if (state == state_) return;
    state_ = state;
    announce("org.mpris.MediaPlayer2.Player", {{"PlaybackStatus", playbackStatus()}});
}

void MprisNowPlaying::announce(const QString& interface, const QVariantMap& changed) {
    if (service_.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    signal << interface << changed << QStringList();
    bus_.send(signal);
}

}  // namespace tovik

#include "MprisNowPlaying.moc"

#include "moc_MprisNowPlaying.cpp"
