// The studio's HTTP side: the page's files, built into the program and served to any request, and
// the upgrade of a connection to a page socket, which must present the run's token. A request whose
// Host is not this server's or whose Origin is another site's is refused, as are headers and bodies
// over their bounds. Connections and pages together are bounded: a new one closes the connection
// that has waited longest for a request, or is closed itself. Runs on the network's thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tool/studio_net.h"
#include "tool/studio_net_internal.h"

namespace studio_net_detail {
namespace {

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

// The Host header must name this server: its listening address, the address the connection came
// to (for a server listening on every address), localhost or 127.0.0.1, with its port. Any other
// name may be a name of an attacker's that leads to this address.
bool our_host(std::string_view host, const std::string& local) {
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) != std::string_view::npos)
        colon = std::string_view::npos;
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
        if (item == PROTOCOL)
            named = true;
        else if (item.substr(0, TOKEN_PROTOCOL.size()) == TOKEN_PROTOCOL &&
                 same_secret(item.substr(TOKEN_PROTOCOL.size()), SERVER->token))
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
}  // namespace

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
        if (ec == http::error::header_limit)
            return answer(refusal(http::status::request_header_fields_too_large, 11, "Request header too large"));
        if (ec == http::error::body_limit)
            return answer(refusal(http::status::payload_too_large, 11, "Request too large"));
        if (ec) return close();
        http::request<http::string_body> request = parser_->release();
        const unsigned version = request.version();
        if (!our_host(request[http::field::host], local_))
            return answer(refusal(http::status::forbidden, version, "Forbidden: the request names another host"));
        if (!same_origin(request))
            return answer(refusal(http::status::forbidden, version, "Forbidden: request from another origin"));
        if (websocket::is_upgrade(request)) {
            if (path_of(request.target()) != "/socket")
                return answer(refusal(http::status::not_found, version, "Not found"));
            if (!has_token(request))
                return answer(
                    refusal(http::status::forbidden, version,
                            "Forbidden: the studio's token is missing or wrong; open the address the studio printed"));
            stream_.expires_never();
            closed_ = true;  // the socket is the page's now
            return start_page(stream_.release_socket(), std::move(request));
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

namespace {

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

}  // namespace

// An address as a Host header names it: IPv6 in brackets, an IPv4 address mapped into IPv6 as itself.
std::string host_of(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

// Connections and pages still open; the lists are pruned of those gone.
size_t open_connections() {
    std::erase_if(SERVER->connections, [](const std::weak_ptr<Connection>& weak) {
        auto connection = weak.lock();
        return !connection || connection->closed();
    });
    std::erase_if(SERVER->pages, [](const std::shared_ptr<Page>& page) { return page_closed(*page); });
    return SERVER->connections.size() + SERVER->pages.size();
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

void close_connections() {
    for (const auto& weak : SERVER->connections)
        if (auto connection = weak.lock()) connection->close();
}

}  // namespace studio_net_detail
