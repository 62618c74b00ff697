// The studio's HTTP and WebSocket server on Boost.Beast, driven by polling one io_context from
// the mode's loop: every handler runs inside studio_net_poll(), on the thread that owns the board.
#include "tool/studio_net.h"

#include <sys/random.h>

#include <utility>  // before Asio, whose coroutine support uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(30);
constexpr size_t TOKEN_BYTES = 16;

class Page;

struct Server {
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::string token;
    std::string cookie;  // the cookie's name: one per port, so two studios on a host do not meet
    studio_handler_t handler;
    studio_hello_t hello;
    std::vector<std::weak_ptr<Page>> pages;
};
std::unique_ptr<Server> SERVER;

// Compares in a time that does not depend on where the texts differ.
bool same_secret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size() || secret.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < secret.size(); i++) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return diff == 0;
}

// The value of `name` in a list of "name=value" items separated by `separator`.
std::optional<std::string_view> item_of(std::string_view list, std::string_view name, char separator) {
    while (!list.empty()) {
        size_t end = list.find(separator);
        std::string_view item = list.substr(0, end);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
            return item.substr(name.size() + 1);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string_view> query_token(std::string_view target) {
    size_t mark = target.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    return item_of(target.substr(mark + 1), "token", '&');
}

bool has_token(const http::request<http::string_body>& request) {
    if (auto given = query_token(request.target()); given && same_secret(*given, SERVER->token)) return true;
    auto given = item_of(request[http::field::cookie], SERVER->cookie, ';');
    return given && same_secret(*given, SERVER->token);
}

// A browser names the page that opened the request; it must be one of this server's own.
bool same_origin(const http::request<http::string_body>& request) {
    std::string_view origin = request[http::field::origin];
    if (origin.empty()) return true;  // not sent by a page of another site: a program, or a plain navigation
    std::string_view host = request[http::field::host];
    return !host.empty() && origin.substr(0, 7) == "http://" && origin.substr(7) == host;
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

// One open page: its socket, and the messages waiting to be written to it.
class Page : public std::enable_shared_from_this<Page> {
public:
    explicit Page(tcp::socket socket) : ws_(std::move(socket)) {}

    void start(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(STUDIO_MESSAGE_MAX);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            SERVER->pages.push_back(self);
            self->send(SERVER->hello());
            self->read();
        });
    }

    // A message for this page alone (its hello, a reply), never dropped.
    void send(std::string text) {
        send_shared(std::make_shared<const std::string>(std::move(text)));
    }

    void send_shared(std::shared_ptr<const std::string> text) {
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) write();
    }

    size_t waiting() const { return queue_.size(); }

    void close() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            // A dropped or refused connection ends only this page; the robot stays as it is.
            if (ec) return;
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            if (!self->ws_.got_text())
                self->send(R"({"type":"reply","ok":false,"error":"a message must be text"})");
            else
                self->send(SERVER->handler(text));
            self->read();
        });
    }

    void write() {
        ws_.text(true);
        ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return;
            self->queue_.pop_front();
            if (!self->queue_.empty()) self->write();
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
};

// One HTTP connection: requests for the page's files, or the upgrade to a page socket.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(tcp::socket socket) : stream_(std::move(socket)) {}

    void read() {
        parser_.emplace();
        parser_->header_limit(STUDIO_HEADER_MAX);
        parser_->body_limit(STUDIO_MESSAGE_MAX);
        stream_.expires_after(REQUEST_TIMEOUT);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

private:
    void on_read(beast::error_code ec) {
        if (ec == http::error::header_limit) return answer(refusal(http::status::request_header_fields_too_large, 11, "Request header too large"));
        if (ec == http::error::body_limit) return answer(refusal(http::status::payload_too_large, 11, "Request too large"));
        if (ec) return close();
        http::request<http::string_body> request = parser_->release();
        const unsigned version = request.version();
        if (!same_origin(request)) return answer(refusal(http::status::forbidden, version, "Forbidden: request from another origin"));
        if (!has_token(request)) return answer(refusal(http::status::forbidden, version, "Forbidden: the studio's token is missing or wrong; open the address the studio printed"));
        if (websocket::is_upgrade(request)) {
            if (path_of(request.target()) != "/socket") return answer(refusal(http::status::not_found, version, "Not found"));
            stream_.expires_never();
            std::make_shared<Page>(stream_.release_socket())->start(std::move(request));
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
        response.set("Content-Security-Policy", "default-src 'self'; connect-src 'self' ws://" +
                                                    std::string(request[http::field::host]) +
                                                    "; frame-ancestors 'none'");
        if (query_token(request.target()))
            response.set(http::field::set_cookie, SERVER->cookie + "=" + SERVER->token + "; Path=/; HttpOnly; SameSite=Strict");
        if (request.method() == http::verb::get)
            response.body().assign(reinterpret_cast<const char*>(file->data), file->size);
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        if (request.method() == http::verb::head) response.content_length(file->size);
        answer(std::move(response));
    }

    void answer(http::response<http::string_body> response) {
        response_ = std::make_shared<http::response<http::string_body>>(std::move(response));
        http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec || !self->response_->keep_alive()) return self->close();
            self->read();
        });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
};

void accept() {
    SERVER->acceptor.async_accept([](beast::error_code ec, tcp::socket socket) {
        if (!SERVER || !SERVER->acceptor.is_open()) return;
        if (!ec) std::make_shared<Connection>(std::move(socket))->read();
        accept();
    });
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

bool studio_net_open(const std::string& address, uint16_t port, const std::string& token, studio_handler_t handler,
                     studio_hello_t hello, std::string* bound, std::string* error) {
    auto server = std::make_unique<Server>();
    beast::error_code ec;
    tcp::endpoint endpoint{net::ip::make_address(address, ec), port};
    if (!ec) server->acceptor.open(endpoint.protocol(), ec);
    if (!ec) server->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) server->acceptor.bind(endpoint, ec);
    if (!ec) server->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    tcp::endpoint local = server->acceptor.local_endpoint(ec);
    const std::string host = local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string();
    *bound = host + ":" + std::to_string(local.port());
    server->token = token;
    server->cookie = "kelvra_studio_" + std::to_string(local.port());
    server->handler = std::move(handler);
    server->hello = std::move(hello);
    SERVER = std::move(server);
    accept();
    return true;
}

void studio_net_poll() {
    if (!SERVER) return;
    if (SERVER->ioc.stopped()) SERVER->ioc.restart();
    SERVER->ioc.poll();
}

void studio_net_broadcast(const std::string& text) {
    if (!SERVER) return;
    auto shared = std::make_shared<const std::string>(text);
    std::erase_if(SERVER->pages, [](const std::weak_ptr<Page>& page) { return page.expired(); });
    for (const auto& weak : SERVER->pages)
        if (auto page = weak.lock(); page && page->waiting() < STUDIO_QUEUE_MAX) page->send_shared(shared);
}

size_t studio_net_pages() {
    if (!SERVER) return 0;
    std::erase_if(SERVER->pages, [](const std::weak_ptr<Page>& page) { return page.expired(); });
    return SERVER->pages.size();
}

void studio_net_close() {
    if (!SERVER) return;
    beast::error_code ignored;
    SERVER->acceptor.close(ignored);
    for (const auto& weak : SERVER->pages)
        if (auto page = weak.lock()) page->close();
    SERVER->ioc.poll();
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
