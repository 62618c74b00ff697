// The servo library's state, all in one place.
#include "lib/rcservo.h"

namespace {
constexpr SVPARAM_t unconfigured_record() {
    SVPARAM_t record{};
    record.kind = RCSERVO_KIND_NONE;
    return record;
}

constexpr std::array<SVPARAM_t, 32> unconfigured_table() {
    std::array<SVPARAM_t, 32> table{};
    for (SVPARAM_t& record : table) record = unconfigured_record();
    return table;
}
}  // namespace

// Channel parameters: never reset, kept across closing and reopening.
std::array<SVPARAM_t, 32> RCSERVO_svParams = unconfigured_table();

// Lifecycle and operating mode.
bool RCSERVO_inUse = false;
uint32_t RCSERVO_usedChannels = 0;
uint32_t RCSERVO_validChannels = 0;
int32_t RCSERVO_operationMode = RCSERVO_MODE_CAPTURE;
std::array<uint8_t, 4> RCSERVO_oldGPIO{};
std::array<uint8_t, 4> RCSERVO_oldGPIODIR{};

// Feedback reading.
bool RCSERVO_ReadPOS_MPOS = false;

// Play engine.
std::array<uint32_t, 32> RCSERVO_curaction{};
std::array<uint32_t, 32> RCSERVO_lastaction{};
std::array<uint32_t, 32> RCSERVO_midaction{};
uint32_t RCSERVO_curaction_starttime = 0;
uint32_t RCSERVO_curaction_endtime = 0;
uint32_t RCSERVO_curaction_nexttime = 0;
uint32_t RCSERVO_pausedtime = 0;
int32_t RCSERVO_playState = RCSERVO_ACTION_FINISHED;
uint32_t RCSERVO_playInterval = 25;

// Mixed playing: the time of the last rest refresh, once set.
uint32_t RCSERVO_mixLasttime = 0;
bool RCSERVO_mixLasttimeUsed = false;

// The period (ns) the library last programmed on each channel; it bounds the waits on it.
std::array<uint64_t, 32> RCSERVO_periodNs{};
