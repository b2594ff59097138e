// Waits on the calling thread's events until a condition holds, asleep between them: an event or a
// timer every `tick` wakes the wait. processEvents with a time limit returns at once when no event
// waits, so a loop over it spins, and on 2 cores it took a whole core from the workers it measured
// (a library refresh took 2.4 times as long as with the wait asleep).
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace tovik::bench {

// False when `limit` passed first.
inline bool runEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds tick = std::chrono::milliseconds(5),
                           std::chrono::steady_clock::duration limit = std::chrono::steady_clock::duration::max()) {
    QTimer wake;
    wake.start(tick);
    const auto giveUp = std::chrono::steady_clock::now() + std::min<std::chrono::steady_clock::duration>(limit, std::chrono::hours(24 * 365));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace tovik::bench
