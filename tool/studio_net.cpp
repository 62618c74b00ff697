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

#include <utility>  // before Asio, whose coroutine support uses std::exchange without it

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using steady = std::chrono::steady_clock;

constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(10);     // a request's arrival, an answer's sending
constexpr auto SERVE_BUDGET = std::chrono::microseconds(500);  // the loop's answering in one pass
constexpr size_t SERVE_ASKS_MAX = 64;
constexpr size_t ASKED_MAX = 16;  // a page's messages not yet answered; it is read again when fewer
constexpr auto STATE_INTERVAL = std::chrono::milliseconds(STUDIO_STATE_MS);
constexpr int NETWORK_NICENESS = 10;                           // the network's thread, beside the loop's
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);  // after an accept failed
constexpr auto SWEEP_INTERVAL = std::chrono::milliseconds(250);
constexpr auto PING_INTERVAL = std::chrono::seconds(5);
constexpr auto PONG_WAIT = std::chrono::seconds(20);  // a page that answers no ping for so long reads no more
constexpr double REQUEST_BURST = 2.0 * STUDIO_REQUESTS_PER_S;
constexpr size_t TOKEN_BYTES = 16;
constexpr std::string_view PROTOCOL = "kelvra-studio";
constexpr std::string_view TOKEN_PROTOCOL = "token-";
constexpr const char* POLICY =
    "default-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

class Connection;
class Page;

void count_pages();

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
};
std::unique_ptr<Server> SERVER;

void signal_asks(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);  // a full counter is still readable
}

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

// Compares in a time that does not depend on where the texts differ.
bool same_secret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size() || secret.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < secret.size(); i++) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return diff == 0;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An address as a Host header names it: IPv6 in brackets, an IPv4 address mapped into IPv6 as itself.
std::string host_of(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

// The Host header must name this server: its listening address, the address the connection came
// to (for a server listening on every address), localhost or 127.0.0.1, with its port. Any other
// name may be a name of an attacker's that leads to this address.
bool our_host(std::string_view host, const std::string& local) {
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) != std::string_view::npos) colon = std::string_view::npos;
    const std::string name = lower(host.substr(0, colon));
    const std::string_view port = colon == std::string_view::npos ? "80" : host.substr(colon + 1);
    if (port != std::to_string(SERVER->port)) return false;
    return name == "localhost" || name == "127.0.0.1" || name == SERVER->host || (!local.empty() && name == local);
}

// A browser names the page that opened the request; it must be one of this server's own.
bool same_origin(const http::request<http::string_body>& request) {
    std::string_view origin = request[http::field::origin];
    if (origin.empty()) return true;  // not sent by a page of another site: a program, or a plain navigation
    std::string_view host = request[http::field::host];
    return !host.empty() && origin.substr(0, 7) == "http://" && origin.substr(7) == host;
}

// A page socket offers the studio's protocol and the token as a second one.
bool has_token(const http::request<http::string_body>& request) {
    std::string_view list = request[http::field::sec_websocket_protocol];
    bool named = false;
    bool token = false;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item == PROTOCOL) named = true;
        else if (item.substr(0, TOKEN_PROTOCOL.size()) == TOKEN_PROTOCOL && same_secret(item.substr(TOKEN_PROTOCOL.size()), SERVER->token))
            token = true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return named && token;
}

const STUDIO_FILE_t* file_of(std::string_view path) {
    for (size_t i = 0; i < STUDIO_fileCount; i++)
        if (path == STUDIO_files[i].path) return &STUDIO_files[i];
    return nullptr;
}

http::response<http::string_body> refusal(http::status status, unsigned version, std::string_view text) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::string(text) + "\n";
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

// The error answer to a page's message that is not served, with the message's id when it has one.
std::string refused_message(std::string_view text, const std::string& error) {
    nlohmann::json answer = {{"type", "reply"}, {"ok", false}, {"error", error}};
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_object())
        if (auto id = message.find("id"); id != message.end() && !id->is_null()) answer["id"] = *id;
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What a page is sent. Replies are sent in order, each one; of the definition and of the state
// only the latest not yet being written is kept.
enum class Kind { reply, definition, state, ping };
struct Outgoing {
    Kind kind;
    std::shared_ptr<const std::string> text;
};

