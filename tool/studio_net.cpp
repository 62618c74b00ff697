// The studio's HTTP and WebSocket server on Boost.Beast: one io_context, run by the network's
// thread. The two threads meet in two places only: the asks (a locked queue with an eventfd that
// wakes the mode's loop) and the answers, posted to the io_context. Only the network's thread
// touches a socket, a page or a connection; the loop's thread holds a page by a weak pointer it
// never locks.
#include "tool/studio_net.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tool/studio_net_internal.h"

namespace studio_net_detail {

std::unique_ptr<Server> SERVER;

namespace {

void signal_asks(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);  // a full counter is still readable
}

// The next ask, if any, taken off the queue.
std::optional<Asked> next_ask() {
    Asks& asks = SERVER->asks;
    const std::lock_guard<std::mutex> held(asks.lock);
    if (asks.queue.empty()) return std::nullopt;
    Asked next = std::move(asks.queue.front());
    asks.queue.pop_front();
    if (next.ask == Ask::state) asks.stateAsked = false;
    return next;
}

void sweep() {
    SERVER->sweeper.expires_after(SWEEP_INTERVAL);
    SERVER->sweeper.async_wait([](beast::error_code ec) {
        if (ec || !SERVER) return;
        const steady::time_point now = steady::now();
        open_connections();
        for (const auto& page : SERVER->pages) page_keep_alive(*page, now);
        sweep();
    });
}

// The state is asked of the loop on a grid of STATE_INTERVAL while pages are open, so that late
// answers do not slow the stream; after a long stop the grid starts anew.
void ask_state(steady::time_point due) {
    SERVER->stater.expires_at(due);
    SERVER->stater.async_wait([due](beast::error_code ec) {
        if (ec || !SERVER) return;
        if (SERVER->openPages > 0) ask({Ask::state, {}, {}});
        const steady::time_point now = steady::now();
        ask_state(now - due >= 2 * STATE_INTERVAL ? now + STATE_INTERVAL : due + STATE_INTERVAL);
    });
}

void send_all(Kind kind, const std::shared_ptr<const std::string>& text) {
    open_connections();
    for (const auto& page : SERVER->pages)
        if (page_open(*page)) page_send(*page, kind, text);
}

// Sends from the network's thread what the loop's thread gives.
void send_all_later(Kind kind, std::string text) {
    net::post(SERVER->ioc,
              [kind, shared = std::make_shared<const std::string>(std::move(text))] { send_all(kind, shared); });
}

void close_all() {
    beast::error_code ignored;
    SERVER->acceptor.close(ignored);
    SERVER->retry.cancel();
    SERVER->sweeper.cancel();
    SERVER->stater.cancel();
    for (const auto& page : SERVER->pages) page_close(*page);
    close_connections();
}

// Answers one ask on the loop's thread; the answer goes out from the network's.
void answer_ask(Asked asked) {
    const STUDIO_ANSWERS_t& answers = SERVER->answers;
    switch (asked.ask) {
    case Ask::state: return send_all_later(Kind::state, answers.state());
    case Ask::hello:
        net::post(SERVER->ioc,
                  [page = std::move(asked.page), text = std::make_shared<const std::string>(answers.hello())] {
                      if (auto open = page.lock()) page_send(*open, Kind::definition, text);
                  });
        return;
    case Ask::message:
        net::post(SERVER->ioc, [page = std::move(asked.page),
                                text = std::make_shared<const std::string>(answers.message(asked.text))] {
            if (auto open = page.lock()) page_answered(*open, text);
        });
        return;
    }
}

}  // namespace

void ask(Asked asked) {
    Asks& asks = SERVER->asks;
    const std::lock_guard<std::mutex> held(asks.lock);
    if (asked.ask == Ask::state) {
        if (asks.stateAsked) return;
        asks.stateAsked = true;
    }
    asks.queue.push_back(std::move(asked));
    if (asks.queue.size() == 1) signal_asks(asks.fd);
}

}  // namespace studio_net_detail

