// The library's last error and the stream its diagnostics go to.
#include "lib/common.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {
int ERR_Type = 0;
char ERR_MsgBuf[ERR_MSGBUF_SIZE] = "";
FILE* ERR_outputDevice = stderr;

void write_diagnostic(const char* format, va_list args) {
    if (ERR_outputDevice == nullptr) return;
    vfprintf(ERR_outputDevice, format, args);
    fflush(ERR_outputDevice);
}
}  // namespace

void err_SetMsg(int code, const char* format, ...) {
    char scratch[ERR_MSGBUF_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(scratch, sizeof scratch, format, args);  // longer texts are cut to 511 characters
    va_end(args);
    memcpy(ERR_MsgBuf, scratch, sizeof ERR_MsgBuf);
    ERR_Type = code;
}

int zkio_GetErrCode() { return ERR_Type; }

const char* zkio_GetErrMsg() { return ERR_MsgBuf; }

void errmsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_diagnostic(format, args);
    va_end(args);
}

void errmsg_exit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_diagnostic(format, args);
    va_end(args);
    exit(2);
}

void log_Close(FILE** device, FILE* standard) {
    if (*device != nullptr && *device != standard) fclose(*device);
    *device = standard;
}

bool log_Switch(FILE** device, FILE* standard, const char* path) {
    log_Close(device, standard);
    if (path == nullptr) {
        *device = nullptr;
        return true;
    }
    FILE* file = fopen(path, "w");
    if (file == nullptr) return false;
    *device = file;
    return true;
}

void err_CloseLogFile() { log_Close(&ERR_outputDevice, stderr); }

bool err_SetLogFile(const char* path) { return log_Switch(&ERR_outputDevice, stderr, path); }

FILE* err_OutputDevice() { return ERR_outputDevice; }
