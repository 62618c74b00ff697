// The play engine's timeliness on the virtual board in real-time mode: eight servos move back and
// forth, driven by the demo's loop during a motion (a wait for a key until the engine's next
// update, then one play step), and every update is timed against its due time, in virtual time
// (the time the board sees).
//
//   bench_lateness [seconds] [--studio [--attack=COMMAND]]
//
// With --studio the loop polls the keys without waiting, as the studio's loop does, and also does
// what the studio's loop adds during a move: it serves the
// network (polled once per millisecond, never waiting) and sends the state to a page 25 times a
// second, while a page reads every message and sends a request every 100 ms. The page is a
// process of its own at the lowest priority: on the robot the browser runs on another computer,
// and only the board's side of the connection shares its processor. The longest network poll and
// the longest state broadcast are shown too, in wall time: on the board they add to an update
// that falls due while they run. With --attack, `COMMAND http://ADDRESS TOKEN SECONDS` runs beside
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

namespace {

constexpr uint32_t CHANNELS = 0xFF;
constexpr uint32_t MOVE_MS = 1000;
constexpr uint32_t PUBLISH_MS = 40;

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

    if (studio) {
        const std::string token = studio_net_token();
        std::string bound;
        std::string error;
        if (!studio_net_open(
                "127.0.0.1", 0, token, [](std::string_view) { return std::string(R"({"type":"reply","ok":false,"error":"no action is playing"})"); },
                [] { return std::string(R"({"type":"hello"})"); }, &bound, &error)) {
            std::fprintf(stderr, "cannot listen: %s\n", error.c_str());
            return 1;
        }
        const std::string words = bound + " " + token;
        if (write(to_page[1], words.data(), words.size()) != static_cast<ssize_t>(words.size())) return 1;
        close(to_page[1]);
        while (studio_net_pages() == 0) studio_net_poll();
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
    auto polled = std::chrono::steady_clock::now();
    auto published = polled;

    std::vector<double> late_us;
    std::chrono::steady_clock::duration longest_poll{};
    std::chrono::steady_clock::duration longest_publish{};
    double longest_poll_cpu_us = 0;  // the same poll in the thread's CPU time: the host's share taken out
    for (int move = 0; move < seconds * 1000 / int(MOVE_MS); ++move) {
        rcservo_SetAction(move % 2 == 0 ? high.data() : low.data(), MOVE_MS);
        for (;;) {
            uint32_t next = 0;
            if (!studio) keyboard_getkey_until(rcservo_NextUpdate(&next) ? timer_tick_of(next) : UINT64_MAX);
            if (studio) {
                keyboard_getkey();
                // The network's cadence runs on the host's clock: the board's timer is the
                // engine's, and on the virtual board every read of it is a step of the board.
                const auto now = std::chrono::steady_clock::now();
                if (now - polled >= std::chrono::milliseconds(1)) {
                    polled = now;
                    const double cpu = thread_cpu_us();
                    studio_net_poll();
                    longest_poll = std::max(longest_poll, std::chrono::steady_clock::now() - now);
                    longest_poll_cpu_us = std::max(longest_poll_cpu_us, thread_cpu_us() - cpu);
                }
                if (now - published >= std::chrono::milliseconds(PUBLISH_MS)) {
                    published = now;
                    std::array<uint32_t, 32> sent{};
                    rcservo_GetAction(sent.data());
                    const auto start = std::chrono::steady_clock::now();
                    studio_net_publish_state(state_message(sent));
                    longest_publish = std::max(longest_publish, std::chrono::steady_clock::now() - start);
                }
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

    std::sort(late_us.begin(), late_us.end());
    auto at = [&](double q) { return late_us[std::min(late_us.size() - 1, size_t(q * double(late_us.size())))]; };
    std::printf("update lateness in real-time mode%s%s, %zu updates over %d s (virtual us):\n",
                studio ? " with a page streaming" : "", attacker > 0 ? " and an attack" : "", late_us.size(), seconds);
    std::printf("  median %.1f  p90 %.1f  p99 %.1f  max %.1f\n", at(0.5), at(0.9), at(0.99), late_us.back());
    if (studio) {
        using us = std::chrono::duration<double, std::micro>;
        std::printf("  longest network poll %.1f us, longest state broadcast %.1f us (wall time)\n",
                    us(longest_poll).count(), us(longest_publish).count());
        std::printf("  longest network poll in the thread's CPU time %.1f us\n", longest_poll_cpu_us);
    }
    return 0;
}
