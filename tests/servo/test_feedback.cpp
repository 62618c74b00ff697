// Position feedback on the virtual board: readings of every feedback type across its range, the
// denoised reading, injected faults and the bounds of every wait.
#include "tests/servo/servo_fixture.h"

namespace {

// The longest a failing reading of channel ch may take: every allowed failure runs its command
// pulse, the whole start allowance and the whole reply allowance, plus 1 ms.
uint64_t failing_reading_bound_ns(int ch) {
    // The limits come from the channel's current parameters, so the bound follows whatever type
    // the test opened the channel with.
    const SVPARAM_t& p = *rcservo_GetServoParams(ch);
    // The first sum covers one attempt up to the end of its reply allowance, the second adds the
    // longest reply plus 1 us. The whole sum is widened to 64 bits before it is scaled by US, so
    // the nanosecond product cannot wrap in 32-bit arithmetic.
    const uint64_t one = uint64_t{p.cmdPulse[0] + p.fbCmdGap + p.fbGuardTime + p.fbMaxWidth} * US +
                         uint64_t{p.fbMaxWidth + 1} * US + MS;
    // A failing reading makes failLimit attempts, each costing at most `one`. With failLimit 3,
    // the bound is three times a single attempt.
    return p.failLimit * one;
}

using Feedback = ServoBoard;

TEST_F(Feedback, EveryTypeReadsItsPositionAcrossItsRange) {
    // Each type is tried on channel 5 and on channel 27. The board is rebuilt and reopened for
    // every pair, so a previous pair's type or ports cannot carry over.
    for (int type : FEEDBACK_TYPES) {
        for (int ch : {5, 27}) {  // 27: a pin of GPIO port 4, handed to the PWM function by a switch
            SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << type << std::dec << " channel " << ch);
            fresh_board(98);
            open_with(1u << ch, type);
            const SVPARAM_t& p = *rcservo_GetServoParams(ch);
            // The positions cover both ends of the range, one microsecond inside each end, and two
            // interior points.
            const uint32_t span = p.maxWidth - p.minWidth;
            for (const Variant& v : VARIANTS) {
                SCOPED_TRACE(v.name);
                // The read mode is switched on the already open channel, so every variant reads
                // the same configured type.
                ASSERT_TRUE(rcservo_SetServoType(ch, RCSERVO_KIND_FB, v.readMode));
                for (uint32_t pos : {p.minWidth, p.minWidth + 1, p.minWidth + span / 3, p.minWidth + span / 2 + 7,
                                     p.maxWidth - 1, p.maxWidth}) {
                    simservo_set_position(ch, pos);
                    const uint32_t got = rcservo_ReadPosition(ch, 0);
                    // The distance is taken with a branch because both values are unsigned, and
                    // subtracting the larger from the smaller would wrap to a huge number.
                    EXPECT_LE(got > pos ? got - pos : pos - got, 2u) << "position " << pos << " read " << got;
                    EXPECT_EQ(simservo_position(ch), pos);  // reading makes the servo limp, not move
                }
            }
            // The channel must be idle only after all variants have run on it.
            expect_idle_channel(ch);
        }
    }
}

TEST_F(Feedback, EveryCommandIndexReads) {
    open_with(0x1, 0x00);
    ASSERT_TRUE(rcservo_SetServoType(0, RCSERVO_KIND_FB, 0));
    simservo_set_position(0, 2100);
    // Indices 0 to 7 are all accepted. Index 8 is refused with a warning in a later test.
    for (int cmd = 0; cmd < 8; ++cmd) {
        const uint32_t got = rcservo_ReadPosition(0, cmd);
        // The servo sits at 2100, so every index must read within 2 us of it.
        EXPECT_GE(got, 2098u) << cmd;
        EXPECT_LE(got, 2102u) << cmd;
    }
}

