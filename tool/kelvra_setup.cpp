// Opening and closing the servo library for a mode, with one progress line per step.
#include "tool/modes.h"

#include <climits>
#include <cstdio>

#include "lib/common.h"
#include "lib/rcservo.h"
#include "console/const.h"
#include "console/userio.h"

bool init_rcservo(const _CH_t ch[32], uint32_t mask, int boardVerRow) {
    const NAME_ROW& board = ZKVer[boardVerRow];
    showmsg("Set zentrak version (for %s)...\n", board.name);
    zkio_SetZKVer(board.code);

    for (int channel = 0; channel < 32; channel++) {
        const _CH_t& entry = ch[channel];
        if (entry.pin == -1) continue;
        rcservo_SetServo(entry.pin, Servo[entry.mode].code);
        showmsg("Initializing RCSERVO lib channel %d (PIN S%d) : %s)...\n", channel, entry.pin + 1,
                Servo[entry.mode].name);
    }

    if (!rcservo_Initialize(mask)) {
        showmsg("...fail!\n");
        showreason("ERROR: RCSERVO lib fails to initialize (%s)!\n", zkio_GetErrMsg());
        return false;
    }
    showmsg("...success\n");
    rcservo_EnableMPOS();
    rcservo_SetFPS(100);
    return true;
}

namespace {
// A pose's width as a number: a frame width that a negative offset took below 0 has wrapped
// around in the unsigned width, and is the negative number it stands for. (A frame width is at
// most 2147483647, so a sum with a negative offset never reaches 2^31 otherwise.)
long long signed_width(const _CH_t& entry, uint32_t width) {
    return entry.offset < 0 && width > INT32_MAX ? static_cast<long long>(width) - (1ll << 32) : width;
}

// How a width below 0 came to be, for a message: " (the frame's N and the offset M ...)"; nothing
// for any other width.
struct Origin {
    char text[96];
};
Origin origin_of(const _CH_t& entry, uint32_t width) {
    Origin origin{""};
    if (signed_width(entry, width) < 0)
        snprintf(origin.text, sizeof origin.text, " (the frame's %lld and the offset %d of the offset file)",
                 signed_width(entry, width) - entry.offset, entry.offset);
    return origin;
}

// Calls report(channel, pin, width, servo) for each width of a pose the servo cannot take.
template <typename Report>
void for_each_unplayable(const _CH_t ch[32], const uint32_t widths[32], Report report) {
    for (int channel = 0; channel < 32; channel++) {
        const int pin = ch[channel].pin;
        if (pin < 0 || pin >= 32 || widths[pin] == 0) continue;
        const SVPARAM_t* servo = rcservo_GetServoParams(pin);
        if (widths[pin] < servo->minWidth || widths[pin] > servo->maxWidth) report(channel, pin, widths[pin], *servo);
    }
}
}  // namespace

void check_frame_widths(const DEF_t* def) {
    for (int32_t f = 0; f < def->frmCount; f++) {
        const _FRM_NODE& frame = def->frmPool[f];
        for_each_unplayable(def->ch, frame.width, [&](int channel, int pin, uint32_t width, const SVPARAM_t& servo) {
            const _CH_t& entry = def->ch[channel];
            showerror("WARNING: [Frame %d] channel %d (PIN S%d) = %lld%s is out of the servo's range (%u to %u us); "
                      "the servo gets no pulses there\n",
                      frame.number, channel, pin + 1, signed_width(entry, width), origin_of(entry, width).text,
                      servo.minWidth, servo.maxWidth);
        });
    }
}

void report_frame_widths(const _CH_t ch[32], const uint32_t widths[32], int32_t frame) {
    for_each_unplayable(ch, widths, [&](int channel, int pin, uint32_t width, const SVPARAM_t& servo) {
        showreason("WARNING: moving to [Frame %d]: PIN S%d gets no pulses while its width is out of %u to %u us "
                   "(channel %d = %lld)\n",
                   frame, pin + 1, servo.minWidth, servo.maxWidth, channel, signed_width(ch[channel], width));
    });
}

void for_each_unread(const _CH_t ch[32], void (*report)(int pin)) {
    uint32_t held[32];
    rcservo_GetAction(held);
    for (int channel = 0; channel < 32; channel++) {
        const int pin = ch[channel].pin;
        if (pin != -1 && held[pin] == 0) report(pin);
    }
}

void close_rcservo() {
    showmsg("Closing RCSERVO lib...");
    rcservo_Close();
    showmsg("...done\n");
}
