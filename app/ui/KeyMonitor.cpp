#include "app/ui/KeyMonitor.h"

#include "app/ui/MainWindow.h"

#include <QApplication>
#include <QKeyEvent>

namespace tovik {

KeyMonitor::KeyMonitor(MainWindow& window) : QObject(qApp), window_(&window) {}

void KeyMonitor::install(MainWindow& window) { qApp->installEventFilter(new KeyMonitor(window)); }

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !window_ || !watched->isWidgetType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    return window_->handleKey(watched, key->key(), key->modifiers(), key->nativeScanCode());
}

}  // namespace tovik

#include "moc_KeyMonitor.cpp"
