// Reading many feedback channels at once on the virtual board: the widths of every type and
// variant against the servos' positions and the one-channel reading, the command pulses of a
// round, faults on some pins while the others answer, and a time base that stops counting.
#include "tests/servo/servo_fixture.h"

#include <algorithm>

namespace {

using Widths = std::array<uint32_t, 32>;

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

class AtOnce : public ServoBoard {
protected:
    static void set_mode(uint32_t mask, uint32_t readMode) {
        for (int ch = 0; ch < 32; ++ch) {
            if ((mask & (1u << ch)) == 0) continue;
            ASSERT_TRUE(rcservo_SetServoType(ch, RCSERVO_KIND_FB, readMode));
        }
    }

    // Positions spread over the channel's range, a different one on every pin.
    static uint32_t position_for(int ch, int step) {
        const SVPARAM_t& p = *rcservo_GetServoParams(ch);
        return p.minWidth + static_cast<uint32_t>((ch * 97 + step * 331) % static_cast<int>(p.maxWidth - p.minWidth + 1));
    }

    static Widths read(uint32_t mask) {
        Widths w{};
        w.fill(7);
        rcservo_ReadPositionsAtOnce(mask, 0, w.data());
        return w;
    }
};

// The widths a reading of all pins of one port and of all four ports gives, against the positions:
// within one polling pass of the ports that hold the channels (1 us with one port, 2.5 us with
// four), plus the rounding to whole microseconds.
TEST_F(AtOnce, EveryTypeAndVariantReadsThePositionsOfAllChannels) {
    const struct {
        uint32_t mask;
        uint32_t tolerance;
    } spans[] = {{0x0000FF00u, 2}, {0xFFFFFFFFu, 3}};
    for (int type : FEEDBACK_TYPES) {
        for (const auto& span : spans) {
            SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << type << " mask " << span.mask);
            fresh_board(98);
            open_with(span.mask, type);
            for (const Variant& v : VARIANTS) {
                SCOPED_TRACE(v.name);
                set_mode(span.mask, v.readMode);
                for (int step = 0; step < 3; ++step) {
                    for (int ch = 0; ch < 32; ++ch) simservo_set_position(ch, position_for(ch, step));
                    const Widths w = read(span.mask);
                    for (int ch = 0; ch < 32; ++ch) {
                        if ((span.mask & (1u << ch)) == 0) {
                            EXPECT_EQ(w[ch], 0u) << ch;
                            continue;
                        }
                        EXPECT_LE(distance(w[ch], position_for(ch, step)), span.tolerance)
                            << "channel " << ch << " position " << position_for(ch, step) << " read " << w[ch];
                        EXPECT_EQ(simservo_position(ch), position_for(ch, step));  // read, not moved
                    }
                }
            }
            for (int ch = 0; ch < 32; ++ch) {
                if ((span.mask & (1u << ch)) != 0) expect_idle_channel(ch);
            }
        }
    }
}

// Every round sends each servo still reading one whole command pulse from its own generator, all
// in one burst, one read-modify-write of a control register apart; and masks interrupts once. A denoised reading
// of healthy servos takes dnSamples rounds.
TEST_F(AtOnce, EachRoundSendsEveryServoOneCommandPulseInOneBurst) {
    constexpr uint32_t mask = 0x0F0000FFu;
    open_with(mask, 0x00);
    set_mode(mask, RCSERVO_READ_FAST | RCSERVO_READ_DENOISE);
    const uint64_t t0 = sim_now_ns();
    const uint32_t masked = sim_irq_disable_count();
    read(mask);
    EXPECT_EQ(sim_irq_disable_count() - masked, 3u);
    std::array<std::vector<Pulse>, 32> commands;
    uint64_t burst = 0;  // the place of the channel's write in the burst
    for (int ch = 0; ch < 32; ++ch) {
        if ((mask & (1u << ch)) == 0) continue;
        SCOPED_TRACE(ch);
        EXPECT_EQ(simservo_commands(ch), 4u);  // the opening's, then three rounds
        for (const Pulse& p : pulses_on(ch, t0)) {
            if (p.width() < 300 * US) commands[ch].push_back(p);
        }
        ASSERT_EQ(commands[ch].size(), 3u);
        for (size_t round = 0; round < 3; ++round) {
            EXPECT_EQ(commands[ch][round].width(), 50 * US);
            EXPECT_EQ(commands[ch][round].rise - commands[0][round].rise, burst * 1000);
        }
        ++burst;
    }
}

