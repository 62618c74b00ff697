// The servo-type catalogue of the servo library, in a header so that the tool's table of
// servo-type names is read from it at compile time. Only the library and the name tables include it.
#pragma once

#include <array>
#include <cstdint>

#include "lib/rcservo.h"

namespace rcservo_catalogue {

// The servo-type catalogue: every type code with its name and the whole record it gives a channel.
// The library itself works with the codes; the name column is the tool's servo-type table (a row
// without a name is a family base no name selects), so a type is described here alone. Family
// members share their base's reading parameters and command pulses and differ in their range,
// line times and reply timing; the types without feedback are DEFAULT_NOFB with their own range.
// Columns, left to right:
struct CatalogueRow {
    int32_t code;                         // the type code
    const char* name;                     // the name the tool knows it by, or null
    uint32_t kind, readMode;              // RCSERVO_KIND_*, RCSERVO_READ_* bits
    uint32_t period, minWidth, maxWidth;  // us
    uint32_t idleTime, lowTime;           // us, line released / held low
    uint32_t gap, guard, maxReply;        // us, fbCmdGap, fbGuardTime, fbMaxWidth
    uint32_t sampleUnit;                  // 0.1 us
    int32_t offset;                       // us, added to the counted reply
    uint32_t failLimit, samples;          // failed measurements, samples of a denoised reading
    std::array<uint32_t, 8> cmdPulse;     // us, commands 0..7
    uint32_t playModeCmd;                 // command that reads the pose on entering play mode
};

constexpr uint32_t FB = RCSERVO_KIND_FB;
constexpr uint32_t NOFB = RCSERVO_KIND_NOFB;
constexpr uint32_t DN = RCSERVO_READ_DENOISE;
constexpr uint32_t FAST = RCSERVO_READ_FAST;
constexpr std::array<uint32_t, 8> CMD_DEFAULT{50, 100, 150, 200, 250, 300, 50, 50};
constexpr std::array<uint32_t, 8> CMD_FAMILY{50, 100, 150, 200, 50, 50, 50, 50};

// A row per line, in columns.
// clang-format off
constexpr CatalogueRow CATALOGUE[] = {
    // DEFAULT and DEFAULT_NOFB.
    {0x00,  "DEFAULT",          FB,    DN,    20000,  350,  4000,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    {0x01,  "DEFAULT_NOFB",     NOFB,  DN,    20000,  350,  4000,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    // Feedback family 0x10: its base, then its members.
    {0x10,  nullptr,            FB,    0,     10000,  600,  2400,  5000,  500,   35,  200,  2800,  10,  25,  3,  3,  CMD_FAMILY,   1},
    {0x11,  "KONDO_KRS786",     FB,    0,     8000,   500,  2500,  3000,  200,   35,  150,  2800,  10,  25,  3,  3,  CMD_FAMILY,   1},
    {0x12,  "KONDO_KRS788",     FB,    0,     8000,   500,  2500,  3000,  200,   35,  150,  2800,  10,  25,  3,  3,  CMD_FAMILY,   1},
    {0x13,  "KONDO_KRS78X",     FB,    0,     8000,   500,  2500,  3000,  200,   35,  150,  2800,  10,  25,  3,  3,  CMD_FAMILY,   1},
    {0x14,  "KONDO_KRS4014",    FB,    FAST,  8000,   450,  2500,  3500,  200,   50,  250,  2800,  10,  15,  3,  3,  CMD_FAMILY,   1},
    {0x15,  "KONDO_KRS4024",    FB,    0,     8000,   630,  2380,  3000,  200,   35,  150,  2800,  10,  25,  3,  3,  CMD_FAMILY,   1},
    // Feedback family 0x20: its base and its member.
    {0x20,  nullptr,            FB,    0,     10000,  500,  2600,  5000,  500,   25,  250,  2800,  10,  25,  3,  3,  CMD_FAMILY,   0},
    {0x22,  "HITEC_HSR8498",    FB,    0,     10000,  550,  2450,  3500,  200,   25,  250,  2800,  10,  25,  3,  3,  CMD_FAMILY,   0},
    // Without feedback: DEFAULT_NOFB with the model's own period and range.
    {0x31,  "FUTABA_S3003",     NOFB,  DN,    10000,  450,  2350,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    {0x41,  "SHAYYE_SYS214050", NOFB,  DN,    4000,   600,  2350,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    {0x51,  "TOWERPRO_MG995",   NOFB,  DN,    3500,   800,  2200,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    {0x52,  "TOWERPRO_MG996",   NOFB,  DN,    3500,   800,  2200,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    {0x61,  "QRN_SA",           NOFB,  DN,    4000,   700,  2280,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    {0x62,  "QRN_SB",           NOFB,  DN,    4000,   670,  2230,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    {0x71,  "GWS_S777",         NOFB,  DN,    3500,   600,  2350,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    {0x72,  "GWS_S03T",         NOFB,  DN,    3500,   580,  2540,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
    {0x73,  "GWS_MICRO",        NOFB,  DN,    3500,   580,  2540,  5000,  1000,  50,  500,  4500,  10,  25,  3,  3,  CMD_DEFAULT,  0},
};
// clang-format on

}  // namespace rcservo_catalogue
