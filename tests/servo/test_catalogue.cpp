// The servo-type catalogue and the parameter setters: records, range checks, error codes and the
// order in which the checks are made.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/common.h"
#include "lib/rcservo_internal.h"

using namespace kelvra::detail;

namespace {

// One row of the catalogue: a type code and every record field that code must set. The fields map
// in order onto kind, readMode, period, minWidth, maxWidth, lineIdleTime, lineLowTime, fbCmdGap,
// fbGuardTime, fbMaxWidth, fbSampleUnit, fbOffset, cmdPulse and playModeCmd. failLimit and
// dnSamples are left out because every code gives them 3.
struct Expected {
    int32_t code;
    uint32_t kind, readMode;
    uint32_t period, minWidth, maxWidth;
    uint32_t idleTime, lowTime;
    uint32_t gap, guard, maxReply;
    uint32_t sampleUnit;
    int32_t offset;
    std::array<uint32_t, 8> cmdPulse;
    uint32_t playModeCmd;
};

// The two command-pulse tables differ only at indices 4 and 5: 250 and 300 here, 50 and 50 in the
// family table.
constexpr std::array<uint32_t, 8> CMD_DEFAULT{50, 100, 150, 200, 250, 300, 50, 50};
constexpr std::array<uint32_t, 8> CMD_FAMILY{50, 100, 150, 200, 50, 50, 50, 50};

// Every code the catalogue holds, with the whole record it must produce.
constexpr Expected CATALOGUE[] = {
    {0x00, 1, 2, 20000, 350, 4000, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x01, 2, 2, 20000, 350, 4000, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x10, 1, 0, 10000, 600, 2400, 5000, 500, 35, 200, 2800, 10, 25, CMD_FAMILY, 1},
    {0x11, 1, 0, 8000, 500, 2500, 3000, 200, 35, 150, 2800, 10, 25, CMD_FAMILY, 1},
    {0x12, 1, 0, 8000, 500, 2500, 3000, 200, 35, 150, 2800, 10, 25, CMD_FAMILY, 1},
    {0x13, 1, 0, 8000, 500, 2500, 3000, 200, 35, 150, 2800, 10, 25, CMD_FAMILY, 1},
    {0x14, 1, 1, 8000, 450, 2500, 3500, 200, 50, 250, 2800, 10, 15, CMD_FAMILY, 1},
    {0x15, 1, 0, 8000, 630, 2380, 3000, 200, 35, 150, 2800, 10, 25, CMD_FAMILY, 1},
    {0x20, 1, 0, 10000, 500, 2600, 5000, 500, 25, 250, 2800, 10, 25, CMD_FAMILY, 0},
    {0x22, 1, 0, 10000, 550, 2450, 3500, 200, 25, 250, 2800, 10, 25, CMD_FAMILY, 0},
    {0x31, 2, 2, 10000, 450, 2350, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x41, 2, 2, 4000, 600, 2350, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x51, 2, 2, 3500, 800, 2200, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x52, 2, 2, 3500, 800, 2200, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x61, 2, 2, 4000, 700, 2280, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x62, 2, 2, 4000, 670, 2230, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x71, 2, 2, 3500, 600, 2350, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x72, 2, 2, 3500, 580, 2540, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
    {0x73, 2, 2, 3500, 580, 2540, 5000, 1000, 50, 500, 4500, 10, 25, CMD_DEFAULT, 0},
};

// The record of a channel no setter has touched: all zero except kind, which is NONE. Tests write
// it into a slot to return that channel to its start state.
SVPARAM_t unconfigured() {
    SVPARAM_t record{};
    record.kind = RCSERVO_KIND_NONE;
    return record;
}

// Compares the whole record byte for byte, so a change to any field shows, including fields no
// Expected row lists.
bool same(const SVPARAM_t& a, const SVPARAM_t& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Each test starts from a fresh table and a closed library.
class Catalogue : public ::testing::Test {
protected:
    // Clears the error to code 0 and an empty message, so expect_error sees only what the test's
    // own calls left. Rows of the setter table call this again to start from the same state.
    void SetUp() override {
        RCSERVO_svParams.fill(unconfigured());
        RCSERVO_inUse = false;
        err_SetMsg(0, "%s", "");
    }
    // The table and the open flag are globals shared with every test in the binary, so the library
    // is left closed.
    void TearDown() override { RCSERVO_inUse = false; }
    static void expect_error(int code, const char* message) {
        EXPECT_EQ(zkio_GetErrCode(), code);
        EXPECT_STREQ(zkio_GetErrMsg(), message);
    }
};

// Each code is applied to a freshly reset slot 7. Otherwise a code that set fewer fields would
// pass on values left by the previous row.
TEST_F(Catalogue, EveryTypeCodeFillsItsWholeRecord) {
    for (const Expected& e : CATALOGUE) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << e.code);
        // The reset has to come first; applying a code over an existing record would hide which
        // fields the code itself writes.
        RCSERVO_svParams[7] = unconfigured();
        ASSERT_TRUE(rcservo_SetServo(7, e.code));
        const SVPARAM_t& r = *rcservo_GetServoParams(7);
        EXPECT_EQ(r.kind, e.kind);
        EXPECT_EQ(r.readMode, e.readMode);
        EXPECT_EQ(r.period, e.period);
        EXPECT_EQ(r.minWidth, e.minWidth);
        EXPECT_EQ(r.maxWidth, e.maxWidth);
        EXPECT_EQ(r.lineIdleTime, e.idleTime);
        EXPECT_EQ(r.lineLowTime, e.lowTime);
        EXPECT_EQ(r.fbCmdGap, e.gap);
        EXPECT_EQ(r.fbGuardTime, e.guard);
        EXPECT_EQ(r.fbMaxWidth, e.maxReply);
        EXPECT_EQ(r.fbSampleUnit, e.sampleUnit);
        EXPECT_EQ(r.fbOffset, e.offset);
        EXPECT_EQ(r.failLimit, 3u);
        EXPECT_EQ(r.dnSamples, 3u);
        EXPECT_EQ(r.cmdPulse, e.cmdPulse);
        EXPECT_EQ(r.playModeCmd, e.playModeCmd);
    }
}

// The refused codes sit just past each catalogue group (0x02 after 0x01, 0x16 after 0x15, 0x21
// between 0x20 and 0x22, 0x74 after 0x73), plus -1 and 0x100. Channel 3 holds a 0x31 record and
// must stay byte-identical after each refusal.
TEST_F(Catalogue, CodesOutsideTheCatalogueAreRefusedAndChangeNothing) {
    ASSERT_TRUE(rcservo_SetServo(3, 0x31));
    const SVPARAM_t before = RCSERVO_svParams[3];
    for (int32_t code : {0x02, 0x16, 0x21, 0x23, 0x30, 0x53, 0x74, -1, 0x100}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(rcservo_SetServo(3, code));
        expect_error(ERR_RCSERVO_BADTYPE, "can't recognize the servo type");
        EXPECT_TRUE(same(RCSERVO_svParams[3], before));
    }
}

// SetCmdPulse on never-configured channel 5 must first fill the DEFAULT (0x00) record. The
// expected record is built by applying 0x00 to fresh slot 6 and changing index 3 from 200 to 120.
TEST_F(Catalogue, SetterOnAFreshRecordFillsDefaultFirst) {
    ASSERT_TRUE(rcservo_SetCmdPulse(5, 3, 120));
    SVPARAM_t expected = unconfigured();
    RCSERVO_svParams[6] = expected;
    ASSERT_TRUE(rcservo_SetServo(6, 0x00));
    expected = RCSERVO_svParams[6];
    expected.cmdPulse[3] = 120;
    EXPECT_TRUE(same(RCSERVO_svParams[5], expected));
}

// Mask 0x0F with code 0x31 sets channels 0 to 3 to the no-feedback kind, and every other channel
// stays NONE. An empty mask succeeds even with the unknown code 0x74, because no channel is
// visited. With the library open, channel 4 fails first, so channels 4 to 7 keep NONE.
TEST_F(Catalogue, SetServosStopsAtTheFirstFailure) {
    EXPECT_TRUE(rcservo_SetServos(0x0F, 0x31));
    for (int ch = 0; ch < 32; ++ch) {
        EXPECT_EQ(RCSERVO_svParams[ch].kind, ch < 4 ? RCSERVO_KIND_NOFB : RCSERVO_KIND_NONE) << ch;
    }
    EXPECT_TRUE(rcservo_SetServos(0, 0x74));  // empty mask: nothing to refuse
    RCSERVO_inUse = true;
    EXPECT_FALSE(rcservo_SetServos(0xF0, 0x00));
    expect_error(ERR_RCSERVO_ALREADYOPEN, "can only set the servo type before initializing RCSERVO lib");
    for (int ch = 4; ch < 8; ++ch) EXPECT_EQ(RCSERVO_svParams[ch].kind, RCSERVO_KIND_NONE);
}

// One row per call: the setter's result and the error it leaves. The state before each row is a
// fresh table, or, for the rows with the library open, a table of DEFAULT records; a refused call
// changes no record.
struct SetterCase {
    // Used only as the trace label.
    const char* what;
    // When true, the row starts with all 32 channels set to DEFAULT and the open flag raised.
    bool open;
    // Captureless lambdas convert to this plain function pointer, so the table needs no
    // std::function.
    bool (*call)();
    int error;  // 0: the call succeeds
    const char* message;
};

constexpr const char* OPEN_TYPE = "can only set the servo type before initializing RCSERVO lib";
constexpr const char* OPEN_PARAMS = "can only set the parameters before initializing RCSERVO lib";
constexpr const char* BADCH = "unsupported channel";
constexpr const char* BADPAR = "invalid parameters";

// The rows use 400 for an open library, 462 for a bad channel and 463 for bad arguments. The
// bounds are exercised at the edges: for example, period runs from 1 to 1000000, index from 0 to
// 7, and min above max is accepted.
const SetterCase SETTER_CASES[] = {
    // Opening refuses the type and the line and reply timing, before any other check.
    {"SetServo open, bad channel and code", true, [] { return rcservo_SetServo(40, 0x74); }, 400, OPEN_TYPE},
    {"Params2 open, bad channel", true, [] { return rcservo_SetServoParams2(-1, 0, 0); }, 400, OPEN_PARAMS},
    {"ReadFB1 open", true, [] { return rcservo_SetReadFBParams1(0, 0, 0, 0); }, 400, OPEN_PARAMS},
    {"ReadFB2 open", true, [] { return rcservo_SetReadFBParams2(0, 10, 25); }, 400, OPEN_PARAMS},
    // ...the other setters work while open.
    {"Params1 open", true, [] { return rcservo_SetServoParams1(0, 20000, 2500, 1000); }, 0, ""},
    {"ReadFB3 open", true, [] { return rcservo_SetReadFBParams3(0, 1000, 100); }, 0, ""},
    {"CmdPulse open", true, [] { return rcservo_SetCmdPulse(0, 7, 1000000); }, 0, ""},
    {"PlayModeCMD open", true, [] { return rcservo_SetPlayModeCMD(31, 7); }, 0, ""},
    // The channel is checked before the arguments and the type code.
    {"SetServo ch 32 bad code", false, [] { return rcservo_SetServo(32, 0x74); }, 462, BADCH},
    {"SetServoType ch -1", false, [] { return rcservo_SetServoType(-1, 1, 3); }, 462, BADCH},
    {"Params1 ch 32 bad args", false, [] { return rcservo_SetServoParams1(32, 0, 0, 0); }, 462, BADCH},
    {"Params2 ch -1", false, [] { return rcservo_SetServoParams2(-1, 0, 0); }, 462, BADCH},
    {"ReadFB1 ch 32", false, [] { return rcservo_SetReadFBParams1(32, 0, 0, 0); }, 462, BADCH},
    {"ReadFB2 ch 32", false, [] { return rcservo_SetReadFBParams2(32, 0, 0); }, 462, BADCH},
    {"ReadFB3 ch -1", false, [] { return rcservo_SetReadFBParams3(-1, 0, 0); }, 462, BADCH},
    {"CmdPulse ch 32", false, [] { return rcservo_SetCmdPulse(32, 9, 0); }, 462, BADCH},
    {"PlayModeCMD ch -1", false, [] { return rcservo_SetPlayModeCMD(-1, 9); }, 462, BADCH},
    // Ranges, at and just beyond each bound.
    {"Params1 min above max", false, [] { return rcservo_SetServoParams1(0, 20000, 2500, 1000); }, 0, ""},
    {"Params1 largest period", false, [] { return rcservo_SetServoParams1(0, 1000000, 1, 999999); }, 0, ""},
    {"Params1 period 0", false, [] { return rcservo_SetServoParams1(0, 0, 1, 1); }, 463, BADPAR},
    {"Params1 period too long", false, [] { return rcservo_SetServoParams1(0, 1000001, 1, 1); }, 463, BADPAR},
    {"Params1 min 0", false, [] { return rcservo_SetServoParams1(0, 20000, 0, 1000); }, 463, BADPAR},
    {"Params1 max 0", false, [] { return rcservo_SetServoParams1(0, 20000, 1000, 0); }, 463, BADPAR},
    {"Params1 min = period", false, [] { return rcservo_SetServoParams1(0, 1000, 1000, 500); }, 463, BADPAR},
    {"Params1 max = period", false, [] { return rcservo_SetServoParams1(0, 1000, 500, 1000); }, 463, BADPAR},
    {"Params2 bounds", false, [] { return rcservo_SetServoParams2(0, 1, 1000000); }, 0, ""},
    {"Params2 idle 0", false, [] { return rcservo_SetServoParams2(0, 0, 1); }, 463, BADPAR},
    {"Params2 low too long", false, [] { return rcservo_SetServoParams2(0, 1, 1000001); }, 463, BADPAR},
    {"ReadFB1 bounds", false, [] { return rcservo_SetReadFBParams1(0, 100000, 1, 1000000); }, 0, ""},
    {"ReadFB1 gap too long", false, [] { return rcservo_SetReadFBParams1(0, 100001, 1, 1); }, 463, BADPAR},
    {"ReadFB1 guard 0", false, [] { return rcservo_SetReadFBParams1(0, 1, 0, 1); }, 463, BADPAR},
    {"ReadFB1 max width too long", false, [] { return rcservo_SetReadFBParams1(0, 1, 1, 1000001); }, 463, BADPAR},
    {"ReadFB2 negative offset", false, [] { return rcservo_SetReadFBParams2(0, 10, -300); }, 0, ""},
    {"ReadFB2 largest", false, [] { return rcservo_SetReadFBParams2(0, 1000, 100000); }, 0, ""},
    {"ReadFB2 offset too big", false, [] { return rcservo_SetReadFBParams2(0, 10, 100001); }, 463, BADPAR},
    {"ReadFB2 unit 0", false, [] { return rcservo_SetReadFBParams2(0, 0, 25); }, 463, BADPAR},
    {"ReadFB2 unit too big", false, [] { return rcservo_SetReadFBParams2(0, 1001, 25); }, 463, BADPAR},
    {"ReadFB3 limit 0", false, [] { return rcservo_SetReadFBParams3(0, 0, 3); }, 463, BADPAR},
    {"ReadFB3 limit too big", false, [] { return rcservo_SetReadFBParams3(0, 1001, 3); }, 463, BADPAR},
    {"ReadFB3 samples negative", false, [] { return rcservo_SetReadFBParams3(0, 3, -3); }, 463, BADPAR},
    {"ReadFB3 samples too many", false, [] { return rcservo_SetReadFBParams3(0, 3, 101); }, 463, BADPAR},
    {"CmdPulse index -1", false, [] { return rcservo_SetCmdPulse(0, -1, 50); }, 463, BADPAR},
    {"CmdPulse index 8", false, [] { return rcservo_SetCmdPulse(0, 8, 50); }, 463, BADPAR},
    {"CmdPulse width 0", false, [] { return rcservo_SetCmdPulse(0, 0, 0); }, 463, BADPAR},
    {"CmdPulse width too long", false, [] { return rcservo_SetCmdPulse(0, 0, 1000001); }, 463, BADPAR},
    {"PlayModeCMD 8", false, [] { return rcservo_SetPlayModeCMD(0, 8); }, 463, BADPAR},
    {"PlayModeCMD -1", false, [] { return rcservo_SetPlayModeCMD(0, -1); }, 463, BADPAR},
    // Codes without a row in the tool's name table are catalogue bases all the same.
    {"SetServo 0x10", false, [] { return rcservo_SetServo(0, 0x10); }, 0, ""},
    {"SetServo 0x20", false, [] { return rcservo_SetServo(31, 0x20); }, 0, ""},
};

// The table is walked in one test so that every row's check order shows: open flag first, then
// channel, then arguments. A success row also proves that the call leaves code 0 and an empty
// message on a cleared error.
TEST_F(Catalogue, SettersCheckOpenFlagThenChannelThenArguments) {
    for (const SetterCase& c : SETTER_CASES) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.open) {
            // Has to run before the flag is raised, because SetServos refuses any type while the
            // library is open.
            ASSERT_TRUE(rcservo_SetServos(0xFFFFFFFF, 0x00));
            RCSERVO_inUse = true;
        }
        // Whole-table snapshot: a refused call must change no channel, not just the one it names.
        const auto before = RCSERVO_svParams;
        const bool ok = c.call();
        EXPECT_EQ(ok, c.error == 0);
        EXPECT_EQ(zkio_GetErrCode(), c.error);
        EXPECT_STREQ(zkio_GetErrMsg(), c.message);
        // Successful rows are not compared, since their records are meant to change.
        if (!ok) {
            EXPECT_EQ(memcmp(&before, &RCSERVO_svParams, sizeof before), 0);
        }
    }
}

