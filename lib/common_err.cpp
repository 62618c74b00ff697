// The library's last error and the stream its diagnostics go to.
#include "lib/common.h"
#include "lib/log_switch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
int ERR_Type = 0;
char ERR_MsgBuf[ERR_MSGBUF_SIZE] = "";
FILE* ERR_outputDevice = stderr;

// The log file's budget: what has been written to it, and whether the rest is dropped.
size_t ERR_logBytes = 0;
bool ERR_logFull = false;
char ERR_openFailure[ERR_MSGBUF_SIZE] = "";

// A diagnostic errmsg_channel holds back: its kind (format and channel), how many more came in
// the move, and the text of the last.
constexpr size_t DIAGNOSTIC_MAX = 1024;
struct Repeat {
    const char* format;
    int32_t channel;
    uint32_t more;
    char last[DIAGNOSTIC_MAX];
};
std::vector<Repeat> ERR_repeats;

bool is_log_file() { return ERR_outputDevice != nullptr && ERR_outputDevice != stderr; }

// One write of the whole text, so that lines of runs appending to the same file never mix.
void write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void write_text(const char* text) {
    if (ERR_outputDevice == nullptr) return;
    if (!is_log_file()) {
        fputs(text, ERR_outputDevice);
        fflush(ERR_outputDevice);
        return;
    }
    if (ERR_logFull) return;
    const size_t length = strlen(text);
    if (ERR_logBytes + length > ERR_LOG_CAP) {
        ERR_logFull = true;
        char last[160];
        snprintf(last, sizeof last,
                 "WARNING: this run's messages have reached %zu bytes of the log; the rest are dropped\n",
                 ERR_LOG_CAP);
        write_all(fileno(ERR_outputDevice), last, strlen(last));
        return;
    }
    ERR_logBytes += length;
    write_all(fileno(ERR_outputDevice), text, length);
}

void write_diagnostic(const char* format, va_list args) {
    if (ERR_outputDevice == nullptr) return;
    char text[DIAGNOSTIC_MAX];
    vsnprintf(text, sizeof text, format, args);  // the library's lines are far shorter
    write_text(text);
}

const char* kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "it is a symbolic link";
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISFIFO(mode)) return "it is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    if (S_ISSOCK(mode)) return "it is a socket";
    return "it is no regular file";
}

FILE* refuse_open(const char* reason, int fd) {
    snprintf(ERR_openFailure, sizeof ERR_openFailure, "%s", reason);
    if (fd >= 0) close(fd);
    return nullptr;
}

// A log file: a regular file of one name, or a new name. What stands there otherwise is refused
// before it is opened; the open follows no symbolic link and does not wait for a FIFO's reader
// (in case one took the name in between), and what was opened is checked again: a file with
// other names (a hard link) may be one that the log must not write into.
FILE* open_log(const char* path, bool append) {
    struct stat status {};
    if (lstat(path, &status) == 0 && !S_ISREG(status.st_mode)) return refuse_open(kind_of(status.st_mode), -1);
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0);
    const int fd = open(path, flags, 0666);
    if (fd < 0) return refuse_open(errno == ELOOP ? kind_of(S_IFLNK) : strerror(errno), -1);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return refuse_open(kind_of(status.st_mode), fd);
    if (status.st_nlink > 1) return refuse_open("it is a hard link: the file has other names", fd);
    if (fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0 || (!append && ftruncate(fd, 0) != 0))
        return refuse_open(strerror(errno), fd);
    FILE* file = fdopen(fd, append ? "a" : "w");
    if (file == nullptr) return refuse_open(strerror(errno), fd);
    ERR_openFailure[0] = '\0';
    return file;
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

void errmsg_channel(int32_t channel, const char* format, ...) {
    Repeat* seen = nullptr;
    for (Repeat& r : ERR_repeats)
        if (r.format == format && r.channel == channel) seen = &r;
    va_list args;
    va_start(args, format);
    if (seen == nullptr) {
        ERR_repeats.push_back(Repeat{format, channel, 0, ""});
        write_diagnostic(format, args);
    } else {
        seen->more++;
        vsnprintf(seen->last, sizeof seen->last, format, args);
    }
    va_end(args);
}

void err_EndMove() {
    for (const Repeat& r : ERR_repeats) {
        if (r.more == 0) continue;
        const size_t length = strlen(r.last);
        char line[DIAGNOSTIC_MAX + 64];
        snprintf(line, sizeof line, "REPEATED %" PRIu32 " more times in this move, the last: %s%s", r.more, r.last,
                 length > 0 && r.last[length - 1] == '\n' ? "" : "\n");
        write_text(line);
    }
    ERR_repeats.clear();
}

void errmsg_exit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_diagnostic(format, args);
    va_end(args);
    exit(2);
}

void kelvra::detail::log_Close(FILE** device, FILE* standard) {
    if (*device != nullptr && *device != standard) fclose(*device);
    *device = standard;
}

bool kelvra::detail::log_Switch(FILE** device, FILE* standard, const char* path, bool append) {
    log_Close(device, standard);
    if (path == nullptr) {
        *device = nullptr;
        return true;
    }
    FILE* file = open_log(path, append);
    if (file == nullptr) return false;
    *device = file;
    return true;
}

const char* err_LogFileFailure() { return ERR_openFailure; }

void err_CloseLogFile() {
    err_EndMove();
    kelvra::detail::log_Close(&ERR_outputDevice, stderr);
}

bool err_SetLogFile(const char* path) {
    err_EndMove();
    ERR_logBytes = 0;
    ERR_logFull = false;
    return kelvra::detail::log_Switch(&ERR_outputDevice, stderr, path, true);
}

FILE* err_OutputDevice() { return ERR_outputDevice; }
