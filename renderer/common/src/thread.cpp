/*
 * Names threads, sets their nice values and sleeps through Linux calls. A Priority becomes an
 * index into one table of nice values, and setpriority applies the entry to a kernel thread id.
 * Ids from currentThreadId are of that same kind, so another thread can pass them to
 * setThreadPriority.
 */
#include "xelu/common/thread.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace XELU {

void Thread::setCurrentThreadName(const char* name) { (void)pthread_setname_np(pthread_self(), name); }

namespace {

// Indexed by the Priority value, so the order here must follow the enumerators: 0 gives 19, the
// weakest, and 5 gives -10.
constexpr int niceValues[] = {19, 10, 5, 0, -5, -10};

} // namespace

bool Thread::setCurrentThreadPriority(Priority priority) {
    const uint32_t index = uint32_t(priority);
    if (index > 5) {
        return false;
    }

    const int nice = niceValues[index];
    const pid_t tid = gettid();
    if (setpriority(PRIO_PROCESS, id_t(tid), nice) != 0) {
        fprintf(stderr, "XELU: thread %u priority %d rejected (errno %d).\n", unsigned(tid), nice, errno);
        return false;
    }

    // getpriority can return -1 as a real nice value, so only an errno cleared beforehand tells
    // failure from success.
    errno = 0;
    const int actual = getpriority(PRIO_PROCESS, id_t(tid));
    const int error = errno;
    if (actual == nice && error == 0) {
        return true;
    }
    fprintf(stderr, "XELU: thread %u priority verification failed (wanted %d, got %d, errno %d).\n", unsigned(tid),
            nice, actual, error);
    return false;
}

uint32_t Thread::currentThreadId() { return uint32_t(gettid()); }

bool Thread::setThreadPriority(uint32_t threadId, Priority priority) {
    const uint32_t index = uint32_t(priority);
    if (index > 5 || threadId == 0) {
        return false;
    }
    return setpriority(PRIO_PROCESS, id_t(threadId), niceValues[index]) == 0;
}

void Thread::sleepMilliseconds(uint32_t milliseconds) {
    if (milliseconds == 0) {
        return;
    }
    // 1500 ms splits into 1 s and 500000000 ns, because nanosleep rejects a nanosecond part of a
    // full second.
    timespec request{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) {
        request = remaining;
    }
}

} // namespace XELU
