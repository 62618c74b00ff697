// The servo report: for each move the play engine starts, how fast each servo
// was commanded against how fast its model moves, and how far the servo fell
// behind its commanded width. It is built from what the servos see on their
// lines, so it holds for any program on the board.
//
// A pulse belongs to the move during which it rose, even when it ends after the
// next move has begun. The commanded width changes at the engine's updates,
// whatever the servo type's own period: the speed is the change of width over
// the time since the width last changed (a move's first update counts from the
// move's start), and the lag is taken as an update's pulse ends, before it sets
// the servo's new target: the width the servo was given before, minus where it
// has got to. A servo that keeps up has reached each width by the next update
// (lag 0). When the move ends the servo should be at the last width of the move,
// or get there within one more frame (the time between its last two updates);
// further off than that and the lag allowance, it misses the move's frame.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/servo_config.h"
#include "sim/servo_hooks.h"
#include "sim/sim.h"
#include "sim/trace_internal.h"

namespace {

// The frame assumed for a servo that has had only one update.
constexpr uint64_t DEFAULT_FRAME_NS = 20000000;

enum class Mark {
    none,
    lags,          // more than SIMREPORT_LAG_ALLOWANCE_US behind
    misses_frame,  // as the step ends, further from its last width than a frame and the allowance
};

// One servo in one step.
struct Row {
    int step;               // 1, 2, ... in the order the moves started
    uint64_t start_ns;      // since the board's reset
    uint32_t time_ms;       // the move's planned time
    int pin;
    int type_code;
    double peak_us_per_s;   // the fastest change of commanded width between two updates
    double servo_us_per_s;  // how fast the type's servo moves
    int32_t lag_us;         // the largest lag, by size, with its sign
    Mark mark;
};

// A pin's pulses over the whole run.
struct PinState {
    bool have_last = false;
    uint64_t last_rise = 0;
    uint32_t last_width = 0;
    bool have_update = false;
    uint64_t update_rise = 0;  // of the pulse that last changed the width
    uint64_t frame_ns = DEFAULT_FRAME_NS;
};

// A pin in one step.
struct PinStep {
    bool in_step = false;  // has had a valid pulse that rose in the step
    int type_code = 0;     // of the servo at its first pulse in the step
    double peak = 0;
    double servo = 0;      // that servo's speed
    int32_t lag = 0;
    uint32_t last_width = 0;
    uint64_t frame_ns = DEFAULT_FRAME_NS;
    double end_position = 0;  // where the servo stood as the step ended
};

struct Step {
    int number = 0;  // 0: none
    uint64_t start_ns = 0;
    uint32_t ms = 0;
    std::array<PinStep, SIM_PINS> pins{};
};

struct Report {
    bool enabled = false;
    uint64_t start_ns = 0;
    int steps = 0;
    std::array<PinState, SIM_PINS> pins{};
    Step current;
    // The step before: pulses that rose in it may still end after the current one began.
    Step previous;
    std::vector<Row> rows;  // of the steps that have ended
};
Report REPORT;
std::array<std::string, SIM_PINS> PIN_NAMES;

// The rows of a step; `ended` when its servos' end positions are recorded.
void close_step(const Step& step, bool ended, std::vector<Row>* rows) {
    if (step.number == 0) return;
    for (int pin = 0; pin < SIM_PINS; ++pin) {
        const PinStep& p = step.pins[pin];
        if (!p.in_step) continue;
        const double position = ended ? p.end_position : simservo_position(pin);
        const double left = std::abs(static_cast<double>(p.last_width) - position);
        const double reach = p.servo * static_cast<double>(p.frame_ns) / 1e9 + SIMREPORT_LAG_ALLOWANCE_US;
        const Mark mark = left > reach                                   ? Mark::misses_frame
                          : std::abs(p.lag) > SIMREPORT_LAG_ALLOWANCE_US ? Mark::lags
                                                                         : Mark::none;
        rows->push_back({step.number, step.start_ns - REPORT.start_ns, step.ms, pin, p.type_code, p.peak,
                         p.servo, p.lag, mark});
    }
}

long marked(const std::vector<Row>& rows) {
    const auto marks = std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.mark != Mark::none; });
    return static_cast<long>(marks);
}

void write_row(FILE* f, const Row& r) {
    const SimServoType* type = simservo_type_by_code(r.type_code);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(r.type_code));
    const std::string& name = PIN_NAMES[r.pin];
    std::fprintf(f, "| %d | %.1f | %u | S%d%s%s | %s | %.0f | %.0f | %+d | %s |\n", r.step,
                 static_cast<double>(r.start_ns) / 1e6, static_cast<unsigned>(r.time_ms), r.pin + 1,
                 name.empty() ? "" : " ", name.c_str(),
                 type != nullptr && type->name != nullptr ? type->name : code, r.peak_us_per_s, r.servo_us_per_s,
                 static_cast<int>(r.lag_us),
                 r.mark == Mark::lags           ? "! lags"
                 : r.mark == Mark::misses_frame ? "! misses its frame"
                                                : "");
}

