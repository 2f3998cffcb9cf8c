/*
 * Limits how often the shell's quit check runs: CTRL_iQuitDue calls CTRL_gQuitCheck at most once
 * per CTRL_QUIT_INTERVAL_NS, and a yes stays in CTRL_gQuitSeen until CTRL_iQuitReset clears it and
 * restarts the interval.
 */
#include "base/CTRL_QuitPoll.h"

#include <chrono>

bool (*CTRL_gQuitCheck)() = nullptr;
bool CTRL_gQuitSeen = false;

namespace {

int64_t lastAsked = 0;  // steady-clock nanoseconds

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void CTRL_iQuitReset()
{
    CTRL_gQuitSeen = false;
    lastAsked = nowNs();
}

bool CTRL_iQuitDue()
{
    // Once the answer is yes, polls return without reading the clock.
    if (CTRL_gQuitSeen) return true;
    if (!CTRL_gQuitCheck) return false;
    const int64_t now = nowNs();
    if (now - lastAsked < CTRL_QUIT_INTERVAL_NS) return false;
    lastAsked = now;
    CTRL_gQuitSeen = CTRL_gQuitCheck();
    return CTRL_gQuitSeen;
}
