#include "app/shell/StatusNotifierItem.h"

#include "app/shell/DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QtEndian>

namespace {

// One picture as the protocol carries it: width, height and ARGB32 pixels in network byte order.
struct SniImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using SniImages = QList<SniImage>;

// The tooltip: an icon name, pictures, a title and a text.
struct SniToolTip {
    QString iconName;
    SniImages images;
    QString title;
    QString text;
};

QDBusArgument& operator<<(QDBusArgument& argument, const SniImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.images << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.images >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(SniImage)
Q_DECLARE_METATYPE(SniToolTip)

namespace tovik {
namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

SniImages imagesOf(const QIcon& icon) {
    SniImages images;
    if (!icon.name().isEmpty()) return images;  // the host draws the theme's icon by its name
    for (const int side : {22, 44}) {
        QImage image = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        SniImage out{image.width(), image.height(), {}};
        out.pixels.resize(qsizetype(image.width()) * image.height() * 4);
        auto* target = reinterpret_cast<quint32*>(out.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) *target++ = qToBigEndian(row[x]);
        }
        images.push_back(out);
    }
    return images;
}

}  // namespace

// org.kde.StatusNotifierItem as the panel reads it.
class StatusNotifierAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(SniImages IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(SniImages OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(SniImages AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
public:
    explicit StatusNotifierAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item) {}
    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("tovik"); }
    QString title() const { return QStringLiteral("Tovik"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    // The host draws the menu, on a left click as on a right one.
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(StatusNotifierItem::menuPath)); }
    bool itemIsMenu() const { return true; }
    QString iconName() const { return item_->icon().name(); }
    SniImages iconPixmap() const { return imagesOf(item_->icon()); }
    SniImages noImages() const { return {}; }
    SniToolTip toolTip() const { return {{}, {}, QStringLiteral("Tovik"), item_->toolTip()}; }
public Q_SLOTS:
    // A host that asks for the menu rather than draw it: it opens where the host says.
    void Activate(int x, int y) { item_->hostClicked(x, y); }
    void ContextMenu(int x, int y) { item_->hostClicked(x, y); }
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}
Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

StatusNotifierItem::StatusNotifierItem(QMenu& menu, QObject* parent)
    : QObject(parent), menu_(new DBusMenuExporter(menu, this)) {
    qDBusRegisterMetaType<SniImage>();
    qDBusRegisterMetaType<SniImages>();
    qDBusRegisterMetaType<SniToolTip>();
    new StatusNotifierAdaptor(this);
}

StatusNotifierItem::~StatusNotifierItem() {
    if (shown_) {
        auto bus = QDBusConnection::sessionBus();
        bus.unregisterObject(itemPath);
        bus.unregisterObject(QString::fromLatin1(menuPath));
        bus.unregisterService(service_);
    }
}

bool StatusNotifierItem::show() {
    if (shown_) return true;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    if (!bus.registerObject(itemPath, this, QDBusConnection::ExportAdaptors) ||
        !bus.registerObject(QString::fromLatin1(menuPath), menu_, QDBusConnection::ExportAdaptors) ||
        !bus.registerService(service_)) {
        return false;
    }
    shown_ = true;
    // A panel restarted (or started after Tovik) brings a new watcher, which knows no items.
    auto* watcher = new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::registerWithWatcher() {
    auto call = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                                               QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    QDBusConnection::sessionBus().asyncCall(call, 5000);
}

void StatusNotifierItem::setIcon(const QIcon& icon) {
    icon_ = icon;
    if (auto* adaptor = findChild<StatusNotifierAdaptor*>()) Q_EMIT adaptor->NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& text) {
    if (text == toolTip_) return;
    toolTip_ = text;
    if (auto* adaptor = findChild<StatusNotifierAdaptor*>()) Q_EMIT adaptor->NewToolTip();
}

void StatusNotifierItem::hostClicked(int x, int y) {
    // The host speaks in the screen's device pixels; the menu is placed in logical ones.
    const QPoint device(x, y);
    const QScreen* screen = QGuiApplication::screenAt(device);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    Q_EMIT clicked(QPoint(qRound(x / ratio), qRound(y / ratio)));
}

}  // namespace tovik

#include "StatusNotifierItem.moc"

#include "moc_StatusNotifierItem.cpp"