// Read modes 0 and 2 are both checked against the limits of type 0x00.
TEST_F(Feedback, ReadingsOutsideTheWidthRangeAreClamped) {
    open_with(0x1, 0x00);
    for (uint32_t mode : {0u, 2u}) {
        ASSERT_TRUE(rcservo_SetServoType(0, RCSERVO_KIND_FB, mode));
        simservo_set_position(0, 4300);  // a reply shorter than the allowance, beyond maxWidth
        // 4300 is above this type's maxWidth, so the reading clamps to 4000. 200 is below its
        // minWidth, so it clamps to 350.
        EXPECT_EQ(rcservo_ReadPosition(0, 0), 4000u);
        simservo_set_position(0, 200);
        EXPECT_EQ(rcservo_ReadPosition(0, 0), 350u);
    }
}

TEST_F(Feedback, DenoisedReadingRejectsASingleOutlier) {
    open_with(0x1, 0x00);
    simservo_set_position(0, 1800);
    simservo_set_fault(0, SimServoFault::outlier);
    // The fault is there: one raw measurement in three is 400 us off.
    const uint32_t raw[] = {rcservo_ReadPosition_normal(0, 0), rcservo_ReadPosition_normal(0, 0),
                            rcservo_ReadPosition_normal(0, 0)};
    // The fault's cycle puts the off measurement third, so the first two raw reads land on the
    // true position and the third lands 400 us above it.
    EXPECT_NEAR(raw[0], 1800, 2);
    EXPECT_NEAR(raw[1], 1800, 2);
    EXPECT_NEAR(raw[2], 2200, 2);
    // Every denoised reading holds one outlier among its three samples, and ignores it.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rcservo_ReadPosition(0, 0), 1800, 2) << i;
    // The DN entry point gives the same filtered result.
    EXPECT_NEAR(rcservo_ReadPositionDN(0, 0), 1800, 2);
}

TEST_F(Feedback, JitterStaysWithinAFewMicroseconds) {
    open_with(0x1, 0x00);
    simservo_set_fault(0, SimServoFault::jitter);
    ASSERT_TRUE(rcservo_SetServoType(0, RCSERVO_KIND_FB, 0));
    simservo_set_position(0, 1234);
    bool varied = false;
    // The first reading is the baseline. `varied` proves that jitter really changed some readings,
    // so the 5 us tolerance is not met by a constant value.
    uint32_t first = rcservo_ReadPosition(0, 0);
    for (int i = 0; i < 20; ++i) {
        const uint32_t got = rcservo_ReadPosition(0, 0);
        EXPECT_NEAR(got, 1234, 5);
        varied = varied || got != first;
    }
    EXPECT_TRUE(varied);
}

// Pairs an injected fault with the name shown in the failure trace.
struct FaultCase {
    SimServoFault fault;
    const char* name;
};
// Each of these four faults must make a reading fail, rather than return a wrong width.
constexpr FaultCase FAILING_FAULTS[] = {
    {SimServoFault::no_reply, "no reply"},
    {SimServoFault::late_reply, "late reply"},
    {SimServoFault::long_reply, "reply too long"},
    {SimServoFault::stuck_high, "line stuck high"},
};

TEST_F(Feedback, FaultsFailWithinTheirBoundAndLeaveLineAndGeneratorAsTheyWere) {
    for (const FaultCase& f : FAILING_FAULTS) {
        for (int type : {0x00, 0x11, 0x14, 0x22}) {
            for (const Variant& v : VARIANTS) {
                SCOPED_TRACE(testing::Message() << f.name << ", type 0x" << std::hex << type << ", " << v.name);
                fresh_board(98);
                // The mask opens channels 0, 1 and 31. Channels 1 and 31 get the fault, and
                // channel 0 stays healthy as the neighbour checked at the end.
                open_with(0x80000003u, type);
                // From here on the log collects every warning, so the empty check below covers
                // both faulty channels.
                Diagnostics log;
                for (int ch : {1, 31}) {
                    ASSERT_TRUE(rcservo_SetServoType(ch, RCSERVO_KIND_FB, v.readMode));
                    simservo_set_fault(ch, f.fault);
                    const uint64_t t0 = sim_now_ns();
                    EXPECT_EQ(rcservo_ReadPosition(ch, 0), RCSERVO_NOPOS);
                    // The elapsed simulated time must stay within failLimit worst-case attempts
                    // for that channel.
                    EXPECT_LE(sim_now_ns() - t0, failing_reading_bound_ns(ch));
                    expect_idle_channel(ch);
                }
                EXPECT_EQ(log.text(), "");  // an ordinary time-out: no warning
                // The healthy neighbour still reads.
                simservo_set_position(0, 1500);
                EXPECT_NEAR(rcservo_ReadPosition(0, 0), 1500, 2);
            }
        }
    }
}

