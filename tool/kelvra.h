// The command-line tool's entry: the command line, the options record and the mode dispatch.
#pragma once

#include <cstdint>
#include <vector>

#include "tool/options.h"

// Runs the tool with its command line (the virtual board's own options already removed) and
// returns the process exit status, which is always 0.
int kelvra_main(int argc, char** argv);

// ---- Reading the command line -------------------------------------------------------------

// What a command line asks for.
enum class CMDLINE_ACTION : int32_t {
    HELP,               // no or unknown mode word: the help pages
    MISSING_DIRECTORY,  // DEMO without its directory
    UNKNOWN_SERVO,      // -SV names no servo type
    UNKNOWN_ZENTRAK,    // -ZK names no board version
    BAD_TIME,           // -t gives more milliseconds than a mode can keep
    NOT_A_TIME,         // -t gives no decimal number
    BAD_CHANNELS,       // -CH gives no hexadecimal mask of 32 bits
    BAD_FRAME,          // CAPTURE's first frame number is no decimal number up to 2147483647
    BAD_SPEED,          // -SP gives no percentage in 10..400
    BAD_LISTEN,         // --listen gives no ADDR:PORT
    UNNAMED_OVERWRITE,  // CAPTURE with -OW, no file named, and an unknown option (maybe the file)
    CAPTURE,
    REPLAY,
    DEMO,
    STUDIO,
};

// Where the studio listens unless --listen says otherwise: this machine only.
inline constexpr char STUDIO_DEFAULT_LISTEN[] = "127.0.0.1:8765";

struct CMDLINE_OPTIONS {
    bool overwrite;
    bool realtime;
    bool showmessage;
    uint32_t replaytime;
    int32_t speed;        // -SP: playback speed in percent
};

struct CMDLINE_t {
    CMDLINE_ACTION action;
    _PLAY play;               // meaningful for CAPTURE, REPLAY and DEMO
    CMDLINE_OPTIONS options;  // the values of the option globals for the run
    char* word;               // DEMO, STUDIO: the directory; the refusals: the word refused
    const char* listen;       // STUDIO: ADDR:PORT to listen on
    std::vector<char*> unknown;  // the words that begin with '-' but are no option, passed over
};

// Reads a command line (argv[0] is the program) without side effects and returns its decision.
CMDLINE_t cmdline_Scan(int argc, char** argv);

// Value of a hexadecimal word, wrapping at 32 bits; A to F count as a to f. The command line
// refuses a mask that is not made of hexadecimal digits or does not fit 32 bits before it gets here.
int32_t htol(const char* text);

// The three help pages, each followed by a wait for a key.
void showhelp();
