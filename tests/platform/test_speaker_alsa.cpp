// The real board's speaker on alsa-lib's "null" device, which plays nothing (the speaker sends it
// frames at the rate of a device that plays): the speaker's thread, its position and its steering,
// without a sound card.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t RATE = 48000;

class SpeakerAlsa : public testing::Test {
protected:
    void SetUp() override {
        setenv("KELVRA_AUDIO_DEVICE", "null", 1);
        ASSERT_TRUE(plat_speaker_open(RATE));
    }
    void TearDown() override {
        plat_speaker_close();
        unsetenv("KELVRA_AUDIO_DEVICE");
    }
    // Waits up to `limit` for the sound to be all heard; whether it was.
    static bool ends_within(std::chrono::milliseconds limit) {
        int64_t frame = 0;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (plat_speaker_heard(&frame))
            if (std::chrono::steady_clock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(1ms);
        return true;
    }
    std::vector<int16_t> samples = std::vector<int16_t>(2 * RATE / 5, 1000);  // 200 ms
};

TEST_F(SpeakerAlsa, ASoundPlaysToItsEnd) {
    int64_t frame = 0;
    EXPECT_FALSE(plat_speaker_heard(&frame));
    plat_speaker_start(samples.data(), samples.size() / 2, "tone");
    ASSERT_TRUE(plat_speaker_heard(&frame));
    EXPECT_LT(frame, static_cast<int64_t>(samples.size() / 2));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ends_within(5s));
    // No sooner than the sound's length less the device's buffer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(SpeakerAlsa, APausedSoundHoldsItsPlaceAndAStoppedOneEnds) {
    const std::vector<int16_t> long_sound(2 * RATE * 60, 1000);  // a minute
    plat_speaker_start(long_sound.data(), long_sound.size() / 2, "long");
    std::this_thread::sleep_for(20ms);
    plat_speaker_pause(true);
    std::this_thread::sleep_for(20ms);
    int64_t held = 0;
    ASSERT_TRUE(plat_speaker_heard(&held));
    std::this_thread::sleep_for(30ms);
    int64_t later = 0;
    ASSERT_TRUE(plat_speaker_heard(&later));
    EXPECT_EQ(later, held);
    plat_speaker_pause(false);
    EXPECT_TRUE(plat_speaker_heard(&later));
    plat_speaker_stop();
    EXPECT_FALSE(plat_speaker_heard(&later));
    // A new sound replaces the one playing, and the speaker closes with one playing.
    plat_speaker_start(long_sound.data(), long_sound.size() / 2, "long");
    plat_speaker_start(samples.data(), samples.size() / 2, "tone");
    EXPECT_TRUE(ends_within(5s));
    plat_speaker_start(long_sound.data(), long_sound.size() / 2, "long");
}

TEST(SpeakerAlsaDevice, ADeviceThatIsNotThereIsNoSpeaker) {
    setenv("KELVRA_AUDIO_DEVICE", "no-such-device", 1);
    EXPECT_FALSE(plat_speaker_open(RATE));
    int64_t frame = 0;
    EXPECT_FALSE(plat_speaker_heard(&frame));
    unsetenv("KELVRA_AUDIO_DEVICE");
}

}  // namespace