TEST_F(Feedback, ALineThatNeverComesBackHighEndsTheNormalReadingWithAWarning) {
    open_with(0x3, 0x00);
    // Holding the line low makes each measurement wait out its whole after-reply allowance.
    simservo_set_fault(1, SimServoFault::hold_low);
    simservo_set_position(1, 1700);
    Diagnostics log;
    ASSERT_TRUE(rcservo_SetServoType(1, RCSERVO_KIND_FB, 0));
    const uint64_t t0 = sim_now_ns();
    EXPECT_EQ(rcservo_ReadPosition(1, 0), RCSERVO_NOPOS);
    // Three measurements, each waiting at most fbMaxWidth (4500 us) for the line after its reply.
    EXPECT_LE(sim_now_ns() - t0, 3 * (100 * US + 5050 * US + 4501 * US + 4500 * US + MS));
    // Exactly one warning per measurement: three attempts, three identical lines.
    EXPECT_EQ(log.text(),
              "WARNING: rcservo_ReadPosition_normal() gives up waiting for channel 1!\n"
              "WARNING: rcservo_ReadPosition_normal() gives up waiting for channel 1!\n"
              "WARNING: rcservo_ReadPosition_normal() gives up waiting for channel 1!\n");
    expect_idle_channel(1);
    // The fast variant does not wait for the line: it reads.
    ASSERT_TRUE(rcservo_SetServoType(1, RCSERVO_KIND_FB, RCSERVO_READ_FAST));
    EXPECT_NEAR(rcservo_ReadPosition(1, 0), 1700, 2);
}

TEST_F(Feedback, AStuckCounterEndsTheReadingWithAWarningAndUnmaskedInterrupts) {
    open_with(0x1, 0x00);
    ASSERT_TRUE(rcservo_SetServoType(0, RCSERVO_KIND_FB, 0));
    // The register block vanishes: every counter reads all ones and never reaches 0.
    const uint32_t setting = sim_pci_peek(SIM_DEV_SB, 0xD0);
    sim_pci_poke(SIM_DEV_SB, 0xD0, setting & ~(1u << 23));
    Diagnostics log;
    const uint64_t t0 = sim_now_ns();
    EXPECT_EQ(rcservo_ReadPosition(0, 0), RCSERVO_NOPOS);
    EXPECT_LE(sim_now_ns() - t0, 3 * 2 * MS);  // three measurements, each given up after 2 x 100 us + 1 ms
    EXPECT_NE(log.text().find("WARNING: rcservo_ReadPosition_normal() gives up waiting for channel 0!\n"),
              std::string::npos);
    // Even a given-up reading must leave interrupts unmasked and the nesting depth back at zero.
    EXPECT_FALSE(sim_irq_masked());
    EXPECT_EQ(io_IrqDepth(), 0);
    sim_pci_poke(SIM_DEV_SB, 0xD0, setting);
}

