// File access and the INI-style line reader of the motion files, with their number parsers.
#include "motion/fileio.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "motion/errcode.h"

namespace {

constexpr int CH_CR = 13;
constexpr int CH_LF = 10;

bool is_space(char c) { return c == ' ' || c == '\t'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Where the reader found the characters it looks for, noted while reading a line.
struct LineMarks {
    size_t length;     // of the text, which ends at the first NUL stored
    size_t semicolon;  // first ';' in the text, or length
    size_t equals;     // first '=' in the text, or length
};

// Reads one line as fileio_ReadLine does and marks its text (the rest of a line behind a NUL is
// never looked at). `next` gives the characters one by one, EOF at the end; the line end read
// is left in *ended (EOF at the end of the characters).
template <class Next>
LineMarks read_line(Next next, char* buffer, int32_t len, int* ended) {
    constexpr int32_t NONE = -1;
    int32_t stored = 0;
    int32_t nul = NONE;
    int32_t semicolon = NONE;
    int32_t equals = NONE;
    int c = 0;
    while (stored < len) {
        c = next();
        if (c <= '=') {  // every character the reader looks for sorts at or below '='
            if (c == EOF || c == CH_CR || c == CH_LF) break;
            if (c == ';' && semicolon == NONE) semicolon = stored;
            if (c == '=' && equals == NONE) equals = stored;
            if (c == 0 && nul == NONE) nul = stored;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    if (stored == len) {
        do c = next();
        while (c != EOF && c != CH_CR && c != CH_LF);
    }
    *ended = c;
    auto length = static_cast<size_t>(nul == NONE ? stored : nul);
    auto mark = [length](int32_t at) {
        return at == NONE || static_cast<size_t>(at) > length ? length : static_cast<size_t>(at);
    };
    return {length, mark(semicolon), mark(equals)};
}

LineMarks read_line(FILE* file, char* buffer, int32_t len) {
    // The reader is the only user of the stream, so the unlocked character read is safe.
    int ended = 0;
    return read_line([file] { return getc_unlocked(file); }, buffer, len, &ended);
}

// Trims spaces and tabs off both ends of [begin, end).
void trim(const char*& begin, const char*& end) {
    while (end > begin && is_space(end[-1])) end--;
    while (begin < end && is_space(*begin)) begin++;
}

void copy_field(char* to, const char* begin, const char* end) {
    size_t n = static_cast<size_t>(end - begin);
    if (n > INI_TEXT_CHARS) n = INI_TEXT_CHARS;
    memcpy(to, begin, n);
    to[n] = '\0';
}

// Digits up to the end of the text, with spaces and tabs allowed around them when spaces is
// set: the value, saturating at 2147483647.
bool parse_digits(const char* s, int32_t* v, bool spaces) {
    if (spaces)
        while (is_space(*s)) s++;
    if (*s < '0' || *s > '9') return false;
    int64_t value = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        value = value * 10 + (*s - '0');
        if (value > INT32_MAX) value = INT32_MAX + int64_t{1};
    }
    if (spaces)
        while (is_space(*s)) s++;
    if (*s != '\0') return false;
    *v = value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    return true;
}

}  // namespace

FILE* fileio_FileOpen(const char* name, const char* mode) {
    if (name == nullptr) return nullptr;
    return fopen(name, mode);
}

int fileio_FileClose(FILE* file) { return fclose(file); }

int fileio_Exist(const char* name) {
    FILE* file = fileio_FileOpen(name, "r");
    if (file == nullptr) return 0;
    fileio_FileClose(file);
    return 1;
}

long fileio_GetPos(FILE* file) { return ftell(file); }
int fileio_Seek(FILE* file, long offset, int whence) { return fseek(file, offset, whence); }

long fileio_GetSize(FILE* file) {
    long position = ftell(file);
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, position, SEEK_SET);
    return size;
}

int fileio_IsFileEnd(FILE* file) { return feof(file); }
int fileio_GetChar(FILE* file) { return fgetc(file); }
size_t fileio_Read(void* buffer, size_t size, size_t count, FILE* file) {
    return fread(buffer, size, count, file);
}

char* fileio_ReadLine(FILE* file, char* buffer, int32_t len) {
    read_line(file, buffer, len);
    return buffer;
}

namespace {
// The last failed ini_FileOpen: its name and errno, or 0 for a name that is no regular file.
struct OpenFailure {
    bool failed = false;
    char name[1025] = "";
    int error = 0;
};
OpenFailure INI_openFailure;

}  // namespace

void ini_NoteOpenFailure(const char* name, int error) {
    INI_openFailure.failed = true;
    snprintf(INI_openFailure.name, sizeof INI_openFailure.name, "%s", name);
    INI_openFailure.error = error;
}

bool ini_OpenFailure(const char** name, const char** reason) {
    if (!INI_openFailure.failed) return false;
    *name = INI_openFailure.name;
    *reason = INI_openFailure.error != 0 ? strerror(INI_openFailure.error) : "it is no regular file";
    return true;
}

FILE* ini_FileOpen(const char* name) {
    if (name == nullptr) return nullptr;  // GetPath has noted why
    INI_openFailure.failed = false;
    // Only a regular file has an end: a device, a FIFO or a directory would never end the load
    // (or block it at the open), so they are refused like a missing file. The open does not
    // wait for a FIFO's writer, and the check is made on what was opened.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ini_NoteOpenFailure(name, errno);
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ini_NoteOpenFailure(name, S_ISREG(status.st_mode) ? errno : 0);
        close(fd);
        return nullptr;
    }
    // A UTF-8 byte-order mark, as some editors write, is no part of the first line.
    unsigned char mark[3] = {};
    if (pread(fd, mark, sizeof mark, 0) == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
        lseek(fd, 3, SEEK_SET);
    FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        ini_NoteOpenFailure(name, errno);
        close(fd);
        return nullptr;
    }
    setvbuf(file, nullptr, _IOFBF, 1 << 16);
    return file;
}

