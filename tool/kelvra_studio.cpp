// Studio mode: a demo directory served as a web page. The page shows every channel live, moves
// servos with sliders, releases them all with its stop button, reads and stores poses, plays the
// demo's actions and commands and edits an action's steps. The console keys work as in the demo.
//
// One thread: the mode's loop reads a key, runs what is ready on the network (never waiting, and
// for a bounded time whatever the clients send), and pumps the play engine, exactly as the demo's
// loop does during a move. The page's requests are declared in studio_protocol.cpp, their
// handlers are studio_motion.cpp and studio_files.cpp, what the page is shown studio_views.cpp.

#include <chrono>
#include <string>

#include "console/const.h"
#include "console/userio.h"
#include "lib/common.h"
#include "lib/rcservo.h"
#include "tool/demo_loop.h"
#include "tool/modes.h"
#include "tool/studio.h"
#include "tool/studio_net.h"
#include "tool/studio_protocol.h"

namespace {
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(1);
constexpr auto PUBLISH_INTERVAL = std::chrono::milliseconds(40);  // 25 state messages a second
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
    if (token.empty() || !studio_net_parse_listen(listen, &address, &port) ||
        !studio_net_open(
            address, port, token, [&st](std::string_view text) { return studio_answer(st, text); },
            [&st] { return hello(st); }, &bound, &error)) {
        showmsg("ERROR: the studio cannot listen on %s (%s)\n", listen, error.c_str());
        showreason("ERROR: the studio cannot listen on %s: %s\n", listen, error.c_str());
        tool_FreeDEF(&st.def);
        close_rcservo();
        return;
    }
    show_commands(&st.def);
    showmsg("\nStudio: http://%s/#token=%s\n", bound.c_str(), token.c_str());

    // The network's cadence runs on the host's clock: the board's timer is the engine's, and on
    // the virtual board every read of it is a step of the board that the engine's updates feel.
    using clock = std::chrono::steady_clock;
    clock::time_point polled = clock::now() - POLL_INTERVAL;
    clock::time_point published = clock::now();
    for (;;) {
        // Waiting for a command the loop is idle; during a motion it must not wait.
        const bool busy = st.run.state != LoopState::waiting || st.moving;
        int key = busy ? keyboard_getkey() : keyboard_getkey_idle();
        if (key == KEY_ESC) break;
        const clock::time_point now = clock::now();
        if (now - polled >= POLL_INTERVAL) {
            polled = now;
            studio_net_poll();
        }
        if (st.moving && rcservo_PlayAction() == RCSERVO_ACTION_FINISHED) st.moving = false;
        switch (st.run.state) {
        case LoopState::waiting: on_waiting(st.run, key); break;
        case LoopState::next_step: on_next_step(st.run); break;
        case LoopState::playing: on_playing(st.run, key); break;
        }
        if (now - published >= PUBLISH_INTERVAL) {
            // On a grid, so that late passes do not slow the stream; after a long stop it starts anew.
            published = now - published >= 2 * PUBLISH_INTERVAL ? now : published + PUBLISH_INTERVAL;
            if (studio_net_pages() > 0) studio_net_publish_state(state_of(st));
        }
    }

    studio_net_close();
    if (st.run.state == LoopState::playing) showmsg("\n");
    tool_FreeDEF(&st.def);
    close_rcservo();
}
