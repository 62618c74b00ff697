// Capture mode: the user poses the limp robot; each key press (or each period with -RT) reads
// every selected servo through its signal wire and appends one frame to the frame file.
#include "tool/modes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "lib/common.h"
#include "lib/rcservo.h"
#include "motion/fileio.h"
#include "tool/kelvra.h"
#include "console/userio.h"

namespace {
constexpr uint32_t READ_FAILED = 0xFFFFFFFF;
constexpr int KEY_Y = 0x59;
constexpr uint32_t KIND_FB = 1;
constexpr uint32_t READ_FAST_DENOISE = 3;
// Longest frame block: its header and 32 lines of "channel31 = 4294967295".
constexpr size_t FRAME_TEXT_MAX = 32 + 32 * 24 + 2;

// The times of periodic capture: frame k is due at start + k * period (ms), a fixed grid that the
// time spent reading and writing does not shift.
struct CaptureClock {
    uint32_t lastDue;        // when the previous frame was due (at first: the start)
    uint32_t readMs = 0;     // how long the last reading of the servos took
    bool warnedLate = false;
};

// Says once, on the console and on standard error, that a frame comes after its time on the grid.
void warn_late(CaptureClock& clock, uint32_t lateMs, int32_t frame) {
    if (clock.warnedLate) return;
    clock.warnedLate = true;
    showerror("WARNING: [Frame %d] is %" PRIu32 " ms late: reading the servos takes %" PRIu32
              " ms, the period is %" PRIu32 " ms; frames that come late are written late\n",
              frame, lateMs, clock.readMs, replaytime);
}

// Waits for the next capture: a key, or with -RT the frame's time on the grid. Returns the key (Esc
// ends). A frame whose time has passed already is captured at once, and the keys are still polled
// once.
int wait_for_capture(CaptureClock& clock, int32_t frame) {
    if (!realtime) return keyboard_waitkey();
    const uint32_t sinceDue = timer_nowtime() - clock.lastDue;
    if (replaytime > 0 && sinceDue > replaytime) warn_late(clock, sinceDue - replaytime, frame);
    int key = 0;
    do {
        key = keyboard_getkey_idle();
        if (key == KEY_ESC) break;
    } while (timer_nowtime() - clock.lastDue < replaytime);
    clock.lastDue += replaytime;
    return key;
}

// Cuts a regular frame file to its first length bytes (devices and pipes have no length).
bool cut_frame_file(FILE* file, off_t length) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) return false;
    return !S_ISREG(status.st_mode) || ftruncate(fileno(file), length) == 0;
}

// A frame file this run made, still empty, once the capture cannot start: removed again, unless
// its name has been given to another file since.
void remove_made_file(FILE* file, const char* name) {
    struct stat opened {};
    struct stat named {};
    if (fstat(fileno(file), &opened) != 0 || lstat(name, &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino || unlink(name) != 0)
        return;
    showreason("WARNING: %s is removed again: the capture made it, but the servo library did not open\n", name);
}

// The frame block as writefile_frame writes it; its length.
int format_frame(char* text, size_t size, const uint32_t values[32], int32_t number) {
    int length = snprintf(text, size, "[Frame %d]\n", number);
    for (int channel = 0; channel < 32; channel++)
        length += snprintf(text + length, size - static_cast<size_t>(length), "channel%d = %" PRIu32 "\n", channel,
                           values[channel]);
    length += snprintf(text + length, size - static_cast<size_t>(length), "\n");
    return length;
}
}  // namespace

bool tool_InitCapture(_CH_t ch[32], uint32_t channels, int servoMode) {
    for (int i = 0; i < 32; i++) ch[i].pin = -1;
    for (int i = 0; i < 32; i++) {
        if ((channels & (1u << i)) == 0) continue;
        ch[i].pin = i;
        ch[i].offset = 0;
        ch[i].mode = servoMode;
    }
    return true;
}

