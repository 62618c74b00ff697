// The command line: positional words, options, the channel mask and the help pages.
#include <strings.h>

#include <string>

#include "console/const.h"
#include "console/userio.h"
#include "tool/kelvra.h"
#include "tool/studio_net.h"

namespace {

// The file name capture and replay use when the command line gives no second positional word.
const char DEFAULT_FILE[] = "000.frm";
// One bit per channel, so this mask selects channels 0 to 7; -CH replaces it.
constexpr uint32_t DEFAULT_CHANNELS = 0xFF;
constexpr int32_t DEFAULT_BOARD_ROW = 2;  // ZK_M1R3
constexpr uint32_t DEFAULT_TIME = 1000;
// Demo and studio start from this idle time instead of DEFAULT_TIME; a -t given later in the scan
// still overrides it.
constexpr uint32_t DEMO_IDLE_TIME = 15000;
constexpr int32_t DEFAULT_SPEED = 100;
// Both speed bounds are inclusive: -SP 10 and -SP 400 are accepted, 9 and 401 are refused.
constexpr uint32_t MIN_SPEED = 10;
constexpr uint32_t MAX_SPEED = 400;

// The comparison ignores case, so "-ow", "-OW" and "--OVERWRITE" all match.
bool is_word(const char* arg, const char* shortForm, const char* longForm) {
    return strcasecmp(arg, shortForm) == 0 || strcasecmp(arg, longForm) == 0;
}

// The option words, whatever the mode (one that a mode does not read is passed over there).
bool is_option(const char* arg) {
    // Only used to collect unknown words; "--listen" has no short form and is accepted here in
    // every mode, though only studio reads it.
    return is_word(arg, "-OW", "--overwrite") || is_word(arg, "-RT", "--realtime") ||
           is_word(arg, "-NM", "--nomessage") || is_word(arg, "-CH", "--channels") || is_word(arg, "-t", "--time") ||
           is_word(arg, "-SP", "--speed") || is_word(arg, "-SV", "--servo") || is_word(arg, "-ZK", "--Zentrak") ||
           strcasecmp(arg, "--listen") == 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A decimal word: one or more digits and nothing else, at most 2147483647 (the largest frame
// number and the largest time the modes keep).
enum class DECIMAL { OK, NOT_A_NUMBER, TOO_LARGE };
// Every character is checked before any is summed, so "99999999999x" is NOT_A_NUMBER rather than
// TOO_LARGE; *value is written only on OK.
DECIMAL read_decimal(const char* text, uint32_t* value) {
    if (*text == '\0') return DECIMAL::NOT_A_NUMBER;
    uint64_t sum = 0;
    for (const char* c = text; *c != '\0'; c++)
        if (!is_digit(*c)) return DECIMAL::NOT_A_NUMBER;
    for (; *text != '\0'; text++) {
        sum = sum * 10 + static_cast<uint64_t>(*text - '0');
        // Checked after each digit in 64 bits, so the sum never exceeds INT32_MAX*10+9 and cannot
        // wrap; "2147483648" gives TOO_LARGE.
        if (sum > INT32_MAX) return DECIMAL::TOO_LARGE;
    }
    *value = static_cast<uint32_t>(sum);
    return DECIMAL::OK;
}

// A channel mask: hexadecimal digits only, whose value fits 32 bits (leading zeros may make the
// word longer than 8 digits).
bool is_channel_mask(const char* text) {
    if (*text == '\0') return false;
    while (*text == '0' && text[1] != '\0') text++;
    size_t digits = 0;
    for (; *text != '\0'; text++, digits++)
        if (!is_hex_digit(*text)) return false;
    // Nine significant digits, as in "123456789", would not fit 32 bits and are refused.
    return digits <= 8;
}

// Ends the scan with the given action and the offending word.
CMDLINE_t& refuse(CMDLINE_t& cmd, CMDLINE_ACTION action, char* word) {
    // Returning the command lets callers write "return refuse(...)" and end the scan in one step.
    cmd.action = action;
    cmd.word = word;
    return cmd;
}

CMDLINE_ACTION mode_of(const char* word) {
    if (is_word(word, "0", "CAPTURE")) return CMDLINE_ACTION::CAPTURE;
    if (is_word(word, "1", "REPLAY")) return CMDLINE_ACTION::REPLAY;
    if (is_word(word, "2", "DEMO")) return CMDLINE_ACTION::DEMO;
    if (is_word(word, "3", "STUDIO")) return CMDLINE_ACTION::STUDIO;
    // Any word that names no mode falls back to help, which cmdline_Scan returns at once.
    return CMDLINE_ACTION::HELP;
}

void wait_page() {
    // Blocks until a key; showhelp opens the keyboard before its first page.
    showmsg("[press any key to continue...]\n");
    keyboard_waitkey();
    showmsg("\n");
}

}  // namespace

// Does no checking of its own: callers pass only words that is_channel_mask accepted, so every
// character is a hex digit.
int32_t htol(const char* text) {
    uint32_t value = 0;
    for (; *text != '\0'; text++) {
        char c = *text;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        uint32_t digit = c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - 'a' + 10);
        // Eight digits at most keep this within 32 bits; "0000ffff" gives 65535.
        value = value * 16 + digit;
    }
    // A mask with its top bit set comes out negative here; the caller casts it back to uint32_t.
    return static_cast<int32_t>(value);
}

namespace {
// Stores the table row of a name option's value; a name that is in no row ends the scan with the
// given action and the offending word.
bool look_up_name(int (*lookup)(const char*, int*), char* value, int32_t* row, CMDLINE_ACTION unknown,
                  CMDLINE_t* cmd) {
    int found = 0;
    // The lookup reports success with 0 and stores the row it found.
    if (lookup(value, &found) == 0) {
        *row = found;
        return true;
    }
    // The action and word are set here, so the caller only has to return the command.
    cmd->action = unknown;
    cmd->word = value;
    return false;
}
}  // namespace

CMDLINE_t cmdline_Scan(int argc, char** argv) {
    CMDLINE_t cmd{};
    cmd.action = CMDLINE_ACTION::HELP;
    // The defaults come first, so an option that is passed over leaves its default in place.
    cmd.play = {DEFAULT_BOARD_ROW, 0, 0, DEFAULT_FILE, DEFAULT_CHANNELS};
    cmd.options = {false, false, true, DEFAULT_TIME, DEFAULT_SPEED};
    cmd.word = nullptr;
    cmd.listen = STUDIO_DEFAULT_LISTEN;

    // Positional words run from argv[1] up to the first word that begins with '-'; any later word
    // without '-' is read only as an option's value.
    int first = 1;  // the first argument that is not positional
    while (first < argc && argv[first][0] != '-') first++;
    int positional = first - 1;
    // No arguments at all: the default action, help, is returned.
    if (positional == 0) return cmd;

    cmd.action = mode_of(argv[1]);
    switch (cmd.action) {
    case CMDLINE_ACTION::HELP:
        return cmd;
    case CMDLINE_ACTION::CAPTURE:
        if (positional >= 2) cmd.play.fileName = argv[2];
        if (positional >= 3) {
            // The start frame is the optional third word; "12x" and "2147483648" both end the scan
            // as BAD_FRAME.
            uint32_t frame = 0;
            if (read_decimal(argv[3], &frame) != DECIMAL::OK) return refuse(cmd, CMDLINE_ACTION::BAD_FRAME, argv[3]);
            cmd.play.startFrame = static_cast<int32_t>(frame);
        }
        break;
    case CMDLINE_ACTION::REPLAY:
        if (positional >= 2) cmd.play.fileName = argv[2];
        break;
    case CMDLINE_ACTION::DEMO:
    case CMDLINE_ACTION::STUDIO:
        // Demo and studio need a directory as their second word; it is kept both as the file name
        // and as cmd.word.
        if (positional < 2) {
            cmd.action = CMDLINE_ACTION::MISSING_DIRECTORY;
            return cmd;
        }
        cmd.play.fileName = argv[2];
        cmd.word = argv[2];
        cmd.options.replaytime = DEMO_IDLE_TIME;
        break;
    default:
        break;
    }

    // Every option argument is examined in turn; a value is examined again on the next step and,
    // since it does not begin with '-', passed over.
    for (int i = first; i < argc; i++) {
        char* arg = argv[i];
        // An unknown option is recorded but does not end the scan; a value after it is passed over
        // on the next step.
        if (arg[0] == '-' && !is_option(arg)) cmd.unknown.push_back(arg);
        if (is_word(arg, "-OW", "--overwrite")) {
            cmd.options.overwrite = true;
            continue;
        }
        if (is_word(arg, "-RT", "--realtime")) {
            cmd.options.realtime = true;
            continue;
        }
        if (is_word(arg, "-NM", "--nomessage")) {
            cmd.options.showmessage = false;
            continue;
        }
        // An option that needs a value is ignored when it is last or followed by another '-' word:
        // "-t -CH ff" keeps the default time and still reads the mask.
        if (i == argc - 1 || arg[0] != '-' || argv[i + 1][0] == '-') continue;
        char* value = argv[i + 1];
        if (is_word(arg, "-CH", "--channels")) {
            if (!is_channel_mask(value)) return refuse(cmd, CMDLINE_ACTION::BAD_CHANNELS, value);
            cmd.play.channels = static_cast<uint32_t>(htol(value));
        } else if (is_word(arg, "-t", "--time")) {
            // read_decimal writes the time only when it succeeds, so a refused word leaves
            // replaytime unchanged.
            const DECIMAL time = read_decimal(value, &cmd.options.replaytime);
            if (time == DECIMAL::NOT_A_NUMBER) return refuse(cmd, CMDLINE_ACTION::NOT_A_TIME, value);
            if (time == DECIMAL::TOO_LARGE) return refuse(cmd, CMDLINE_ACTION::BAD_TIME, value);
        } else if (is_word(arg, "-SP", "--speed")) {
            uint32_t percent = 0;
            // A word that is no number, or one outside 10..400 such as "5", is refused with the
            // same action.
            if (read_decimal(value, &percent) != DECIMAL::OK || percent < MIN_SPEED || percent > MAX_SPEED)
                return refuse(cmd, CMDLINE_ACTION::BAD_SPEED, value);
            cmd.options.speed = static_cast<int32_t>(percent);
        } else if (is_word(arg, "-SV", "--servo")) {
            if (!look_up_name(tool_GetMode, value, &cmd.play.servoMode, CMDLINE_ACTION::UNKNOWN_SERVO, &cmd))
                return cmd;
        } else if (cmd.action == CMDLINE_ACTION::STUDIO && strcasecmp(arg, "--listen") == 0) {
            std::string address;
            uint16_t port = 0;
            // The address and port are parsed only to check the word; the word itself is stored.
            if (!studio_net_parse_listen(value, &address, &port)) return refuse(cmd, CMDLINE_ACTION::BAD_LISTEN, value);
            cmd.listen = value;
        } else if (is_word(arg, "-ZK", "--Zentrak")) {
            if (!look_up_name(tool_GetItemZKVer, value, &cmd.play.boardVer, CMDLINE_ACTION::UNKNOWN_ZENTRAK, &cmd))
                return cmd;
        }
    }
    // An unknown option may be the file's name (one that begins with '-'): with -OW the default
    // file would be overwritten in its place.
    if (cmd.action == CMDLINE_ACTION::CAPTURE && cmd.options.overwrite && positional < 2 && !cmd.unknown.empty())
        return refuse(cmd, CMDLINE_ACTION::UNNAMED_OVERWRITE, cmd.unknown.front());
    // Options given more than once keep their last value, since each one overwrites the field.
    return cmd;
}

void showhelp() {
    // The keyboard is opened for wait_page's key reads and closed after the last of the three
    // pages.
    keyboard_init(1);

    showmsg("Parameters\n");
    showmsg("===========\n");
    showmsg("-CH xxxxxxxx or --channels xxxxxxxx:\n");
    showmsg("    Specify the PWM channels to use\n");
    showmsg("    \n");
    showmsg("-t xxxx or --time xxxx:\n");
    showmsg("    Specify the time for realtime frame capture,\n");
    showmsg("    frame replay, and demo play\n");
    showmsg("    \n");
    showmsg("-SV [DEFAULT, DEFAULT_NOFB, ...] or --servo [DEFAULT, DEFAULT_NOFB, ...]:\n");
    showmsg("    Specify servo motors\n");
    showmsg("    \n");
    showmsg("-SP xxx or --speed xxx:\n");
    showmsg("    Play every move and pause of frame replay and demo play\n");
    showmsg("    at xxx percent of its speed (10 to 400, default 100)\n");
    showmsg("    \n");
    // Each page ends by waiting for a key before the next one is printed.
    wait_page();

    showmsg("Parameters (cont.)\n");
    showmsg("===========\n");
    showmsg("-ZK [ZK_M1, ZK_M2, ....] or --Zentrak [ZK_M1, ZK_M2, ....]:\n");
    showmsg("    Specify the version of the Zentrak board\n");
    showmsg("    \n");
    showmsg("-OW or --overwrite:\n");
    showmsg("    Always overwrite the file of storing captured frames\n");
    showmsg("    \n");
    showmsg("-NM or --nomessage:\n");
    showmsg("    Not display messages when capturing or replaying frames,\n");
    showmsg("    being useful to speed up in Realtime modes\n");
    showmsg("\n");
    wait_page();

    showmsg("Usage examples\n");
    showmsg("===============\n");
    showmsg("Kelvra.exe CAPTURES(or 0) 0000.frm -CH 0000ffff:\n");
    showmsg("    Capture multiple frames of servo positions on channels 0~15.\n");
    showmsg("    The frames are saved to 0000.frm.\n");
    showmsg("    \n");
    showmsg("Kelvra.exe REPLAYS(or 1) 0000.frm -CH 0000ffff -t 500:\n");
    showmsg("    Replay the multiple frames of servo positions in 0000.frm.\n");
    showmsg("    Each frame is replayed on channels 0~15 by 500ms.\n");
    showmsg("    \n");
    showmsg("Kelvra.exe DEMO(or 2) demo_directory -t 10000:\n");
    showmsg("    Load the Demo in demo_directory and\n");
    showmsg("    set the action idle time to 10000ms (which means that\n");
    showmsg("    the servo power will be turned off if the robot\n");
    showmsg("    idles over 10s after finishing an action).\n");
    showmsg("\n");
    wait_page();

    keyboard_close();
}
