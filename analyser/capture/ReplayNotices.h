// How the replay threads reach their pages. The window side implements ReplayNotices and hands
// it to a thread before starting it; the engine never touches a window itself.
//
// Rules for an implementation:
// - Every call may come from any thread (the SCU thread, the SCP thread, the gateway relay),
//   also from several at once, and is made with no registry lock held.
// - Every argument is a copy the receiver keeps; a window is an opaque address the receiver
//   checks on arrival (the page or frame may have gone in the meantime) before using it.
// - Notice, Progress and GatewayStatus return at once: they queue the value and deliver it on
//   the window thread. They must not wait for the thread, stop it or destroy it.
// - StartSynchronized is the one blocking call: it waits on the window thread's answer.
//   The window thread must therefore never wait for a replay thread while it is inside
//   that call's handling (a page stops a thread with its stop flag and joins it later).
// - The object outlives every thread it is handed to (until that thread has been joined).
#pragma once

#include <cstdint>
#include <string>

#include "analyser/capture/ReplayConnection.h"

namespace capture {

class ReplayNotices {
public:
    virtual ~ReplayNotices() = default;

    // A thread's notice to the page that started it: "ThreadFinished", "CycleFinished" or
    // the text of a failure, which the page shows as a warning (a replay cut short says how
    // far it got and why: "played 2 of 8 bursts: the peer sent A-ASSOCIATE-RJ").
    virtual void Notice(ReplayWindow window, std::string text) = 0;

    // Progress of the replay of one record: window is the thread's page, frame the record's
    // connection frame, whose SCU page shows it. position runs from 0 to total.
    virtual void Progress(ReplayWindow window, ReplayWindow frame, int32_t total, int32_t position,
                          std::string text) = 0;

    // Progress of the SCP thread's replay of one record: window is the thread's page, frame
    // the record's connection frame, whose SCP page shows it. position runs from 0 to total.
    // Receivers that serve no SCP page keep the default, which drops it.
    virtual void ScpProgress(ReplayWindow window, ReplayWindow frame, int32_t total, int32_t position,
                             std::string text) {
        (void)window, (void)frame, (void)total, (void)position, (void)text;
    }

    // What a replay waits for while the peer's data is short of the captured amount (the wait
    // goes on; Continue ends it): window is the thread's page, frame the record's connection
    // frame, whose SCU page (scp false) or SCP page shows it in its status line. Receivers
    // that show no such line keep the default, which drops it.
    virtual void Waiting(ReplayWindow window, ReplayWindow frame, bool scp, std::string text) {
        (void)window, (void)frame, (void)scp, (void)text;
    }

    // The gateway relay's status line for its page.
    virtual void GatewayStatus(ReplayWindow window, std::string text) = 0;

    // Asks the SCU page of the connection frame `frame` to start a synchronised run in the
    // given run mode (0: interleaved with the caller, 1: on its own thread) and answers the
    // first record of that page's chain, or null when the page cannot start (gone, busy, no
    // bursts). Blocks until the window thread has answered. The record is listed in
    // "ConnectionData"; the caller validates it there before every use.
    virtual ReplayConnection* StartSynchronized(ReplayWindow frame, int32_t mode) = 0;
};

}  // namespace capture
