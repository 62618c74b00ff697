// The tool's entry: read the command line, claim the board, open the error log, start the
// keyboard, run one mode, and shut everything down again. The exit status is always 0, unless the
// board is refused (the claim then ends the process itself); a refused command line says why on
// the console and on standard error.
#include "tool/kelvra.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "lib/common.h"
#include "lib/rcservo.h"
#include "platform/console_term.h"
#include "platform/platform.h"
#include "tool/modes.h"
#include "console/userio.h"

bool overwrite = false;
bool realtime = false;
bool showmessage = true;
uint32_t replaytime = 1000;

namespace {

// What a refused command line's error line says after "Error : " (the offending word follows it,
// but for a missing directory), or null where the command line runs or shows the help.
const char* refusal(CMDLINE_ACTION action) {
    switch (action) {
    case CMDLINE_ACTION::MISSING_DIRECTORY: return "Missing script directory !";
    case CMDLINE_ACTION::UNKNOWN_SERVO: return "unknown servo : ";
    case CMDLINE_ACTION::UNKNOWN_ZENTRAK: return "unknown zentrak : ";
    case CMDLINE_ACTION::BAD_TIME: return "time out of range (0 to 2147483647 ms) : ";
    case CMDLINE_ACTION::NOT_A_TIME: return "time is no decimal number of milliseconds : ";
    case CMDLINE_ACTION::BAD_CHANNELS: return "channel mask is no hexadecimal number up to ffffffff : ";
    case CMDLINE_ACTION::BAD_FRAME: return "bad start frame number (0 to 2147483647) : ";
    case CMDLINE_ACTION::BAD_LISTEN: return "listen address must be ADDR:PORT : ";
    case CMDLINE_ACTION::BAD_SPEED: return "speed out of range (10 to 400 %) : ";
    case CMDLINE_ACTION::UNNAMED_OVERWRITE:
        return "-OW without a file name would overwrite 000.frm, and this unknown option may be the name "
               "(write one that begins with '-' as ./NAME) : ";
    case CMDLINE_ACTION::HELP:
    case CMDLINE_ACTION::CAPTURE:
    case CMDLINE_ACTION::REPLAY:
    case CMDLINE_ACTION::DEMO:
    case CMDLINE_ACTION::STUDIO: break;
    }
    return nullptr;
}

// The log's first line for a run, so that the runs appending to one log can be told apart: when,
// which process, and its command line (control characters, newlines too, made visible).
void log_run_header(int argc, char** argv) {
    char when[64] = "";
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
    std::string line = std::string("==== ") + when + " process " + std::to_string(getpid()) + ":";
    for (int i = 0; i < argc; i++) {
        char word[4 * SHOWMSG_MAX + 1];
        name_visible(argv[i], word, sizeof word);
        line += std::string(" ") + word;
    }
    constexpr size_t LONGEST = 900;  // a diagnostic line holds no more; the newline must stay
    if (line.size() > LONGEST) line.replace(LONGEST, std::string::npos, "...");
    errmsg("%s\n", line.c_str());
}

// Opens the log; what stands in its place and cannot be one is said, and the run goes on without.
void open_log(int argc, char** argv) {
    if (err_SetLogFile("zentrak.log")) {
        log_run_header(argc, argv);
        return;
    }
    showerror("WARNING: can't open zentrak.log for logging error messages!\n");
    showreason("WARNING: zentrak.log: %s; the run goes on without the log\n", err_LogFileFailure());
}

}  // namespace

int kelvra_main(int argc, char** argv) {
    term_fill_std_fds();
    CMDLINE_t cmd = cmdline_Scan(argc, argv);
    if (cmd.action == CMDLINE_ACTION::HELP) {
        showhelp();
        return 0;
    }
    if (cmd.action != CMDLINE_ACTION::UNNAMED_OVERWRITE)
        for (const char* word : cmd.unknown) showreason("WARNING: unknown option %s is passed over\n", word);
    if (const char* why = refusal(cmd.action)) {
        showerror("Error : %s%s\n", why, cmd.action == CMDLINE_ACTION::MISSING_DIRECTORY ? "" : cmd.word);
        return 0;
    }

    overwrite = cmd.options.overwrite;
    realtime = cmd.options.realtime;
    showmessage = cmd.options.showmessage;
    replaytime = cmd.options.replaytime;
    _PLAY play = cmd.play;
    rcservo_SetPlaySpeed(cmd.options.speed);

    plat_claim_board();

    open_log(argc, argv);
    keyboard_init(1);

    if (cmd.action == CMDLINE_ACTION::CAPTURE)
        mode_captureframes(&play);
    else if (cmd.action == CMDLINE_ACTION::REPLAY)
        mode_replayframes(&play);
    else if (cmd.action == CMDLINE_ACTION::DEMO)
        mode_playdemo(cmd.word, replaytime);
    else
        mode_studio(cmd.word, replaytime, cmd.listen);

    err_CloseLogFile();
    keyboard_close();
    return 0;
}
