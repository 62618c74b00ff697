// The play engine's timeliness on the virtual board in real-time mode: eight servos move back and
// forth, driven by the demo's loop during a motion (a wait for a key until the engine's next
// update, then one play step), and every update is timed against its due time, in virtual time
// (the time the board sees).
//
//   bench_lateness [seconds] [--studio [--attack=COMMAND] | --sound]
//
// With --sound (a build with sound) the real board's speaker plays a tone for the whole run from
// its own thread, on the device KELVRA_AUDIO_DEVICE names (alsa-lib's "null" when unset), and the
// loop asks the speaker where the sound is before each update, as a step on the sound's clock does.
//
// With --studio the loop runs as the studio's does during a move: the network runs on its own
// thread, and the loop waits for the first of a key, the pages' asks and the engine's next send,
// answers the asks (a request every 100 ms from a page that reads every message, and the state
// 25 times a second) and updates the engine once its send is due. The page is a process of its
// own at the lowest priority: on the robot the browser runs on another computer, and only the
// board's side of the connection shares its processor. The loop's longest answering is shown too,
// in wall time: on the board it adds to an update that falls due while it runs. With --attack, `COMMAND http://ADDRESS TOKEN SECONDS` runs beside
// the page, at the lowest priority too, and attacks the server (scripts/studio-soak --lateness
// gives the soak's attacker).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench/engine_timer.h"
#include "lib/common.h"
#include "lib/rcservo_internal.h"
#include "platform/platform.h"
#include "sim/sim.h"
#include "console/userio.h"
#include "tool/studio_net.h"

using kelvra::detail::RCSERVO_curaction_endtime;
using kelvra::detail::RCSERVO_curaction_nexttime;

