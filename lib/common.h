// Board runtime services: the library's error state and diagnostic stream, the millisecond
// clock, busy-wait delays and allocation, and the declared board version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Error state and error log ------------------------------------------------------------

enum : int {
    ERR_IO_NOSECTION = 101,
    ERR_IO_UNKNOWNCPU = 102,
    ERR_PWM_ALREADYOPEN = 300,
    ERR_PWM_NOCHANNEL = 310,
    ERR_PWM_BADPULSE = 311,
    ERR_PWM_CLOCKMODE = 312,
    ERR_RCSERVO_ALREADYOPEN = 400,
    ERR_RCSERVO_PWMCONFLICT = 401,
    ERR_RCSERVO_BADPWM = 430,
    ERR_RCSERVO_BADTYPE = 461,
    ERR_RCSERVO_BADCHANNEL = 462,
    ERR_RCSERVO_BADPARAMS = 463,
    ERR_ZK_MISMATCH = 800,
    ERR_ZK_UNKNOWN = 801,
};

inline constexpr size_t ERR_MSGBUF_SIZE = 512;

// The error state: the code and message of the last failure, overwritten by the next one and
// never cleared by a success, so read it only after a call reported failure. Codes: 1xx I/O
// layer, 3xx PWM driver, 4xx servo library, 8xx board version (the values above).
// err_SetMsg records a code and a printf-formatted message, cut to ERR_MSGBUF_SIZE - 1 characters.
void err_SetMsg(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
int zkio_GetErrCode();
const char* zkio_GetErrMsg();
// Writes a diagnostic line (printf format, flushed) to the diagnostic stream, if there is one.
// The error state is not touched.
void errmsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As errmsg, for a diagnostic about one channel that the play engine may give at every update: of
// the same format for the same channel only the first of a move is written; the rest are counted,
// and err_EndMove writes one line with their count and the last of them.
void errmsg_channel(int32_t channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The end of a move of the play engine (or the start of the next): the counts of the diagnostics
// errmsg_channel held back.
void err_EndMove();
// As errmsg, then ends the program with exit status 2.
[[noreturn]] void errmsg_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sends diagnostics to the file at path, appended to: it may hold the messages of earlier runs, or
// of a run still going. The name must be a regular file of one name or a new one: a symbolic
// link, a directory, a FIFO, a device or a hard link there is refused without being followed,
// waited for or written.
// Diagnostics written to one file are capped at ERR_LOG_CAP bytes, after which one line says that
// the rest is dropped. A null path turns diagnostics off. A file that cannot be opened gives false
// (err_LogFileFailure says why) and diagnostics go to stderr.
inline constexpr size_t ERR_LOG_CAP = size_t{1} << 20;
bool err_SetLogFile(const char* path);
// Why the last log file asked for (by err_SetLogFile, or the console's) could not be opened
// ("it is a FIFO", ...).
const char* err_LogFileFailure();
// Closes the log file, if any; diagnostics go to stderr again.
void err_CloseLogFile();
// The current diagnostic stream: stderr, the log file, or null when diagnostics are off.
FILE* err_OutputDevice();

// ---- Clock, delays and memory -------------------------------------------------------------

// Milliseconds since the first call, from the platform tick counter; wraps after about 49.7 days.
uint32_t timer_nowtime();
// The tick count (uclock) at which timer_nowtime() first reads ms.
uint64_t timer_tick_of(uint32_t ms);
// Busy waits: at least ms milliseconds of timer_nowtime(); at least us microseconds of the
// time-stamp counter at the CPU clock found by io_Init (1000 MHz assumed when it is 0).
void delay_ms(uint32_t ms);
void delay_us(uint32_t us);
// The low 32 bits of the CPU's time-stamp counter (cycles).
uint32_t getclocks();
// malloc and realloc that never return null: on exhaustion they write a diagnostic and end the
// program (status 2). A size of 0 allocates 1 byte.
void* mem_alloc(size_t size);
void* mem_realloc(void* pointer, size_t size);

// ---- Board version ------------------------------------------------------------------------

// The board version the program runs on (100 at start); it fixes the PWM channel count and the
// CPU id the chip must have. Versions 97..100 need CPU id 21; 50, 101 and 110 need 23.
// zkio_SetZKVer refuses any other value with error 801 and keeps the previous one.
bool zkio_SetZKVer(int ver);
int zkio_GetZKVer();
// Compares the chip's CPU id with the declared version: false with error 800 when they differ
// (801 for an unknown version).
bool zkio_CheckZKVer();