// Channels whose command pulse or line reset differ are read in sets one after another; each
// reads its own position.
TEST_F(AtOnce, MixedTypesAndCommandsEachReadTheirPosition) {
    const struct {
        int ch;
        int type;
        uint32_t readMode;
    } servos[] = {{0, 0x00, 3}, {1, 0x11, 3}, {2, 0x22, 3}, {9, 0x14, 1}, {17, 0x00, 2}, {30, 0x11, 0}};
    uint32_t mask = 0;
    for (const auto& s : servos) {
        ASSERT_TRUE(rcservo_SetServo(s.ch, s.type));
        ASSERT_TRUE(simservo_set_type(s.ch, s.type));
        mask |= 1u << s.ch;
    }
    ASSERT_TRUE(rcservo_Initialize(mask));
    for (const auto& s : servos) ASSERT_TRUE(rcservo_SetServoType(s.ch, RCSERVO_KIND_FB, s.readMode));
    for (int command : {0, 1, 3}) {
        SCOPED_TRACE(command);
        for (const auto& s : servos) simservo_set_position(s.ch, position_for(s.ch, command));
        Widths w{};
        rcservo_ReadPositionsAtOnce(mask, command, w.data());
        for (const auto& s : servos) EXPECT_LE(distance(w[s.ch], position_for(s.ch, command)), 2u) << s.ch;
    }
}

// Faults on some pins while the others answer: the others read their positions, and each faulted
// channel ends as a one-channel reading of it ends, with as many warnings.
TEST_F(AtOnce, FaultsOnSomePinsLeaveTheOthersExact) {
    const struct {
        SimServoFault fault;
        const char* name;
    } faults[] = {
        {SimServoFault::no_reply, "no reply"},   {SimServoFault::late_reply, "late reply"},
        {SimServoFault::long_reply, "too long"}, {SimServoFault::stuck_high, "stuck high"},
        {SimServoFault::hold_low, "hold low"},   {SimServoFault::jitter, "jitter"},
        {SimServoFault::outlier, "outlier"},
    };
    constexpr uint32_t mask = 0xFF0000FFu;
    constexpr int faulted[] = {2, 27};
    for (const auto& f : faults) {
        for (const Variant& v : VARIANTS) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << v.name);
            fresh_board(98);
            open_with(mask, 0x00);
            set_mode(mask, v.readMode);
            for (int ch = 0; ch < 32; ++ch) simservo_set_position(ch, position_for(ch, 1));
            for (int ch : faulted) simservo_set_fault(ch, f.fault);
            std::string together_log;
            Widths w{};
            {
                Diagnostics log;
                const uint64_t t0 = sim_now_ns();
                rcservo_ReadPositionsAtOnce(mask, 0, w.data());
                // No longer than the failing channels would take alone.
                const SVPARAM_t& p = *rcservo_GetServoParams(2);
                const uint64_t measurement = uint64_t{p.cmdPulse[0] + p.fbCmdGap + p.fbGuardTime + 2 * p.fbMaxWidth +
                                                      p.lineIdleTime + p.lineLowTime} * US + MS;
                EXPECT_LE(sim_now_ns() - t0, (p.dnSamples + p.failLimit) * measurement);
                together_log = log.text();
            }
            for (int ch = 0; ch < 32; ++ch) {
                if ((mask & (1u << ch)) == 0 || ch == faulted[0] || ch == faulted[1]) continue;
                EXPECT_LE(distance(w[ch], position_for(ch, 1)), 2u) << ch;
                expect_idle_channel(ch);
            }
            Diagnostics log;
            for (int ch : faulted) {
                const uint32_t alone = rcservo_ReadPosition(ch, 0);
                if (alone == RCSERVO_NOPOS) {
                    EXPECT_EQ(w[ch], RCSERVO_NOPOS) << ch;
                } else {
                    EXPECT_LE(distance(w[ch], alone), 6u) << ch;
                    EXPECT_LE(distance(w[ch], position_for(ch, 1)), 5u) << ch;
                }
                expect_idle_channel(ch);
            }
            const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
            EXPECT_EQ(lines(together_log), lines(log.text())) << together_log << log.text();
        }
    }
}