TEST_F(Feedback, ChannelsThatCannotBeReadGiveNoPositionWithoutAWord) {
    ASSERT_TRUE(rcservo_SetServo(2, 0x31));
    open_with(0x3, 0x00);
    Diagnostics log;
    EXPECT_EQ(rcservo_ReadPosition(2, 0), RCSERVO_NOPOS);   // without feedback
    EXPECT_EQ(rcservo_ReadPosition(3, 0), RCSERVO_NOPOS);   // not used
    EXPECT_EQ(rcservo_ReadPosition(40, 0), RCSERVO_NOPOS);  // no such channel
    EXPECT_EQ(rcservo_ReadPositionDN(-1, 0), RCSERVO_NOPOS);
    EXPECT_EQ(log.text(), "");
    std::array<uint32_t, 32> widths{};
    // The array is prefilled with 7, which shows that ReadPositions writes 0 for every channel it
    // cannot read, instead of leaving the old value.
    widths.fill(7);
    rcservo_ReadPositions(0xFFFFFFFF, 0, widths.data());
    for (int ch = 0; ch < 32; ++ch) {
        if (ch < 2) {
            EXPECT_NEAR(widths[ch], 1500, 2) << ch;
        } else {
            EXPECT_EQ(widths[ch], 0u) << ch;
        }
    }
}

TEST_F(Feedback, ReadingsOutsideCaptureModeAndUnknownCommandsAreRefusedWithAWarning) {
    open_with(0x3, 0x00);
    Diagnostics log;
    // Command 8 is one past the accepted indices 0 to 7.
    EXPECT_EQ(rcservo_ReadPosition(0, 8), RCSERVO_NOPOS);
    EXPECT_EQ(rcservo_ReadPositionDN(0, -1), RCSERVO_NOPOS);
    // In PWM mode the batch read refuses every channel with NOPOS and logs one warning per
    // channel.
    rcservo_EnterPWMMode();
    std::array<uint32_t, 32> widths{};
    rcservo_ReadPositions(0x3, 0, widths.data());
    EXPECT_EQ(widths[0], RCSERVO_NOPOS);
    EXPECT_EQ(widths[1], RCSERVO_NOPOS);
    EXPECT_EQ(log.text(),
              "WARNING: rcservo_ReadPosition() receives an unknown command for reading feedback!\n"
              "WARNING: rcservo_ReadPositionDN() receives an unknown command for reading feedback!\n"
              "WARNING: rcservo_ReadPosition() can't work in PLAY or PWM mode!\n"
              "WARNING: rcservo_ReadPosition() can't work in PLAY or PWM mode!\n");
    EXPECT_EQ(simservo_commands(0), 1u);  // only the opening's command pulse
}

TEST_F(Feedback, CapAllFailsWhenAnyUsedChannelFails) {
    open_with(0x7, 0x00);
    std::array<uint32_t, 32> widths{};
    // Enabling MPOS must show in the flag that CapAll reads by.
    rcservo_EnableMPOS();
    EXPECT_TRUE(rcservo_CapAll(widths.data()));
    EXPECT_TRUE(RCSERVO_ReadPOS_MPOS);
    simservo_set_fault(1, SimServoFault::no_reply);
    // One failed channel makes CapAll return false, yet the other channels are still filled:
    // channel 1 holds NOPOS and channel 2 its width.
    EXPECT_FALSE(rcservo_CapAll(widths.data()));
    EXPECT_EQ(widths[1], RCSERVO_NOPOS);
    EXPECT_NEAR(widths[2], 1500, 2);
    EXPECT_NEAR(rcservo_CapOne(2), 1500, 2);
}

TEST_F(Feedback, CapAllWithOnlyServosWithoutFeedbackSucceeds) {
    // Init with no types set gives these channels the type without feedback, so there is nothing
    // to read.
    ASSERT_TRUE(rcservo_Init(0x3));
    std::array<uint32_t, 32> widths{};
    // The prefilled 9 shows that CapAll writes 0 for channels without feedback.
    widths.fill(9);
    EXPECT_TRUE(rcservo_CapAll(widths.data()));
    EXPECT_EQ(widths[0], 0u);
    EXPECT_EQ(widths[1], 0u);
}

TEST(InsertionSort, SortsAscendingInPlace) {
    // The input holds a duplicate 10 and the largest uint32_t, so both must keep their order and
    // place after sorting.
    std::array<uint32_t, 6> v{40, 10, 0xFFFFFFFF, 20, 10, 30};
    InsertionSort(v.data(), 6);
    EXPECT_EQ(v, (std::array<uint32_t, 6>{10, 10, 20, 30, 40, 0xFFFFFFFF}));
}

}  // namespace
