#include "app/ui/DetailTasks.h"

#include "playback/PlayerModel.h"
#include "speech/runtime/platform/WorkerThreads.h"

namespace tovik {

std::string describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorDescription(e);
    } catch (...) {
        return "unknown error";
    }
}

void queueTranscriptRewrite(QObject* context, std::function<void()> rewrite,
                            std::function<void(std::exception_ptr)> then) {
    // One thread for every transcript: rewrites are rare and short, and one order for all of them
    // is the simplest order that keeps each file's read-change-write whole.
    static WorkerThreads* queue = new WorkerThreads(1, "tovik.rewrites");
    QPointer<QObject> guard(context);
    queue->submit([guard, rewrite = std::move(rewrite), then = std::move(then)] {
        std::exception_ptr error;
        try {
            rewrite();
        } catch (...) {
            error = std::current_exception();
        }
        if (!guard) return;
        QMetaObject::invokeMethod(guard.data(), [then, error] { then(error); }, Qt::QueuedConnection);
    });
}

}  // namespace tovik
