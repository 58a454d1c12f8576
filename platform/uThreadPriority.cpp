/*
 * Maps a priority to a nice value by its enum position, so kNice must keep the enum's order, from
 * 19 for tpIdle to -15 for tpTimeCritical.
 */
#include "platform/uThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace celdomo {

pid_t CurrentThreadId() { return gettid(); }

bool SetThreadPriority(pid_t ThreadId, TThreadPriority Priority) {
    static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
    const int index = static_cast<int>(Priority);
    if (index < 0 || index > 6 || ThreadId <= 0) return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId), kNice[index]) == 0;
}

}  // namespace celdomo
