// What the studio's network shares among its parts, all on the network's thread but the asks: the
// server and its io_context, the asks a page's socket puts to the mode's loop (the loop's thread
// takes them in studio_net_serve()), what a page is sent, and the few calls by which the server,
// the HTTP connections and the page sockets reach one another. A page and a connection are known
// outside their own file only through these calls, by pointer.
#pragma once

#include <utility>  // before Asio, whose coroutine support uses std::exchange without it

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tool/studio_net.h"

namespace studio_net_detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using steady = std::chrono::steady_clock;

inline constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(10);     // a request's arrival, an answer's sending
inline constexpr auto SERVE_BUDGET = std::chrono::microseconds(500);  // the loop's answering in one pass
inline constexpr size_t SERVE_ASKS_MAX = 64;
inline constexpr size_t ASKED_MAX = 16;  // a page's messages not yet answered; it is read again when fewer
inline constexpr auto STATE_INTERVAL = std::chrono::milliseconds(STUDIO_STATE_MS);
inline constexpr int NETWORK_NICENESS = 10;                           // the network's thread, beside the loop's
inline constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);  // after an accept failed
inline constexpr auto SWEEP_INTERVAL = std::chrono::milliseconds(250);
inline constexpr auto PING_INTERVAL = std::chrono::seconds(5);
inline constexpr auto PONG_WAIT = std::chrono::seconds(20);  // a page that answers no ping for so long reads no more
inline constexpr double REQUEST_BURST = 2.0 * STUDIO_REQUESTS_PER_S;
inline constexpr size_t TOKEN_BYTES = 16;
inline constexpr std::string_view PROTOCOL = "kelvra-studio";
inline constexpr std::string_view TOKEN_PROTOCOL = "token-";
inline constexpr const char* POLICY =
    "default-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

class Connection;
class Page;

// What the network's thread asks of the mode's loop.
enum class Ask { message, hello, state };
struct Asked {
    Ask ask;
    std::weak_ptr<Page> page;  // none for the state, which goes to every page
    std::string text;          // a message
};

// The asks not yet answered. The eventfd is readable while there are any.
struct Asks {
    std::mutex lock;
    std::deque<Asked> queue;
    bool stateAsked = false;  // the state is asked once until answered
    int fd = -1;
};

struct Server {
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer retry{ioc};
    net::steady_timer sweeper{ioc};
    net::steady_timer stater{ioc};
    std::string token;
    std::string host;  // the listening address as a Host header names it: "127.0.0.1", "[::1]"
    uint16_t port = 0;
    STUDIO_ANSWERS_t answers;  // called on the loop's thread only
    Asks asks;
    std::atomic<size_t> openPages{0};
    std::vector<std::weak_ptr<Connection>> connections;  // HTTP connections
    // Held until closed: a page that waits for the loop's answers has no operation pending.
    std::vector<std::shared_ptr<Page>> pages;
    std::thread worker;
    std::future<void> served;  // ready when the network's thread has run its last handler
};
extern std::unique_ptr<Server> SERVER;

// What a page is sent. Replies are sent in order, each one; of the definition and of the state
// only the latest not yet being written is kept.
enum class Kind { reply, definition, state, ping };
struct Outgoing {
    Kind kind;
    std::shared_ptr<const std::string> text;
};

// The network's thread asks the loop (studio_net.cpp).
void ask(Asked asked);

// The HTTP side (studio_http.cpp).
std::string host_of(const net::ip::address& address);
void accept();
size_t open_connections();
void close_connections();

// The page sockets (studio_socket.cpp). A page is started from a connection upgraded to its socket.
void start_page(tcp::socket socket, http::request<http::string_body> request);
bool page_open(const Page& page);
bool page_closed(const Page& page);
void page_send(Page& page, Kind kind, std::shared_ptr<const std::string> text);
void page_answered(Page& page, std::shared_ptr<const std::string> text);
void page_keep_alive(Page& page, steady::time_point now);
void page_close(Page& page);

}  // namespace studio_net_detail