TEST_F(AtOnce, OutsideCaptureModeOrWithAnUnknownCommandNothingIsSent) {
    ASSERT_TRUE(rcservo_SetServo(3, 0x31));
    open_with(0x7, 0x00);
    Diagnostics log;
    Widths w{};
    rcservo_ReadPositionsAtOnce(0xF, 8, w.data());
    EXPECT_EQ(w[0], RCSERVO_NOPOS);
    EXPECT_EQ(w[2], RCSERVO_NOPOS);
    EXPECT_EQ(w[3], 0u);  // without feedback
    rcservo_EnterPWMMode();
    rcservo_ReadPositionsAtOnce(0x3, 0, w.data());
    EXPECT_EQ(w[1], RCSERVO_NOPOS);
    rcservo_ReadPositionsAtOnce(0x8, 0, w.data());  // nothing to read: no warning
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(log.text(),
              "WARNING: rcservo_ReadPositionsAtOnce() receives an unknown command for reading feedback!\n"
              "WARNING: rcservo_ReadPositionsAtOnce() can't work in PLAY or PWM mode!\n");
    EXPECT_EQ(simservo_commands(0), 1u);  // only the opening's command pulse
}

TEST_F(AtOnce, AStuckTimeBaseEndsTheReadingWithWarningsAndUnmaskedInterrupts) {
    open_with(0x3, 0x00);
    const uint32_t setting = sim_pci_peek(SIM_DEV_SB, 0xD0);
    sim_pci_poke(SIM_DEV_SB, 0xD0, setting & ~(1u << 23));  // every counter reads all ones
    Diagnostics log;
    const uint64_t t0 = sim_now_ns();
    const Widths w = read(0x3);
    EXPECT_EQ(w[0], RCSERVO_NOPOS);
    EXPECT_EQ(w[1], RCSERVO_NOPOS);
    EXPECT_LE(sim_now_ns() - t0, 3 * 2 * 2 * MS);
    EXPECT_NE(log.text().find("WARNING: rcservo_ReadPositionsAtOnce() gives up waiting for channel 0!\n"),
              std::string::npos);
    EXPECT_FALSE(sim_irq_masked());
    EXPECT_EQ(io_IrqDepth(), 0);
    // The command pulses were cut short of any width a servo would take for a position.
    for (int ch : {0, 1}) {
        for (const Pulse& p : pulses_on(ch, t0)) EXPECT_LT(p.width(), 300 * US) << ch;
        EXPECT_FALSE(simservo_powered(ch));
    }
    sim_pci_poke(SIM_DEV_SB, 0xD0, setting);
}

// The poses the capture tests put in by the hand read exactly as the one-channel reading reads
// them, so the frame files they compare stay as they were; replies that end close together are
// read within 1 us of it.
TEST_F(AtOnce, TheHandsPosesAreReadAsTheOneChannelReadingReadsThem) {
    const struct {
        std::array<uint32_t, 4> pose;
        uint32_t tolerance;
    } rows[] = {
        {{1000, 1200, 1800, 2100}, 0}, {{1600, 900, 1500, 700}, 0},
        {{700, 1200, 1700, 2200}, 1},  {{2200, 700, 1200, 1700}, 1}, {{1500, 1501, 1502, 1503}, 1},
    };
    for (const Variant& v : VARIANTS) {
        SCOPED_TRACE(v.name);
        fresh_board(98);
        open_with(0xF, 0x00);
        set_mode(0xF, v.readMode);
        for (const auto& row : rows) {
            for (int ch = 0; ch < 4; ++ch) simservo_set_position(ch, row.pose[ch]);
            const Widths w = read(0xF);
            for (int ch = 0; ch < 4; ++ch) {
                EXPECT_LE(distance(w[ch], row.pose[ch]), row.tolerance) << ch;
                EXPECT_LE(distance(w[ch], rcservo_ReadPosition(ch, 0)), row.tolerance) << ch;
            }
        }
    }
}

}  // namespace
