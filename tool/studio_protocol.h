// The studio's requests, declared once: each request's name (its "op"), its fields with their
// kinds and ranges, and its handler. A page's message is checked against its request's fields
// before the handler runs; the handler checks only what depends on the loaded demo (a frame or
// an action that must exist). docs/studio-protocol.md lists the table (a test holds them equal,
// and holds the page's requests to it).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tool/studio.h"

enum class FieldKind {
    integer,   // a whole number in low..high
    channel,   // a channel of the definition
    width,     // a width in us, in the range of the servo on the request's channel and the channel's own
    text,      // a string
    channels,  // a list of channel numbers, each in low..high
    steps,     // a list of at most `high` steps (each checked by the handler)
    widths,    // an object of widths keyed by channel number, each in its channel's range as for width
};

struct StudioField {
    const char* name;
    FieldKind kind;
    const char* refusal;  // after "name: " when the value is missing or wrong; {low}, {high}: the range
    int64_t low = 0;
    int64_t high = 0;
    bool required = true;
    const char* unless = nullptr;  // a field whose presence makes this one unused
    const char* meaning = "";      // what the value is, for the page's author
};

struct StudioRequest {
    const char* op;
    const char* does;  // what the request does, for the page's author
    std::span<const StudioField> fields;
    const char* answers;  // what a reply that is ok carries besides type, ok and id
    json (*handler)(Studio& st, const json& request);
};

// Every request a page may send.
std::span<const StudioRequest> studio_requests();

// A whole number in low..high.
bool studio_integer_in(const json& value, int64_t low, int64_t high);

// The reply to a page's message, with the message's id when it has one.
std::string studio_answer(Studio& st, std::string_view text);