FILE* fileio_OpenFrameFile(const char* name, bool* created, FRAMEFILE_ERROR* error) {
    *created = false;
    *error = FRAMEFILE_ERROR::SYSTEM;
    if (name == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // What is not a regular file is never opened (opening a device may act on it), and the check
    // is made again on what was opened. O_NONBLOCK: a FIFO that appears in between fails its open
    // instead of waiting for a reader. O_EXCL first, so that the run knows whether it made the file.
    struct stat status {};
    if (stat(name, &status) == 0 && !S_ISREG(status.st_mode)) {
        *error = FRAMEFILE_ERROR::NOT_A_FILE;
        return nullptr;
    }
    constexpr int FLAGS = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = open(name, FLAGS | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        *created = true;
    } else if (errno == EEXIST) {
        fd = open(name, FLAGS);
    }
    if (fd < 0) {
        // Opening a FIFO that has no reader for writing without blocking fails with ENXIO.
        if (errno == ENXIO || errno == EISDIR) *error = FRAMEFILE_ERROR::NOT_A_FILE;
        return nullptr;
    }
    if (fstat(fd, &status) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        *error = FRAMEFILE_ERROR::NOT_A_FILE;
        return nullptr;
    }
    int locked = 0;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        if (saved == EWOULDBLOCK) *error = FRAMEFILE_ERROR::IN_USE;
        return nullptr;
    }
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    *error = FRAMEFILE_ERROR::NONE;
    return file;
}

const char* fileio_FrameFileReason(FRAMEFILE_ERROR error, int savedErrno) {
    switch (error) {
    case FRAMEFILE_ERROR::NONE: return "no error";
    case FRAMEFILE_ERROR::NOT_A_FILE: return "it is no regular file";
    case FRAMEFILE_ERROR::IN_USE: return "another run is writing it";
    case FRAMEFILE_ERROR::SYSTEM: break;
    }
    return strerror(savedErrno);
}

void ini_FileClose(FILE* file) {
    if (file != nullptr) fileio_FileClose(file);
}

void ini_InitialItem(INI_ITEM_t* item) {
    item->type = INI_UNKNOWN;
    item->name[0] = '\0';
    item->value[0] = '\0';
}

namespace {
// Classifies a line read by read_line: false when it is blank (spaces, tabs and a comment);
// otherwise the item is filled and [*begin, *end) is the text the line is (no comment, no outer
// blanks), as the messages show it.
bool classify(const char* buffer, const LineMarks& marks, INI_ITEM_t* item, const char** textBegin,
              const char** textEnd) {
    ini_InitialItem(item);
    const char* begin = buffer;
    const char* end = buffer + marks.semicolon;
    const char* equals = marks.equals < marks.semicolon ? buffer + marks.equals : nullptr;
    trim(begin, end);
    if (begin == end) return false;
    *textBegin = begin;
    *textEnd = end;
    const size_t length = static_cast<size_t>(end - begin);
    if (begin[0] == '[' && length >= 2 && end[-1] == ']') {
        const char* nameBegin = begin + 1;
        const char* nameEnd = end - 1;
        trim(nameBegin, nameEnd);
        copy_field(item->name, nameBegin, nameEnd);
        item->type = INI_GROUP;
        return true;
    }
    if (equals == nullptr) return true;
    const char* nameEnd = equals;
    const char* valueBegin = equals + 1;
    trim(begin, nameEnd);
    trim(valueBegin, end);
    copy_field(item->name, begin, nameEnd);
    copy_field(item->value, valueBegin, end);
    item->type = INI_ITEM;
    return true;
}
}  // namespace

