#include "app/transcripts/TranscriptRewrites.h"

namespace tovik {

QThreadPool& transcriptRewrites() {
    // Never destroyed, as the process's other queues: a rewrite that runs at exit is not waited for.
    static QThreadPool* const queue = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        // Linux limits thread names to 15 bytes; the pool names its thread after itself.
        made->setObjectName(QStringLiteral("tovik.rewrites"));
        return made;
    }();
    return *queue;
}

}  // namespace tovik
