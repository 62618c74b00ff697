// The servo report: for each move the play engine starts, how fast each servo
// was commanded against how fast its model moves, and how far the servo fell
// behind its commanded width. It is built from what the servos see on their
// lines, so it holds for any program on the board.
//
// The lag is taken when a pulse ends, before it sets the servo's new target:
// the width the servo was given by the pulse before, minus where it has got to.
// A servo that keeps up has reached each width by the next pulse (lag 0). When
// the move ends (the next one starts, or the run ends) the servo should be at
// the last width of the move, or get there within one more frame (the time
// between its last two pulses); further off than that and the lag allowance, it
// misses the move's frame.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/servo_config.h"
#include "sim/servo_hooks.h"
#include "sim/sim.h"
#include "sim/trace_internal.h"

namespace {

// The frame assumed for a servo that has had only one pulse.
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
    double peak_us_per_s;   // the fastest change of commanded width between two pulses
    double servo_us_per_s;  // how fast the type's servo moves
    int32_t lag_us;         // the largest lag, by size, with its sign
    Mark mark;
};

struct PinState {
    bool have_last = false;
    uint64_t last_t = 0;
    uint32_t last_width = 0;
    uint64_t frame_ns = DEFAULT_FRAME_NS;
    bool in_step = false;  // has had a valid pulse in the current step
    int type_code = 0;     // of the servo at its first pulse in the step
    double peak = 0;
    double servo = 0;      // that servo's speed
    int32_t lag = 0;
};

struct Report {
    bool enabled = false;
    uint64_t start_ns = 0;
    int step = 0;  // 0 before the first move
    uint64_t step_start_ns = 0;
    uint32_t step_ms = 0;
    std::array<PinState, SIM_PINS> pins{};
    std::vector<Row> rows;  // of the steps that have ended
};
Report REPORT;

void close_step(std::vector<Row>* rows) {
    if (REPORT.step == 0) return;
    for (int pin = 0; pin < SIM_PINS; ++pin) {
        const PinState& p = REPORT.pins[pin];
        if (!p.in_step) continue;
        const double left = std::abs(static_cast<double>(p.last_width) - simservo_position(pin));
        const double reach = p.servo * static_cast<double>(p.frame_ns) / 1e9 + SIMREPORT_LAG_ALLOWANCE_US;
        const Mark mark = left > reach                                   ? Mark::misses_frame
                          : std::abs(p.lag) > SIMREPORT_LAG_ALLOWANCE_US ? Mark::lags
                                                                         : Mark::none;
        rows->push_back({REPORT.step, REPORT.step_start_ns - REPORT.start_ns, REPORT.step_ms, pin, p.type_code, p.peak,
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
    std::fprintf(f, "| %d | %.1f | %u | S%d | %s | %.0f | %.0f | %+d | %s |\n", r.step,
                 static_cast<double>(r.start_ns) / 1e6, static_cast<unsigned>(r.time_ms), r.pin + 1,
                 type != nullptr && type->name != nullptr ? type->name : code, r.peak_us_per_s, r.servo_us_per_s,
                 static_cast<int>(r.lag_us),
                 r.mark == Mark::lags           ? "! lags"
                 : r.mark == Mark::misses_frame ? "! misses its frame"
                                                : "");
}

}  // namespace

void simreport_restart(uint64_t t_ns) {
    const bool enabled = REPORT.enabled;
    REPORT = Report{};
    REPORT.enabled = enabled;
    REPORT.start_ns = t_ns;
}

void simreport_enable(bool on) { REPORT.enabled = on; }

void simreport_step(uint64_t t_ns, uint32_t time_ms) {
    if (!REPORT.enabled) return;
    close_step(&REPORT.rows);
    ++REPORT.step;
    REPORT.step_start_ns = t_ns;
    REPORT.step_ms = time_ms;
    for (PinState& p : REPORT.pins) {
        p.in_step = false;
        p.peak = 0;
        p.lag = 0;
    }
}

void simreport_pulse(int pin, uint64_t t_ns, uint32_t width_us, uint32_t position_us, const SimServoType& type) {
    if (!REPORT.enabled || pin < 0 || pin >= SIM_PINS) return;
    PinState& p = REPORT.pins[pin];
    if (REPORT.step != 0) {
        // Pulses further apart than the servo holds without them are no stream of
        // frames.
        if (p.have_last && t_ns > p.last_t && t_ns - p.last_t <= SIMSERVO_LIMP_NS) {
            const double change = std::abs(static_cast<double>(width_us) - static_cast<double>(p.last_width));
            p.peak = std::max(p.peak, change * 1e9 / static_cast<double>(t_ns - p.last_t));
            p.frame_ns = t_ns - p.last_t;
            const int32_t lag = static_cast<int32_t>(p.last_width) - static_cast<int32_t>(position_us);
            if (std::abs(lag) > std::abs(p.lag)) p.lag = lag;
        }
        if (!p.in_step) {
            p.in_step = true;
            p.type_code = type.code;
            p.servo = simservo_speed_us_per_s(type);
        }
    }
    p.have_last = true;
    p.last_t = t_ns;
    p.last_width = width_us;
}

bool simreport_write(const char* path) {
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    std::vector<Row> in_progress;
    close_step(&in_progress);
    std::fprintf(f,
                 "# Servo report\n\n"
                 "%d moves started, %zu servo rows, %ld marked.\n\n"
                 "Speeds are in us of width per second: the fastest the "
                 "commanded width changed between\n"
                 "two pulses, and how fast the servo type moves. The lag is the "
                 "largest, in the move, of\n"
                 "the width a pulse gave the servo minus where the servo had got "
                 "to by the next pulse.\n"
                 "A servo lags when that is more than %d us; it misses the "
                 "move's frame when, as the\n"
                 "move ends, it cannot reach the move's last width within one "
                 "more frame.\n\n"
                 "| Move | Start (ms) | Time (ms) | Servo | Type | Commanded "
                 "(us/s) | Servo (us/s) | Lag (us) | Mark |\n"
                 "|---:|---:|---:|---|---|---:|---:|---:|---|\n",
                 REPORT.step, REPORT.rows.size() + in_progress.size(), marked(REPORT.rows) + marked(in_progress),
                 SIMREPORT_LAG_ALLOWANCE_US);
    for (const Row& r : REPORT.rows) write_row(f, r);
    for (const Row& r : in_progress) write_row(f, r);
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}