// Every value differs from the others, so a setter that wrote into a neighbouring field would
// show. Min 2500 above max 1000 is accepted, as in the setter table.
TEST_F(Catalogue, SettersWriteTheirFields) {
    ASSERT_TRUE(rcservo_SetServoParams1(2, 20000, 2500, 1000));
    ASSERT_TRUE(rcservo_SetServoParams2(2, 7, 8));
    ASSERT_TRUE(rcservo_SetReadFBParams1(2, 9, 10, 11));
    ASSERT_TRUE(rcservo_SetReadFBParams2(2, 12, -300));
    ASSERT_TRUE(rcservo_SetReadFBParams3(2, 13, 14));
    ASSERT_TRUE(rcservo_SetPlayModeCMD(2, 6));
    const SVPARAM_t& r = RCSERVO_svParams[2];
    EXPECT_EQ(r.period, 20000u);
    EXPECT_EQ(r.minWidth, 2500u);
    EXPECT_EQ(r.maxWidth, 1000u);
    EXPECT_EQ(r.lineIdleTime, 7u);
    EXPECT_EQ(r.lineLowTime, 8u);
    EXPECT_EQ(r.fbCmdGap, 9u);
    EXPECT_EQ(r.fbGuardTime, 10u);
    EXPECT_EQ(r.fbMaxWidth, 11u);
    EXPECT_EQ(r.fbSampleUnit, 12u);
    EXPECT_EQ(r.fbOffset, -300);
    EXPECT_EQ(r.failLimit, 13u);
    EXPECT_EQ(r.dnSamples, 14u);
    EXPECT_EQ(r.playModeCmd, 6u);
    // kind comes from the 0x00 record, which the first setter filled on the fresh slot 2.
    EXPECT_EQ(r.kind, RCSERVO_KIND_FB);  // DEFAULT, applied by the first setter
}

