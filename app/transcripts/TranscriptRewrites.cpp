#include "app/transcripts/TranscriptRewrites.h"

namespace tovik {

TaskPool& transcriptRewrites() {
    // Never destroyed, as the process's other queues: a rewrite that runs at exit is not waited for.
    static TaskPool* const queue = new TaskPool("tovik.rewrites", 1);
    return *queue;
}

}  // namespace tovik
