// Studio mode: a demo directory served as a web page. The page shows every channel live, moves
// servos with sliders, releases them all with its stop button, reads and stores poses, plays the
// demo's actions and commands and edits an action's steps. The console keys work as in the demo.
//
// The mode's loop owns the board: it waits for the first of a key, something the pages ask (the
// network runs on a thread of its own) and the engine's next send; answers the pages for a bounded
// time whatever the clients send; and pumps the play engine as the demo's loop does. The page's
// requests are declared in studio_protocol.cpp, their handlers are studio_motion.cpp,
// studio_files.cpp and studio_puppet.cpp (which also records what the engine sends after each
// update), what the page is shown studio_views.cpp.

#include <algorithm>
#include <deque>
#include <string>

#include "console/const.h"
#include "console/userio.h"
#include "lib/common.h"
#include "lib/rcservo.h"
#include "platform/platform.h"
#include "tool/demo_loop.h"
#include "tool/modes.h"
#include "tool/sound.h"
#include "tool/studio.h"
#include "tool/studio_net.h"
#include "tool/studio_protocol.h"

namespace {

// When the loop has something due besides keys and the pages: the engine's next send while a
// motion plays (an action's or a slider's), or at once when the motion has ended or was stopped
// (a page's request may stop it); the release of the servos while it waits with them engaged;
// UINT64_MAX when nothing is.
uint64_t next_due(const Studio& st) {
    const bool playing = st.run.state == LoopState::playing;
    const uint64_t due = playing ? UINT64_MAX : demo_next_due(st.run);
    if (!playing && !st.moving) return due;
    uint64_t send = 0;
    if (rcservo_NextSend(&send)) return std::min(due, send);
    return playing && st.run.paused ? due : 0;
}

}  // namespace

void mode_studio(char* directory, uint32_t idleTime, const char* listen) {
    const uint32_t releaseTime = timer_nowtime();
    Studio st;
    st.directory = directory;
    if (!open_demo(&st.def, directory)) return;
    st.run = DemoRun{&st.def, idleTime, releaseTime};

    const std::string token = studio_net_token();
    std::string address;
    uint16_t port = 0;
    std::string bound;
    std::string error = "no random bytes for the token";
    const STUDIO_ANSWERS_t answers{[&st](std::string_view text) { return studio_answer(st, text); },
                                   [&st] { return hello(st); }, [&st] { return state_of(st); }};
    if (token.empty() || !studio_net_parse_listen(listen, &address, &port) ||
        !studio_net_open(address, port, token, answers, &bound, &error)) {
        showmsg("ERROR: the studio cannot listen on %s (%s)\n", listen, error.c_str());
        showreason("ERROR: the studio cannot listen on %s: %s\n", listen, error.c_str());
        sound_unload();
        tool_FreeDEF(&st.def);
        close_rcservo();
        return;
    }
    show_commands(&st.def);
    showmsg("\nStudio: http://%s/#token=%s\n", bound.c_str(), token.c_str());

    std::deque<int> held;  // keys read between two steps
    for (;;) {
        // A next step is due at once, unless it waits for its sound's time.
        const bool stepping = st.run.state == LoopState::next_step && st.run.holdTick == 0;
        const uint64_t due = stepping ? 0 : next_due(st);
        int key = stepping ? keyboard_getkey() : keyboard_getkey_until(due, studio_net_wakeup());
        if (key == KEY_ESC) break;
        studio_net_serve();
        record_sent(st);
        key = in_order(held, key, st.run.state != LoopState::next_step);
        // Woken by a page before the engine's send: an update now would wait inside the engine for
        // the periods to end, with the pages unanswered.
        if (key == 0 && !stepping && uclock() < due) continue;
        if (st.moving && rcservo_PlayAction() == RCSERVO_ACTION_FINISHED) st.moving = false;
        switch (st.run.state) {
        case LoopState::waiting: on_waiting(st.run, key); break;
        case LoopState::next_step: on_next_step(st.run); break;
        case LoopState::playing: on_playing(st.run, key); break;
        }
        record_sent(st);
    }

    studio_net_close();
    if (st.run.state == LoopState::playing) showmsg("\n");
    sound_unload();
    tool_FreeDEF(&st.def);
    close_rcservo();
}