namespace {

constexpr uint32_t CHANNELS = 0xFF;
constexpr uint32_t MOVE_MS = 1000;

// The page: connects, reads everything, asks something every 100 ms, until the socket closes.
void page(std::string address, std::string token, size_t* received) {
    namespace beast = boost::beast;
    namespace net = boost::asio;
    net::io_context ioc;
    beast::websocket::stream<net::ip::tcp::socket> ws(ioc);
    const size_t colon = address.rfind(':');
    net::ip::tcp::endpoint server(net::ip::make_address(address.substr(0, colon)),
                                  static_cast<unsigned short>(std::stoi(address.substr(colon + 1))));
    beast::error_code ec;
    ws.next_layer().connect(server, ec);
    ws.set_option(beast::websocket::stream_base::decorator([&token](beast::websocket::request_type& request) {
        request.set(beast::http::field::sec_websocket_protocol, "kelvra-studio, token-" + token);
    }));
    if (!ec) ws.handshake(address, "/socket", ec);
    if (ec) return;
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec) return;
        ++*received;
        if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(100)) {
            last = std::chrono::steady_clock::now();
            ws.write(net::buffer(std::string(R"({"op":"pause","id":1})")), ec);
            if (ec) return;
        }
    }
}

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// A state message as the studio sends it: eight widths and positions keyed by channel, the play
// flags.
std::string state_message(const std::array<uint32_t, 32>& sent) {
    nlohmann::json widths = nlohmann::json::object();
    nlohmann::json positions = nlohmann::json::object();
    for (int ch = 0; ch < 8; ++ch) {
        widths[std::to_string(ch)] = sent[ch];
        positions[std::to_string(ch)] = nullptr;
    }
    return nlohmann::json{{"type", "state"}, {"time", timer_nowtime()}, {"widths", widths},
                          {"positions", positions}, {"playing", true}, {"action", true},
                          {"paused", false}, {"engaged", true}}
        .dump();
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool studio = argc > 2 && std::string(argv[2]) == "--studio";
    const bool sound = argc > 2 && std::string(argv[2]) == "--sound";
    const std::string attack = argc > 3 && std::string_view(argv[3]).starts_with("--attack=") ? argv[3] + 9 : "";
    pid_t attacker = -1;
    // The page's process starts before the board and learns the address through a pipe.
    int to_page[2] = {-1, -1};
    pid_t page_pid = -1;
    if (studio) {
        if (pipe(to_page) != 0) return 1;
        page_pid = fork();
        if (page_pid == 0) {
            close(to_page[1]);
            if (nice(19) == -1) std::perror("nice");
            char line[256] = {};
            ssize_t n = read(to_page[0], line, sizeof line - 1);
            if (n <= 0) _exit(1);
            std::string words(line, static_cast<size_t>(n));
            const size_t space = words.find(' ');
            size_t received = 0;
            page(words.substr(0, space), words.substr(space + 1), &received);
            std::printf("the page received %zu messages\n", received);
            std::fflush(stdout);
            _exit(0);
        }
        close(to_page[0]);
    }
    sim_reset(sim_chip(21));
    std::string error;
    simkeys_set("100000000:ESC", &error);  // keys cost their poll; none comes during the run
    sim_set_realtime(true);
    const uint64_t t0 = bench_start_engine_timer();

    zkio_SetZKVer(98);
    if (!rcservo_Initialize(CHANNELS)) {
        std::fprintf(stderr, "cannot open the servo library: %s\n", zkio_GetErrMsg());
        return 1;
    }
    keyboard_init(1);
    std::array<uint32_t, 32> low{};
    std::array<uint32_t, 32> high{};
    for (int ch = 0; ch < 8; ++ch) {
        low[ch] = 1000;
        high[ch] = 2000;
    }
    rcservo_EnterPlayMode_HOME(low.data());

    std::vector<int16_t> tone;
    if (sound) {
        setenv("KELVRA_AUDIO_DEVICE", "null", 0);
        if (!plat_speaker_open(48000)) {
            std::fprintf(stderr, "no speaker on %s\n", std::getenv("KELVRA_AUDIO_DEVICE"));
            return 1;
        }
        tone.resize(2 * 48000 * static_cast<size_t>(seconds + 1));
        for (size_t i = 0; i < tone.size(); i++) tone[i] = static_cast<int16_t>((i / 2) % 110 < 55 ? 3000 : -3000);
        plat_speaker_start(tone.data(), tone.size() / 2, "tone");
    }

    if (studio) {
        const std::string token = studio_net_token();
        std::string bound;
        std::string error;
        const STUDIO_ANSWERS_t answers{
            [](std::string_view) {
                return std::string(R"({"type":"reply","ok":false,"error":"no action is playing"})");
            },
            [] { return std::string(R"({"type":"hello"})"); },
            [] {
                std::array<uint32_t, 32> sent{};
                rcservo_GetAction(sent.data());
                return state_message(sent);
            }};
        if (!studio_net_open("127.0.0.1", 0, token, answers, &bound, &error)) {
            std::fprintf(stderr, "cannot listen: %s\n", error.c_str());
            return 1;
        }
        const std::string words = bound + " " + token;
        if (write(to_page[1], words.data(), words.size()) != static_cast<ssize_t>(words.size())) return 1;
        close(to_page[1]);
        while (studio_net_pages() == 0) {
            usleep(1000);
            studio_net_serve();
        }
        if (!attack.empty()) {
            const std::string command = attack + " http://" + bound + " " + token + " " + std::to_string(seconds);
            attacker = fork();
            if (attacker == 0) {
                if (nice(19) == -1) std::perror("nice");
                execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
        }
    }
    std::vector<double> late_us;
    std::chrono::steady_clock::duration longest_serve{};
    double longest_serve_cpu_us = 0;  // the same in the thread's CPU time: the host's share taken out
    for (int move = 0; move < seconds * 1000 / int(MOVE_MS); ++move) {
        rcservo_SetAction(move % 2 == 0 ? high.data() : low.data(), MOVE_MS);
        for (;;) {
            uint32_t next = 0;
            if (!studio) keyboard_getkey_until(rcservo_NextUpdate(&next) ? timer_tick_of(next) : UINT64_MAX);
            int64_t heard = 0;
            if (sound && !plat_speaker_heard(&heard)) {
                std::fprintf(stderr, "the tone ended before the run\n");
                return 1;
            }
            if (studio) {
                uint64_t send = 0;
                const uint64_t until = rcservo_NextSend(&send) ? send : 0;
                keyboard_getkey_until(until, studio_net_wakeup());
                const auto start = std::chrono::steady_clock::now();
                const double cpu = thread_cpu_us();
                studio_net_serve();
                longest_serve = std::max(longest_serve, std::chrono::steady_clock::now() - start);
                longest_serve_cpu_us = std::max(longest_serve_cpu_us, thread_cpu_us() - cpu);
                if (uclock() < until) continue;
            }
            const uint32_t due = RCSERVO_curaction_nexttime;
            const uint64_t before = sim_now_ns();
            const int32_t state = rcservo_PlayAction();
            if (RCSERVO_curaction_nexttime != due || state == RCSERVO_ACTION_FINISHED) {
                const uint64_t d = bench_due_ns(t0, std::min(due, RCSERVO_curaction_endtime));
                late_us.push_back(before > d ? double(before - d) / 1000.0 : 0.0);
            }
            if (state == RCSERVO_ACTION_FINISHED) break;
        }
    }
    if (attacker > 0) {
        kill(attacker, SIGTERM);
        waitpid(attacker, nullptr, 0);
    }
    if (studio) {
        studio_net_close();
        waitpid(page_pid, nullptr, 0);
    }
    keyboard_close();
    rcservo_Close();
    if (sound) plat_speaker_close();

    std::sort(late_us.begin(), late_us.end());
    auto at = [&](double q) { return late_us[std::min(late_us.size() - 1, size_t(q * double(late_us.size())))]; };
    std::printf("update lateness in real-time mode%s%s%s, %zu updates over %d s (virtual us):\n",
                studio ? " with a page streaming" : "", attacker > 0 ? " and an attack" : "",
                sound ? " with a sound playing" : "", late_us.size(), seconds);
    std::printf("  median %.1f  p90 %.1f  p99 %.1f  max %.1f\n", at(0.5), at(0.9), at(0.99), late_us.back());
    if (studio) {
        using us = std::chrono::duration<double, std::micro>;
        std::printf("  longest answering of the pages %.1f us (wall time), %.1f us (the thread's CPU time)\n",
                    us(longest_serve).count(), longest_serve_cpu_us);
    }
    return 0;
}
