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

void err_SetMsg(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
int zkio_GetErrCode();
const char* zkio_GetErrMsg();
void errmsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void errmsg_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool err_SetLogFile(const char* path);
void err_CloseLogFile();
// The current diagnostic stream: stderr, the log file, or null when diagnostics are off.
FILE* err_OutputDevice();

// ---- Clock, delays and memory -------------------------------------------------------------

uint32_t timer_nowtime();
void delay_ms(uint32_t ms);
void delay_us(uint32_t us);
uint32_t getclocks();
void* mem_alloc(size_t size);
void* mem_realloc(void* pointer, size_t size);

// ---- Board version ------------------------------------------------------------------------

bool zkio_SetZKVer(int ver);
int zkio_GetZKVer();
bool zkio_CheckZKVer();
