// The engine's updates of a demo whose definition binds channels to the sounds' loudness: at each
// update such a channel takes the width of the loudness heard then.
#include <algorithm>
#include <cmath>

#include "lib/common.h"
#include "lib/rcservo.h"
#include "tool/demo_loop.h"
#include "tool/sound.h"

namespace {
// The most time a width may be counted to have moved for since the update before: the engine's
// interval at its usual 40 updates a second. After a longer gap (the servos held still meanwhile)
// the speed limit holds from the width last sent as if that came at the update before.
constexpr uint32_t MOST_ELAPSED_MS = 25;

// The width a bound channel takes for a level of 0..1, no further from the width it had than its
// speed limit allows in the time since.
uint32_t loud_width(const DEF_t* def, int32_t channel, double level, uint32_t was, uint32_t elapsedMs) {
    const double low = def->loudLow[channel];
    const double wanted = std::round(low + (def->loudHigh[channel] - low) * level);
    const uint32_t speed = def->limitSpeed[channel];
    if (speed == 0 || was == 0) return static_cast<uint32_t>(wanted);
    const double most = static_cast<double>(speed) * std::min(elapsedMs, MOST_ELAPSED_MS) / 1000;
    return static_cast<uint32_t>(std::clamp(wanted, was - most, was + most));
}
}  // namespace

int32_t demo_update(DemoRun& run) {
    const DEF_t* def = run.def;
    if (!sound_binds_loudness(def)) return rcservo_PlayAction();
    const uint32_t now = timer_nowtime();
    const uint32_t elapsed = now - run.loudTime;
    run.loudTime = now;
    double level = 0;
    if (!sound_loudness(&level)) {
        run.loudWidth.fill(0);
        return rcservo_PlayAction();
    }
    uint32_t sent[32];
    rcservo_GetAction(sent);
    std::array<int32_t, 32> mix{};
    for (int32_t c = 0; c < DEF_CHANNELS; c++) {
        const int32_t pin = def->ch[c].pin;
        if (def->loudHigh[c] == 0 || pin < 0 || pin >= 32) continue;
        // The first update of a sound starts from the width the channel was given last.
        const uint32_t was = run.loudWidth[static_cast<size_t>(c)] != 0 ? run.loudWidth[static_cast<size_t>(c)] : sent[pin];
        const uint32_t width = std::min<uint32_t>(loud_width(def, c, level, was, elapsed), RCSERVO_MIXWIDTH_MAX);
        run.loudWidth[static_cast<size_t>(c)] = width;
        mix[static_cast<size_t>(pin)] = RCSERVO_MIXWIDTH + static_cast<int32_t>(width);
    }
    return rcservo_PlayActionMix(mix.data());
}
