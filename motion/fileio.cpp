#include "motion/fileio.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "motion/errcode.h"

namespace {

constexpr int CH_CR = 13;
constexpr int CH_LF = 10;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Copies at most INI_TEXT_CHARS characters of text into a name or value field.
void copy_field(char* to, const char* from) {
    size_t n = strnlen(from, INI_TEXT_CHARS);
    memcpy(to, from, n);
    to[n] = '\0';
}

// Digits only, saturating at 2147483647.
int32_t to_number(const char* s) {
    int64_t v = 0;
    for (; *s != '\0'; s++) {
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(v);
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
    // The reader is the only user of the stream, so the unlocked character read is safe.
    int32_t stored = 0;
    int c = 0;
    while (stored < len) {
        c = getc_unlocked(file);
        if (c == EOF || c == CH_CR || c == CH_LF) break;
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    if (stored == len) {
        do c = getc_unlocked(file);
        while (c != EOF && c != CH_CR && c != CH_LF);
    }
    return buffer;
}

FILE* ini_FileOpen(const char* name) {
    FILE* file = fileio_FileOpen(name, "r");
    if (file == nullptr) return nullptr;
    // A directory opens on this system but is no motion file: refuse it like a missing file.
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
        fileio_FileClose(file);
        return nullptr;
    }
    setvbuf(file, nullptr, _IOFBF, 1 << 16);
    return file;
}

void ini_FileClose(FILE* file) {
    if (file != nullptr) fileio_FileClose(file);
}

void ini_InitialItem(INI_ITEM_t* item) {
    item->type = INI_UNKNOWN;
    item->name[0] = '\0';
    item->value[0] = '\0';
}

int32_t ini_ReadNextItem(FILE* file, INI_ITEM_t* item) {
    ini_InitialItem(item);
    char buffer[INI_LINE_CHARS + 1];
    char* line = nullptr;
    // A read error ends the file like its end does, so a failing stream cannot loop forever.
    while (!fileio_IsFileEnd(file) && !ferror(file)) {
        fileio_ReadLine(file, buffer, INI_LINE_CHARS);
        char* text = ini_RemoveSpace(ini_RemoveComment(buffer));
        if (*text != '\0') {
            line = text;
            break;
        }
    }
    if (line == nullptr) return ERR_INI_END;
    errcode_SetErrStr(line);
    size_t length = strlen(line);
    if (line[0] == '[' && length >= 2 && line[length - 1] == ']') {
        errcode_SetErrGroup(line);
        line[length - 1] = '\0';
        copy_field(item->name, ini_RemoveSpace(line + 1));
        item->type = INI_GROUP;
        return 0;
    }
    char* left = nullptr;
    char* right = nullptr;
    if (ini_DivideString(line, &left, &right, "=") == ERR_INI_NOSEPARATOR) return 0;
    copy_field(item->name, left);
    copy_field(item->value, right);
    item->type = INI_ITEM;
    return 0;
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
    if (!ini_IsNumber(s)) return ERR_INI_NOTNUMBER;
    *v = to_number(s);
    return 0;
}

int32_t ini_ParseNumber_pre(char* s, const char* prefix, int32_t* v) {
    if (s == nullptr) return ERR_INI_PRE_NOTEXT;
    size_t n = strlen(prefix);
    if (strlen(s) <= n || strncasecmp(s, prefix, n) != 0) return ERR_INI_AFFIX;
    char* rest = ini_RemoveSpace(s + n);
    if (!ini_IsNumber(rest)) return ERR_INI_NUMBER;
    *v = to_number(rest);
    return 0;
}

int32_t ini_ParseNumber_post(char* s, const char* suffix, int32_t* v) {
    if (s == nullptr) return ERR_INI_POST_NOTEXT;
    char* unit = strpbrk(s, suffix);
    if (unit != nullptr) {
        if (strcasecmp(ini_RemoveSpace(unit), suffix) != 0) return ERR_INI_AFFIX;
        *unit = '\0';
    }
    char* number = ini_RemoveSpace(s);
    if (!ini_IsNumber(number)) return ERR_INI_NUMBER;
    *v = to_number(number);
    return 0;
}

int32_t ini_GetCH(char* s, int32_t* ch) {
    int32_t number = 0;
    if (ini_ParseNumber_pre(s, "CH", &number) != 0 &&
        ini_ParseNumber_pre(s, "Channel", &number) != 0)
        return ERR_INI_CHANNEL;
    if (number > 31) return ERR_INI_CHANNEL;
    *ch = number;
    return 0;
}
