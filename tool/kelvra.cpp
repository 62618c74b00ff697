// The tool's entry: read the command line, claim the board, open the error log, start the
// keyboard, run one mode, and shut everything down again. The exit status is always 0, unless the
// board is refused (the claim then ends the process itself); a refused command line says why on
// the console and on standard error.
#include "tool/kelvra.h"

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

int kelvra_main(int argc, char** argv) {
    term_fill_std_fds();
    CMDLINE_t cmd = cmdline_Scan(argc, argv);
    switch (cmd.action) {
    case CMDLINE_ACTION::HELP:
        showhelp();
        return 0;
    case CMDLINE_ACTION::MISSING_DIRECTORY:
        showerror("Error : Missing script directory !\n");
        return 0;
    case CMDLINE_ACTION::UNKNOWN_SERVO:
        showerror("Error : unknown servo : %s\n", cmd.word);
        return 0;
    case CMDLINE_ACTION::UNKNOWN_ZENTRAK:
        showerror("Error : unknown zentrak : %s\n", cmd.word);
        return 0;
    case CMDLINE_ACTION::BAD_TIME:
        showerror("Error : time out of range (0 to 2147483647 ms) : %s\n", cmd.word);
        return 0;
    case CMDLINE_ACTION::NOT_A_TIME:
        showerror("Error : time is no decimal number of milliseconds : %s\n", cmd.word);
        return 0;
    case CMDLINE_ACTION::BAD_CHANNELS:
        showerror("Error : channel mask is no hexadecimal number up to ffffffff : %s\n", cmd.word);
        return 0;
    case CMDLINE_ACTION::BAD_FRAME:
        showerror("Error : bad start frame number (0 to 2147483647) : %s\n", cmd.word);
        return 0;
    case CMDLINE_ACTION::BAD_LISTEN:
        showerror("Error : listen address must be ADDR:PORT : %s\n", cmd.word);
        return 0;
    case CMDLINE_ACTION::BAD_SPEED:
        showerror("Error : speed out of range (10 to 400 %%) : %s\n", cmd.word);
        return 0;
    case CMDLINE_ACTION::CAPTURE:
    case CMDLINE_ACTION::REPLAY:
    case CMDLINE_ACTION::DEMO:
    case CMDLINE_ACTION::STUDIO:
        break;
    }

    overwrite = cmd.options.overwrite;
    realtime = cmd.options.realtime;
    showmessage = cmd.options.showmessage;
    replaytime = cmd.options.replaytime;
    _PLAY play = cmd.play;
    rcservo_SetPlaySpeed(cmd.options.speed);

    plat_claim_board();

    if (!err_SetLogFile("zentrak.log"))
        showmsg("WARNING: can't open zentrak.log for logging error messages!\n");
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
