// A page's WebSocket: the studio's messages from one open page, each asked of the mode's loop and
// answered in the order they came, and what the page is sent: the replies, each one, and of the
// definition and the state only the latest. A page's requests per second, the messages it has
// waiting for the loop and the replies it has not read are bounded; a page that stops reading, or
// answers no ping, is closed. Runs on the network's thread only.
#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tool/studio_net.h"
#include "tool/studio_net_internal.h"

namespace studio_net_detail {
namespace {

// The error answer to a page's message that is not served, with the message's id when it has one.
std::string refused_message(std::string_view text, const std::string& error) {
    nlohmann::json answer = {{"type", "reply"}, {"ok", false}, {"error", error}};
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_object())
        if (auto id = message.find("id"); id != message.end() && !id->is_null()) answer["id"] = *id;
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void count_pages();

}  // namespace

// One open page: its socket, and the messages waiting to be written to it.
class Page : public std::enable_shared_from_this<Page> {
public:
    explicit Page(tcp::socket socket) : ws_(std::move(socket)), pause_(SERVER->ioc) {}

    void start(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::sec_websocket_protocol, PROTOCOL); }));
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
        return std::chrono::duration_cast<steady::duration>(
                   std::chrono::duration<double>((1 - allowance_) / STUDIO_REQUESTS_PER_S)) +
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
    size_t replies_ = 0;                                               // replies in queue_
    size_t asked_ = 0;                                                 // messages the loop has not answered yet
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

namespace {

void count_pages() {
    SERVER->openPages = static_cast<size_t>(std::count_if(
        SERVER->pages.begin(), SERVER->pages.end(), [](const std::shared_ptr<Page>& page) { return page->open(); }));
}

}  // namespace

void start_page(tcp::socket socket, http::request<http::string_body> request) {
    auto page = std::make_shared<Page>(std::move(socket));
    SERVER->pages.push_back(page);
    page->start(std::move(request));
}

bool page_open(const Page& page) { return page.open(); }
bool page_closed(const Page& page) { return page.closed(); }
void page_send(Page& page, Kind kind, std::shared_ptr<const std::string> text) { page.send(kind, std::move(text)); }
void page_answered(Page& page, std::shared_ptr<const std::string> text) { page.answered(std::move(text)); }
void page_keep_alive(Page& page, steady::time_point now) { page.keep_alive(now); }
void page_close(Page& page) { page.close(); }

}  // namespace studio_net_detail