int32_t ini_ReadNextItem(FILE* file, INI_ITEM_t* item) {
    ini_InitialItem(item);
    char buffer[INI_LINE_CHARS + 1];
    const char* begin = nullptr;
    const char* end = nullptr;
    // A read error ends the file like its end does, so a failing stream cannot loop forever.
    while (!fileio_IsFileEnd(file) && !ferror(file)) {
        const LineMarks marks = read_line(file, buffer, INI_LINE_CHARS);
        if (!classify(buffer, marks, item, &begin, &end)) continue;
        const size_t length = static_cast<size_t>(end - begin);
        errcode_SetErrStrN(begin, length);
        if (item->type == INI_GROUP) errcode_SetErrGroupN(begin, length);
        return 0;
    }
    return ERR_INI_END;
}

std::vector<INI_TEXT_LINE> ini_TextLines(std::string_view text) {
    std::vector<INI_TEXT_LINE> lines;
    size_t at = 0;
    // A UTF-8 byte-order mark, as some editors write, is no part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
    auto next = [&text, &at]() -> int {
        return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF;
    };
    char buffer[INI_LINE_CHARS + 1];
    while (at < text.size()) {
        INI_TEXT_LINE line{};
        line.begin = at;
        int ended = 0;
        const LineMarks marks = read_line(next, buffer, INI_LINE_CHARS, &ended);
        // The line's characters end where its line end was read (or at the end of the text).
        line.length = at - line.begin - (ended == EOF ? 0 : 1);
        line.endLength = ended == EOF ? 0 : 1;
        // CR LF is one line end here; the file reader reads a blank line between the two.
        if (ended == CH_CR && at < text.size() && text[at] == '\n') {
            at++;
            line.endLength = 2;
        }
        const char* begin = nullptr;
        const char* end = nullptr;
        line.blank = !classify(buffer, marks, &line.item, &begin, &end);
        lines.push_back(line);
    }
    return lines;
}

int32_t ini_IsGroup(const INI_ITEM_t* item, const char* name) {
    return strcasecmp(item->name, name) == 0 ? 1 : 0;
}

int32_t ini_IsItem(const INI_ITEM_t* item, const char* name) {
    return strcasecmp(item->name, name) == 0 ? 1 : 0;
}

char* ini_RemoveComment(char* s) {
    if (s == nullptr) return s;
    char* semicolon = strchr(s, ';');
    if (semicolon != nullptr) *semicolon = '\0';
    return s;
}

char* ini_RemoveSpace(char* s) {
    if (s == nullptr || *s == '\0') return s;
    char* end = s + strlen(s);
    while (end > s && is_space(end[-1])) end--;
    *end = '\0';
    while (is_space(*s)) s++;
    return s;
}

int32_t ini_DivideString(char* s, char** left, char** right, const char* separators) {
    char* at = strpbrk(s, separators);
    if (at == nullptr) return ERR_INI_NOSEPARATOR;
    *at = '\0';
    *left = ini_RemoveSpace(s);
    *right = ini_RemoveSpace(at + 1);
    if (**left == '\0') return ERR_INI_EMPTYLEFT;
    if (**right == '\0') return ERR_INI_EMPTYRIGHT;
    return 0;
}

int32_t ini_IsNumber(const char* s) {
    if (s == nullptr || *s == '\0') return 0;
    for (; *s != '\0'; s++)
        if (*s < '0' || *s > '9') return 0;
    return 1;
}

int32_t ini_GetValue(const char* s, int32_t* v) {
    if (s == nullptr || !parse_digits(s, v, false)) return ERR_INI_NOTNUMBER;
    return 0;
}

int32_t ini_ParseNumber_pre(char* s, const char* prefix, int32_t* v) {
    if (s == nullptr) return ERR_INI_PRE_NOTEXT;
    size_t n = 0;
    for (; prefix[n] != '\0'; n++)
        if (s[n] == '\0' || ascii_lower(s[n]) != ascii_lower(prefix[n]))
            return ERR_INI_AFFIX;
    if (s[n] == '\0') return ERR_INI_AFFIX;
    return parse_digits(s + n, v, true) ? 0 : ERR_INI_NUMBER;
}

int32_t ini_ParseNumber_post(char* s, const char* suffix, int32_t* v) {
    if (s == nullptr) return ERR_INI_POST_NOTEXT;
    char* unit = strpbrk(s, suffix);
    if (unit != nullptr) {
        if (strcasecmp(ini_RemoveSpace(unit), suffix) != 0) return ERR_INI_AFFIX;
        *unit = '\0';
    }
    return parse_digits(s, v, true) ? 0 : ERR_INI_NUMBER;
}

int32_t ini_GetCH(char* s, int32_t* ch) {
    // No text is a channel under both words, so the longer word, which files written by the
    // capture use, is tried first.
    int32_t number = 0;
    if (ini_ParseNumber_pre(s, "Channel", &number) != 0 &&
        ini_ParseNumber_pre(s, "CH", &number) != 0)
        return ERR_INI_CHANNEL;
    if (number > 31) return ERR_INI_CHANNEL;
    *ch = number;
    return 0;
}
