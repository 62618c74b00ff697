// Two servos on the Kelvra board library: opens the library for the servos on pins S1 and S2,
// moves them with the play engine, reads their positions back and closes the library.
//
// Linked with `pkg-config kelvra` it drives the real board (run it as root); linked with
// `pkg-config kelvra-sim` it runs on the virtual board, which KELVRA_SIM_OPTIONS configures
// (for example KELVRA_SIM_OPTIONS=--sim-trace=two.vcd writes a trace of the pins).
#include <cstdint>
#include <cstdio>

#include "lib/common.h"
#include "lib/rcservo.h"

int main() {
    constexpr uint32_t channels = 0x3;  // channel 0 is pin S1, channel 1 is pin S2

    // Both channels carry feedback servos of the library's DEFAULT type.
    if (!rcservo_Initialize(channels)) {
        std::fprintf(stderr, "two_servos: cannot open the servo library: %s\n", zkio_GetErrMsg());
        return 1;
    }

    // Play mode starts from the pose the servos are in, read through their signal wires.
    rcservo_EnterPlayMode();

    // Two moves of 800 ms each; the play engine interpolates the widths between the poses.
    const uint32_t targets[2][2] = {{1000, 2000}, {1800, 1200}};
    for (const auto& target : targets) {
        uint32_t widths[32] = {};
        widths[0] = target[0];
        widths[1] = target[1];
        rcservo_SetAction(widths, 800);
        while (rcservo_PlayAction() != RCSERVO_ACTION_FINISHED) {
        }
        delay_ms(300);  // let the servos arrive and settle before the next move
    }

    // Capture mode stops the pulses; the servos go limp where they are and answer a reading.
    rcservo_EnterCaptureMode();
    uint32_t positions[32] = {};
    rcservo_ReadPositions(channels, 0, positions);
    rcservo_Close();

    for (int channel = 0; channel < 2; ++channel) {
        if (positions[channel] == RCSERVO_NOPOS) {
            std::printf("S%d: no reading\n", channel + 1);
        } else {
            std::printf("S%d: %u us\n", channel + 1, static_cast<unsigned>(positions[channel]));
        }
    }
    return positions[0] == RCSERVO_NOPOS || positions[1] == RCSERVO_NOPOS ? 1 : 0;
}
