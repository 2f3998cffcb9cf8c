// Native work that can run as long as its input asks (loading a scene file,
// a frame's physics sub-steps, its drawing) asks now and then whether the
// user wants the player to quit, as the script engine's instruction hook
// does, and ends early when so.
//
// The question is asked at most every CTRL_QUIT_INTERVAL_NS of time, however
// many loops share it; a loop counts its work and reads the clock only every
// `stride` units, so that polling costs nothing next to the work. Once the
// answer is yes, every poll answers yes until the shell takes the next
// message from its queue (CTRL_iQuitReset): a request that content turns
// down (a close it keeps the window through) does not stop later work.
#pragma once

#include <cstdint>

// True when a request to quit waits in the window's queue (the window
// closed, Exit or its key). Set by the shell; null: nobody ever asks.
extern bool (*CTRL_gQuitCheck)();

constexpr int64_t CTRL_QUIT_INTERVAL_NS = 4000000;

// Set once the check said yes, until the next reset.
extern bool CTRL_gQuitSeen;

// Forgets the answer and starts the interval afresh: before each message is
// handled.
void CTRL_iQuitReset();

// Reads the clock and, when the interval has passed, asks the check.
bool CTRL_iQuitDue();

class CTRL_QuitPoll {
public:
    explicit CTRL_QuitPoll(uint32_t stride = 1) : stride(stride ? stride : 1) {}
    // Adds `work` units of work; true when the player is to quit.
    bool operator()(uint32_t work = 1)
    {
        if (CTRL_gQuitSeen) return true;
        count += work;
        if (count < stride) return false;
        count = 0;
        return CTRL_iQuitDue();
    }

private:
    uint32_t stride;
    uint32_t count = 0;
};