// Kind 77 and read mode 0xFF are stored as given. The rest of the 0x31 record, such as its 10000
// period, is kept.
TEST_F(Catalogue, SetServoTypeWritesWithoutValidating) {
    ASSERT_TRUE(rcservo_SetServo(1, 0x31));
    ASSERT_TRUE(rcservo_SetServoType(1, 77, 0xFF));
    EXPECT_EQ(RCSERVO_svParams[1].kind, 77u);
    EXPECT_EQ(RCSERVO_svParams[1].readMode, 0xFFu);
    EXPECT_EQ(RCSERVO_svParams[1].period, 10000u);
}

// On a fresh record with the library open, this call returns true yet leaves the type error. The
// record then holds only kind and readMode, with every other field zero: no DEFAULT is filled in.
TEST_F(Catalogue, SetServoTypeWhileOpenOnAFreshRecordLeavesError400) {
    RCSERVO_inUse = true;
    EXPECT_TRUE(rcservo_SetServoType(9, RCSERVO_KIND_FB, 3));
    expect_error(ERR_RCSERVO_ALREADYOPEN, OPEN_TYPE);
    SVPARAM_t expected{};
    expected.kind = RCSERVO_KIND_FB;
    expected.readMode = 3;
    EXPECT_TRUE(same(RCSERVO_svParams[9], expected));
}

// The error is kept until something overwrites it. A refused index 8 followed by a good index 1
// still reports the parameter error.
TEST_F(Catalogue, ALaterSuccessKeepsTheError) {
    EXPECT_FALSE(rcservo_SetPlayModeCMD(0, 8));
    EXPECT_TRUE(rcservo_SetPlayModeCMD(0, 1));
    expect_error(ERR_RCSERVO_BADPARAMS, BADPAR);
}

// Valid channels are 0 to 31, and a valid channel returns the address of its table slot. Anything
// outside that range returns null.
TEST_F(Catalogue, RecordLookupCoversTheChannelsOnly) {
    EXPECT_EQ(rcservo_GetServoParams(-1), nullptr);
    EXPECT_EQ(rcservo_GetServoParams(32), nullptr);
    EXPECT_EQ(rcservo_GetServoParams(31), &RCSERVO_svParams[31]);
}

}  // namespace