bool writefile_frame(FILE* file, const uint32_t values[32], int number) {
    // The block goes to the file in one piece past the stream's buffer, so that a failed write
    // leaves nothing behind to be written later, and is then synced to the storage, so that every
    // frame reported captured survives a power loss.
    char text[FRAME_TEXT_MAX];
    const int length = format_frame(text, sizeof text, values, number);
    const int fd = fileno(file);
    for (int done = 0; done < length;) {
        const ssize_t n = write(fd, text + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<int>(n);
    }
    return fsync(fd) == 0 || errno == EINVAL;  // a device or a pipe cannot be synced
}

std::string tool_FrameText(const uint32_t values[32], int32_t number) {
    char text[FRAME_TEXT_MAX];
    return {text, static_cast<size_t>(format_frame(text, sizeof text, values, number))};
}

void captureinitfrm(const DEF_t* def, uint32_t values[32]) {
    rcservo_EnterCaptureMode();
    uint32_t mask = 0;
    for (int i = 0; i < 32; i++) {
        values[i] = 0;
        if (def->ch[i].pin != -1) mask |= 1u << def->ch[i].pin;
    }
    rcservo_ReadPositions(mask, 0, values);
}

void mode_captureframes(_PLAY* play) {
    // The file is opened and locked, but not emptied, before anything else: a run that fails
    // before the servo library opens, or another run writing it, leaves an existing file as it was.
    showmsg("Open %s to write...", play->fileName);
    bool created = false;
    FRAMEFILE_ERROR why = FRAMEFILE_ERROR::NONE;
    FILE* file = fileio_OpenFrameFile(play->fileName, &created, &why);
    if (file == nullptr) {
        const int error = errno;
        showmsg("...fail!\n");
        char shown[4 * SHOWMSG_MAX + 1];
        name_visible(play->fileName, shown, sizeof shown);
        showerror("ERROR: cannot open %s to write: %s\n", shown, fileio_FrameFileReason(why, error));
        return;
    }
    if (!overwrite && !created) {
        showmsg(" file already exists. overwirte? (Y/N) ");
        if (keyboard_waitkey() != KEY_Y) {
            showmsg("...abort!\n");
            fclose(file);
            return;
        }
    }
    showmsg("...success\n");

    _CH_t entries[32];
    tool_InitCapture(entries, play->channels, play->servoMode);
    if (!init_rcservo(entries, play->channels, play->boardVer)) {
        if (created) remove_made_file(file, play->fileName);
        fclose(file);
        return;
    }
    if (!cut_frame_file(file, 0)) {
        showreason("ERROR: cannot empty %s: %s\n", play->fileName, strerror(errno));
        fclose(file);
        close_rcservo();
        return;
    }
    showmsg("\n");
    for (int channel = 0; channel < 32; channel++)
        rcservo_SetServoType(channel, KIND_FB, READ_FAST_DENOISE);
    rcservo_EnterCaptureMode();

    const bool quiet = realtime && !showmessage;
    CaptureClock clock{timer_nowtime()};
    off_t whole = 0;  // length of the file up to the end of its last whole frame
    showmsg("Start Frame number : %d\n", play->startFrame);
    for (;;) {
        if (play->startFrame < 0) {
            showerror("ERROR: no frame number is left for the next frame (the last is %d) !\n", INT32_MAX);
            break;
        }
        if (showmessage)
            showmsg(realtime ? "Pose the KONDO robot, or press ESC to quit ...\n"
                             : "Pose the KONDO robot, and press any key to capture [ESC to quit] ...\n");
        if (wait_for_capture(clock, play->startFrame) == KEY_ESC) break;

        uint32_t values[32];
        const uint32_t readStart = timer_nowtime();
        rcservo_ReadPositionsAtOnce(play->channels, 0, values);
        clock.readMs = timer_nowtime() - readStart;
        for (int channel = 0; channel < 32; channel++) {
            if (values[channel] == READ_FAILED) {
                showerror("ERROR: fail to read the position of channel %d (PIN S%d) !\n", channel, channel + 1);
                values[channel] = 0;
            } else if (!quiet) {
                showmsg("The position of channel %d (PIN S%d) is %" PRIu32 "\n", channel, channel + 1,
                        values[channel]);
            }
        }
        if (!writefile_frame(file, values, play->startFrame)) {
            const int error = errno;
            showmsg("ERROR: fail to write [Frame %d] to %s !\n", play->startFrame, play->fileName);
            const bool cut = cut_frame_file(file, whole);
            showmsg(cut ? "The capture stops; %s keeps the frames before [Frame %d].\n"
                        : "The capture stops; %s may end with a part of [Frame %d].\n",
                    play->fileName, play->startFrame);
            showreason("ERROR: cannot write [Frame %d] to %s: %s\n", play->startFrame, play->fileName,
                       strerror(error));
            break;
        }
        whole = lseek(fileno(file), 0, SEEK_CUR);
        if (!quiet) showmsg("[Frame %d] captured\n\n", play->startFrame);
        // The number after INT32_MAX is negative: the loop stops before it is used.
        play->startFrame = play->startFrame == INT32_MAX ? -1 : play->startFrame + 1;
    }
    fclose(file);
    close_rcservo();
}