// One open page: its socket, and the messages waiting to be written to it.
class Page : public std::enable_shared_from_this<Page> {
public:
    explicit Page(tcp::socket socket) : ws_(std::move(socket)), pause_(SERVER->ioc) {}

    void start(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::sec_websocket_protocol, PROTOCOL);
        }));
        ws_.read_message_max(STUDIO_MESSAGE_MAX);
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) pinged_.reset();
        });
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->close();
            self->open_ = true;
            self->lastPing_ = steady::now();
            count_pages();
            ask({Ask::hello, self, {}});  // asked before any message the page sends
            self->read();
        });
    }

    // The loop's answer to one of the page's messages. The loop answers a page's messages in the
    // order they came; replies that came after wait for it.
    void answered(std::shared_ptr<const std::string> text) {
        asked_--;
        *std::find(replies_in_order_.begin(), replies_in_order_.end(), nullptr) = std::move(text);
        while (!replies_in_order_.empty() && replies_in_order_.front()) {
            send(Kind::reply, std::move(replies_in_order_.front()));
            replies_in_order_.pop_front();
        }
        if (stalled_ && !closed_) {
            stalled_ = false;
            read();
        }
    }

    bool open() const { return open_ && !closed_; }
    bool closed() const { return closed_; }

    void send(Kind kind, std::shared_ptr<const std::string> text) {
        if (closed_) return;
        if (kind == Kind::reply && ++replies_ > STUDIO_REPLIES_MAX) return close();  // it reads no more
        if (kind != Kind::reply) {
            auto waiting = std::find_if(queue_.begin() + (writing_ ? 1 : 0), queue_.end(),
                                        [kind](const Outgoing& next) { return next.kind == kind; });
            if (waiting != queue_.end()) {
                waiting->text = std::move(text);
                return;
            }
        }
        queue_.push_back({kind, std::move(text)});
        if (!writing_) write();
    }

    // Pings the page now and then; a page that has not answered one for PONG_WAIT reads no more
    // and is closed, whatever it sends.
    void keep_alive(steady::time_point now) {
        if (!open()) return;
        if (pinged_) {
            if (now - *pinged_ > PONG_WAIT) close();
        } else if (now - lastPing_ >= PING_INTERVAL) {
            lastPing_ = now;
            pinged_ = now;
            send(Kind::ping, nullptr);
        }
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        pause_.cancel();
        beast::get_lowest_layer(ws_).close();
        count_pages();
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            // A dropped or refused connection ends only this page; the robot stays as it is.
            if (ec) return self->close();
            const std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            const steady::duration wait = self->take_request();
            if (wait > steady::duration::zero()) {
                self->reply(refused_message(text, "too many requests: at most " +
                                                      std::to_string(STUDIO_REQUESTS_PER_S) +
                                                      " a second; this one was not done"));
            } else if (!self->ws_.got_text()) {
                self->reply(R"({"type":"reply","ok":false,"error":"a message must be text"})");
            } else {
                self->asked_++;
                self->replies_in_order_.push_back(nullptr);
                ask({Ask::message, self, text});
            }
            if (self->closed_) return;
            if (wait == steady::duration::zero()) return self->read_more();
            // The page's next message is read when it may be served.
            self->pause_.expires_after(wait);
            self->pause_.async_wait([self](beast::error_code e) {
                if (!e && !self->closed_) self->read_more();
            });
        });
    }

    // A reply of the network's own, after those the loop has yet to give.
    void reply(std::string text) {
        auto shared = std::make_shared<const std::string>(std::move(text));
        if (replies_in_order_.empty()) return send(Kind::reply, std::move(shared));
        if (replies_in_order_.size() >= STUDIO_REPLIES_MAX) return close();
        replies_in_order_.push_back(std::move(shared));
    }

    // The next message is read unless the page waits for too many answers; then the next answer
    // reads it.
    void read_more() {
        if (asked_ >= ASKED_MAX) {
            stalled_ = true;
            return;
        }
        read();
    }

    // Takes one request from the page's allowance: zero when it may be served, else how long
    // until the next one may.
    steady::duration take_request() {
        const steady::time_point now = steady::now();
        const double earned = std::chrono::duration<double>(now - refilled_).count() * STUDIO_REQUESTS_PER_S;
        allowance_ = std::min(REQUEST_BURST, allowance_ + earned);
        refilled_ = now;
        if (allowance_ >= 1) {
            allowance_ -= 1;
            return steady::duration::zero();
        }
        return std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>((1 - allowance_) / STUDIO_REQUESTS_PER_S)) +
               steady::duration(1);
    }

    void write() {
        writing_ = true;
        const Outgoing& next = queue_.front();
        auto written = [self = shared_from_this()](beast::error_code ec, size_t = 0) {
            self->writing_ = false;
            if (ec) return self->close();
            if (self->queue_.front().kind == Kind::reply) self->replies_--;
            self->queue_.pop_front();
            if (!self->queue_.empty() && !self->closed_) self->write();
        };
        if (next.kind == Kind::ping) {
            ws_.async_ping({}, std::move(written));
        } else {
            ws_.text(true);
            ws_.async_write(net::buffer(*next.text), std::move(written));
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    net::steady_timer pause_;  // a page over its allowance is read again when it has earned one
    std::deque<Outgoing> queue_;
    size_t replies_ = 0;  // replies in queue_
    size_t asked_ = 0;    // messages the loop has not answered yet
    std::deque<std::shared_ptr<const std::string>> replies_in_order_;  // null: the loop's answer to come
    bool stalled_ = false;                                             // not read until the loop answers
    bool writing_ = false;
    bool open_ = false;
    bool closed_ = false;
    double allowance_ = REQUEST_BURST;
    steady::time_point refilled_ = steady::now();
    steady::time_point lastPing_;
    std::optional<steady::time_point> pinged_;  // the ping not answered yet
};

// One HTTP connection: requests for the page's files, or the upgrade to a page socket.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(tcp::socket socket) : stream_(std::move(socket)) {
        beast::error_code ec;
        const tcp::endpoint local = stream_.socket().local_endpoint(ec);
        if (!ec) local_ = host_of(local.address());
    }

    void read() {
        waiting_ = steady::now();
        parser_.emplace();
        parser_->header_limit(STUDIO_HEADER_MAX);
        parser_->body_limit(STUDIO_MESSAGE_MAX);
        stream_.expires_after(REQUEST_TIMEOUT);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    // Since when it has waited for a request; none while it answers one, or once closed.
    std::optional<steady::time_point> waiting() const { return closed_ ? std::nullopt : waiting_; }
    bool closed() const { return closed_; }

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

private:
    void on_read(beast::error_code ec) {
        waiting_.reset();
        if (ec == http::error::header_limit) return answer(refusal(http::status::request_header_fields_too_large, 11, "Request header too large"));
        if (ec == http::error::body_limit) return answer(refusal(http::status::payload_too_large, 11, "Request too large"));
        if (ec) return close();
        http::request<http::string_body> request = parser_->release();
        const unsigned version = request.version();
        if (!our_host(request[http::field::host], local_)) return answer(refusal(http::status::forbidden, version, "Forbidden: the request names another host"));
        if (!same_origin(request)) return answer(refusal(http::status::forbidden, version, "Forbidden: request from another origin"));
        if (websocket::is_upgrade(request)) {
            if (path_of(request.target()) != "/socket") return answer(refusal(http::status::not_found, version, "Not found"));
            if (!has_token(request)) return answer(refusal(http::status::forbidden, version, "Forbidden: the studio's token is missing or wrong; open the address the studio printed"));
            stream_.expires_never();
            closed_ = true;  // the socket is the page's now
            auto page = std::make_shared<Page>(stream_.release_socket());
            SERVER->pages.push_back(page);
            page->start(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return answer(refusal(http::status::method_not_allowed, version, "Method not allowed"));
        const STUDIO_FILE_t* file = file_of(path_of(request.target()));
        if (file == nullptr) return answer(refusal(http::status::not_found, version, "Not found"));

        http::response<http::string_body> response{http::status::ok, version};
        response.set(http::field::content_type, file->type);
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        response.set("Content-Security-Policy", POLICY);
        if (request.method() == http::verb::get)
            response.body().assign(reinterpret_cast<const char*>(file->data), file->size);
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        if (request.method() == http::verb::head) response.content_length(file->size);
        answer(std::move(response));
    }

    void answer(http::response<http::string_body> response) {
        response_ = std::make_shared<http::response<http::string_body>>(std::move(response));
        stream_.expires_after(REQUEST_TIMEOUT);
        http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec || !self->response_->keep_alive()) return self->close();
            self->read();
        });
    }

    beast::tcp_stream stream_;
    std::string local_;  // the address the connection came to, as a Host header names it
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
    std::optional<steady::time_point> waiting_;
    bool closed_ = false;
};