using namespace studio_net_detail;

bool studio_net_parse_listen(const char* text, std::string* address, uint16_t* port) {
    std::string_view all(text);
    size_t colon = all.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == all.size()) return false;
    std::string_view host = all.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return false;  // an IPv6 address goes in brackets, or its port could not be told from it
    }
    uint32_t value = 0;
    for (char c : all.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    beast::error_code ec;
    net::ip::make_address(std::string(host), ec);
    if (ec) return false;
    *address = std::string(host);
    *port = static_cast<uint16_t>(value);
    return true;
}

bool studio_net_open(const std::string& address, uint16_t port, const std::string& token, STUDIO_ANSWERS_t answers,
                     std::string* bound, std::string* error) {
    auto server = std::make_unique<Server>();
    server->asks.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (server->asks.fd < 0) {
        *error = std::string("no eventfd: ") + strerror(errno);
        return false;
    }
    beast::error_code ec;
    tcp::endpoint endpoint{net::ip::make_address(address, ec), port};
    if (!ec) server->acceptor.open(endpoint.protocol(), ec);
    if (!ec) server->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) server->acceptor.bind(endpoint, ec);
    if (!ec) server->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = ec.message();
        close(server->asks.fd);
        return false;
    }
    tcp::endpoint local = server->acceptor.local_endpoint(ec);
    server->host = host_of(local.address());
    server->port = local.port();
    *bound = server->host + ":" + std::to_string(local.port());
    server->token = token;
    server->answers = std::move(answers);
    SERVER = std::move(server);
    accept();
    sweep();
    ask_state(steady::now() + STATE_INTERVAL);
    // Signals go to the loop's thread, whose waits they must end.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::promise<void> served;
    SERVER->served = served.get_future();
    SERVER->worker = std::thread([served = std::move(served)]() mutable {
        // Below the loop's own priority, whatever the process's was: a busy network gives way to
        // the servos.
        const sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, 0);
        if (errno == 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), std::min(nice + NETWORK_NICENESS, 19));
        SERVER->ioc.run();
        served.set_value();
        // The thread stays, parked, until the process ends: under qemu-i386, which runs the board
        // build's tests, a process's threads share one table of thread-storage descriptors, and
        // the loop's thread, once it has taken a signal, reads its errno in this thread's storage,
        // which an ended thread would have freed. Every signal is blocked here: pause() never
        // returns.
        for (;;) pause();
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

int studio_net_wakeup() { return SERVER ? SERVER->asks.fd : -1; }

void studio_net_serve() {
    if (!SERVER) return;
    uint64_t signalled = 0;
    [[maybe_unused]] ssize_t got = read(SERVER->asks.fd, &signalled, sizeof signalled);
    const steady::time_point start = steady::now();
    for (size_t n = 0; n < SERVE_ASKS_MAX && steady::now() - start < SERVE_BUDGET; n++) {
        std::optional<Asked> next = next_ask();
        if (!next) return;
        answer_ask(std::move(*next));
    }
    const std::lock_guard<std::mutex> held(SERVER->asks.lock);
    if (!SERVER->asks.queue.empty()) signal_asks(SERVER->asks.fd);
}

void studio_net_broadcast(const std::string& text) {
    if (SERVER) send_all_later(Kind::definition, text);
}

size_t studio_net_pages() { return SERVER ? SERVER->openPages.load() : 0; }

void studio_net_close() {
    if (!SERVER) return;
    net::post(SERVER->ioc, [] {
        close_all();
        SERVER->ioc.stop();
    });
    SERVER->served.wait();
    SERVER->worker.detach();
    close(SERVER->asks.fd);
    SERVER.reset();
}

std::string studio_net_token() {
    unsigned char bytes[TOKEN_BYTES];
    size_t done = 0;
    while (done < sizeof bytes) {
        ssize_t n = getrandom(bytes + done, sizeof bytes - done, 0);
        if (n <= 0) return {};
        done += static_cast<size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}