// The step during which a pulse rose; null before the first.
Step* step_of(uint64_t rise_ns) {
    if (REPORT.current.number != 0 && rise_ns >= REPORT.current.start_ns) return &REPORT.current;
    if (REPORT.previous.number != 0 && rise_ns >= REPORT.previous.start_ns) return &REPORT.previous;
    return nullptr;
}

}  // namespace

void simreport_restart(uint64_t t_ns) {
    const bool enabled = REPORT.enabled;
    REPORT = Report{};
    REPORT.enabled = enabled;
    REPORT.start_ns = t_ns;
}

void simreport_enable(bool on) { REPORT.enabled = on; }

void simreport_name(int pin, const char* text) {
    if (pin >= 0 && pin < SIM_PINS) PIN_NAMES[pin] = text;
}

void simreport_step(uint64_t t_ns, uint32_t time_ms) {
    if (!REPORT.enabled) return;
    close_step(REPORT.previous, true, &REPORT.rows);
    REPORT.previous = REPORT.current;
    for (int pin = 0; pin < SIM_PINS; ++pin) REPORT.previous.pins[pin].end_position = simservo_position(pin);
    REPORT.current = Step{};
    REPORT.current.number = ++REPORT.steps;
    REPORT.current.start_ns = t_ns;
    REPORT.current.ms = time_ms;
}

void simreport_pulse(int pin, uint64_t rise_ns, uint32_t width_us, uint32_t position_us, const SimServoType& type) {
    if (!REPORT.enabled || pin < 0 || pin >= SIM_PINS) return;
    PinState& p = REPORT.pins[pin];
    Step* step = step_of(rise_ns);
    // Pulses further apart than the servo holds without them are no stream of frames.
    const bool stream = p.have_last && rise_ns > p.last_rise && rise_ns - p.last_rise <= SIMSERVO_LIMP_NS;
    const bool update = stream && width_us != p.last_width;
    if (step != nullptr) {
        PinStep& s = step->pins[pin];
        if (!s.in_step) {
            s.in_step = true;
            s.type_code = type.code;
            s.servo = simservo_speed_us_per_s(type);
        }
        if (update) {
            // Since the width last changed, but not from before this move began (a move's first
            // update comes one update after its start), and never less than a period.
            uint64_t since = rise_ns - step->start_ns;
            if (p.have_update && rise_ns - p.update_rise < since) since = rise_ns - p.update_rise;
            since = std::max(since, rise_ns - p.last_rise);
            const double change = std::abs(static_cast<double>(width_us) - static_cast<double>(p.last_width));
            s.peak = std::max(s.peak, change * 1e9 / static_cast<double>(since));
            const int32_t lag = static_cast<int32_t>(p.last_width) - static_cast<int32_t>(position_us);
            if (std::abs(lag) > std::abs(s.lag)) s.lag = lag;
            if (p.have_update && rise_ns - p.update_rise <= SIMSERVO_LIMP_NS) p.frame_ns = rise_ns - p.update_rise;
        }
        s.last_width = width_us;
        s.frame_ns = p.frame_ns;
        // A pulse of the step before that ends in this one: the servo takes its width now.
        if (step == &REPORT.previous) s.end_position = position_us;
    }
    if (update || !p.have_update) {
        p.have_update = true;
        p.update_rise = rise_ns;
    }
    p.have_last = true;
    p.last_rise = rise_ns;
    p.last_width = width_us;
}

bool simreport_write(const char* path) {
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    std::vector<Row> in_progress;
    close_step(REPORT.previous, true, &in_progress);
    close_step(REPORT.current, false, &in_progress);
    std::fprintf(f,
                 "# Servo report\n\n"
                 "%d moves started, %zu servo rows, %ld marked.\n\n"
                 "Speeds are in us of width per second: the fastest the "
                 "commanded width changed between\n"
                 "two updates, and how fast the servo type moves. The lag is the "
                 "largest, in the move, of\n"
                 "the width an update gave the servo minus where the servo had got "
                 "to by the next update.\n"
                 "A servo lags when that is more than %d us; it misses the "
                 "move's frame when, as the\n"
                 "move ends, it cannot reach the move's last width within one "
                 "more frame.\n\n"
                 "| Move | Start (ms) | Time (ms) | Servo | Type | Commanded "
                 "(us/s) | Servo (us/s) | Lag (us) | Mark |\n"
                 "|---:|---:|---:|---|---|---:|---:|---:|---|\n",
                 REPORT.steps, REPORT.rows.size() + in_progress.size(), marked(REPORT.rows) + marked(in_progress),
                 SIMREPORT_LAG_ALLOWANCE_US);
    for (const Row& r : REPORT.rows) write_row(f, r);
    for (const Row& r : in_progress) write_row(f, r);
    simspeaker_write_report(f, REPORT.start_ns);
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}
