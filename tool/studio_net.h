// The studio's network side: an HTTP server for the page's files and one WebSocket per open page,
// served from the mode's own loop. Nothing here waits: studio_net_poll() runs the handlers whose
// sockets are ready and returns, and every message a page sends reaches the caller's handler on
// the calling thread, which owns the board.
//
// Every request and every socket must carry the run's token (the query word token=, or the
// cookie the page receives with its first answer); a request whose Origin is not the server's
// own is refused; headers, bodies and socket messages are bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr size_t STUDIO_MESSAGE_MAX = 16384;   // one message from a page
inline constexpr size_t STUDIO_HEADER_MAX = 8192;     // the header of one HTTP request
inline constexpr size_t STUDIO_QUEUE_MAX = 64;        // messages waiting for a slow page

// One of the page's files, built into the program.
struct STUDIO_FILE_t {
    const char* path;  // e.g. "/studio.js"; "/" for the page itself
    const char* type;  // its Content-Type
    const unsigned char* data;
    size_t size;
};
extern const STUDIO_FILE_t STUDIO_files[];
extern const size_t STUDIO_fileCount;

// Answers one message of a page with the text sent back to that page alone; `hello` is the text
// every page receives first, when its socket opens.
using studio_handler_t = std::function<std::string(std::string_view message)>;
using studio_hello_t = std::function<std::string()>;

// Splits "ADDR:PORT" ("[v6]:PORT" for an IPv6 address); false when it is not one.
bool studio_net_parse_listen(const char* text, std::string* address, uint16_t* port);

// Starts listening; false with the reason in *error. *bound is the address and port it listens
// on (the port chosen by the system when 0 was asked for).
bool studio_net_open(const std::string& address, uint16_t port, const std::string& token,
                     studio_handler_t handler, studio_hello_t hello, std::string* bound, std::string* error);
// Runs what is ready on the sockets, without waiting.
void studio_net_poll();
// Sends a text to every open page; a page that has more than STUDIO_QUEUE_MAX messages waiting
// misses it.
void studio_net_broadcast(const std::string& text);
// Open page sockets.
size_t studio_net_pages();
// Closes every socket and the listener.
void studio_net_close();

// A fresh random token of 32 hexadecimal digits; empty when the system gives no random bytes.
std::string studio_net_token();