// Connections and pages still open; the lists are pruned of those gone.
size_t open_connections() {
    std::erase_if(SERVER->connections, [](const std::weak_ptr<Connection>& weak) {
        auto connection = weak.lock();
        return !connection || connection->closed();
    });
    std::erase_if(SERVER->pages, [](const std::shared_ptr<Page>& page) { return page->closed(); });
    return SERVER->connections.size() + SERVER->pages.size();
}

// Closes the HTTP connection that has waited longest for a request; false when none waits.
// Pages, which gave the token, are never closed for another.
bool close_idle() {
    std::shared_ptr<Connection> oldest;
    steady::time_point since;
    for (const auto& weak : SERVER->connections)
        if (auto connection = weak.lock())
            if (auto waiting = connection->waiting(); waiting && (!oldest || *waiting < since)) {
                oldest = connection;
                since = *waiting;
            }
    if (!oldest) return false;
    oldest->close();
    return true;
}

void admit(tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // a reply goes out at once, not with the next one
    if (open_connections() >= STUDIO_CONNECTIONS_MAX && !close_idle()) {
        socket.close(ignored);
        return;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    SERVER->connections.push_back(connection);
    connection->read();
}

void accept() {
    SERVER->acceptor.async_accept([](beast::error_code ec, tcp::socket socket) {
        if (!SERVER || !SERVER->acceptor.is_open()) return;
        if (!ec) {
            admit(std::move(socket));
            return accept();
        }
        // Out of file descriptors, or another failure of the system: one waiting connection is
        // given up and the next accept comes later, never at once, or it would fail without end.
        close_idle();
        SERVER->retry.expires_after(ACCEPT_RETRY);
        SERVER->retry.async_wait([](beast::error_code e) {
            if (!e && SERVER && SERVER->acceptor.is_open()) accept();
        });
    });
}

void sweep() {
    SERVER->sweeper.expires_after(SWEEP_INTERVAL);
    SERVER->sweeper.async_wait([](beast::error_code ec) {
        if (ec || !SERVER) return;
        const steady::time_point now = steady::now();
        open_connections();
        for (const auto& page : SERVER->pages) page->keep_alive(now);
        sweep();
    });
}

void count_pages() {
    SERVER->openPages = static_cast<size_t>(std::count_if(
        SERVER->pages.begin(), SERVER->pages.end(), [](const std::shared_ptr<Page>& page) { return page->open(); }));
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
        if (page->open()) page->send(kind, text);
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
    for (const auto& page : SERVER->pages) page->close();
    for (const auto& weak : SERVER->connections)
        if (auto connection = weak.lock()) connection->close();
}

// Answers one ask on the loop's thread; the answer goes out from the network's.
void answer_ask(Asked asked) {
    const STUDIO_ANSWERS_t& answers = SERVER->answers;
    switch (asked.ask) {
    case Ask::state: return send_all_later(Kind::state, answers.state());
    case Ask::hello:
        net::post(SERVER->ioc,
                  [page = std::move(asked.page), text = std::make_shared<const std::string>(answers.hello())] {
                      if (auto open = page.lock()) open->send(Kind::definition, text);
                  });
        return;
    case Ask::message:
        net::post(SERVER->ioc, [page = std::move(asked.page),
                                text = std::make_shared<const std::string>(answers.message(asked.text))] {
            if (auto open = page.lock()) open->answered(text);
        });
        return;
    }
}

}  // namespace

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
    SERVER->worker = std::thread([] {
        // Below the loop's own priority, whatever the process's was: a busy network gives way to
        // the servos.
        const sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, 0);
        if (errno == 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), std::min(nice + NETWORK_NICENESS, 19));
        SERVER->ioc.run();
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
    SERVER->worker.join();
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
