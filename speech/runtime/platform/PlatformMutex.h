// Owns one POSIX mutex for the life of the object.
#pragma once

#include <pthread.h>

namespace tovik {

class PlatformMutex {
public:
    PlatformMutex() { pthread_mutex_init(&mutex_, nullptr); }
    ~PlatformMutex() { pthread_mutex_destroy(&mutex_); }
    PlatformMutex(const PlatformMutex&) = delete;
    PlatformMutex& operator=(const PlatformMutex&) = delete;

private:
    pthread_mutex_t mutex_;
};

}  // namespace tovik
