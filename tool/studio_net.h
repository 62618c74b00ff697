// The studio's network side: an HTTP server for the page's files and one WebSocket per open page.
// The sockets are served by a thread of their own, ten steps nicer than the process was when the
// studio opened (the play engine's real-time priority, taken later, is the loop's alone), so that
// no client, however many or however fast, holds the servo loop. What needs the board or the
// motions is asked of the mode's loop instead: a page's messages, the greeting of a new page and
// the state every page is sent. The loop waits for them on studio_net_wakeup() with its keys and
// answers them in studio_net_serve(), on its own thread, which owns the board; the answers go out
// from the network's thread.
//
// The page's files carry no secret and are served to any request. A page socket must present
// the run's token in its protocols ("kelvra-studio" and "token-TOKEN": the page takes the token
// from its address's fragment, which no browser sends to a server); a request whose Host is not
// this server's address, localhost or 127.0.0.1, or whose Origin is not the server's own, is
// refused. Headers, bodies, socket messages, connections, each page's requests per second and
// its waiting replies are bounded; a page that stops reading is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr size_t STUDIO_MESSAGE_MAX = 16384;     // one message from a page
inline constexpr size_t STUDIO_HEADER_MAX = 8192;       // the header of one HTTP request
inline constexpr size_t STUDIO_CONNECTIONS_MAX = 32;    // pages and HTTP connections together
inline constexpr size_t STUDIO_REPLIES_MAX = 64;        // replies waiting for a page that does not read
inline constexpr unsigned STUDIO_REQUESTS_PER_S = 100;  // a page's requests, with bursts of twice that

// One of the page's files, built into the program.
struct STUDIO_FILE_t {
    const char* path;  // e.g. "/studio.js"; "/" for the page itself
    const char* type;  // its Content-Type
    const unsigned char* data;
    size_t size;
};
extern const STUDIO_FILE_t STUDIO_files[];
extern const size_t STUDIO_fileCount;

inline constexpr unsigned STUDIO_STATE_MS = 40;  // the state goes to the open pages 25 times a second

// What the mode's loop answers with, in studio_net_serve(): a page's message, with the text sent
// back to that page alone; the greeting every page receives first, when its socket opens; the state.
using studio_handler_t = std::function<std::string(std::string_view message)>;
using studio_text_t = std::function<std::string()>;
struct STUDIO_ANSWERS_t {
    studio_handler_t message;
    studio_text_t hello;
    studio_text_t state;
};

// Splits "ADDR:PORT" ("[v6]:PORT" for an IPv6 address); false when it is not one.
bool studio_net_parse_listen(const char* text, std::string* address, uint16_t* port);

// Starts listening and serving; false with the reason in *error. *bound is the address and port it
// listens on (the port chosen by the system when 0 was asked for).
bool studio_net_open(const std::string& address, uint16_t port, const std::string& token, STUDIO_ANSWERS_t answers,
                     std::string* bound, std::string* error);
// A descriptor that is readable while the pages have asked something of the loop; -1 when closed.
int studio_net_wakeup();
// Answers what the pages asked, in the order they asked it, for a bounded time; what is left stays
// asked (the wake-up descriptor stays readable).
void studio_net_serve();
// Sends a new definition to every open page. A page that has not yet been sent the previous one
// gets only the latest; none is ever skipped.
void studio_net_broadcast(const std::string& text);
// Open page sockets.
size_t studio_net_pages();
// Closes every socket and the listener.
void studio_net_close();

// A fresh random token of 32 hexadecimal digits; empty when the system gives no random bytes.
std::string studio_net_token();
