// File access and the INI-style line reader shared by every motion file, with the small
// parsers for numbers behind a fixed word or before an optional unit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

inline constexpr int INI_LINE_CHARS = 1024;  // characters kept of one physical line
inline constexpr int INI_TEXT_CHARS = 256;   // characters kept of a name or a value

enum : int32_t { INI_GROUP = 0, INI_ITEM = 1, INI_UNKNOWN = 2 };

// One classified line. Texts are trimmed of spaces and tabs and cut to 256 characters.
struct INI_ITEM_t {
    int32_t type;
    char name[INI_TEXT_CHARS + 1];
    char value[INI_TEXT_CHARS + 1];
};

// ---- File access ----
FILE* fileio_FileOpen(const char* name, const char* mode);
int fileio_FileClose(FILE* file);
int fileio_Exist(const char* name);
long fileio_GetPos(FILE* file);
int fileio_Seek(FILE* file, long offset, int whence);
long fileio_GetSize(FILE* file);
int fileio_IsFileEnd(FILE* file);
int fileio_GetChar(FILE* file);
size_t fileio_Read(void* buffer, size_t size, size_t count, FILE* file);
// Reads one line into buffer (len + 1 bytes): at most len characters are kept, the rest of a
// longer line is skipped. CR, LF and the end of the file end a line. Returns buffer.
char* fileio_ReadLine(FILE* file, char* buffer, int32_t len);

// A motion file opened for reading in text mode, past a leading UTF-8 byte-order mark; null when
// it cannot be opened or is no regular file (also for null). Never waits.
FILE* ini_FileOpen(const char* name);
void ini_FileClose(FILE* file);
// Why the last ini_FileOpen gave no file: true with the name (cut to 1024 characters) and the
// reason ("No such file or directory", "it is no regular file", ...); false when it opened.
bool ini_OpenFailure(const char** name, const char** reason);
// Notes a name that could not be opened, and the errno why, for ini_OpenFailure.
void ini_NoteOpenFailure(const char* name, int error);

// Why fileio_OpenFrameFile gave no file.
enum class FRAMEFILE_ERROR : int32_t {
    NONE,
    SYSTEM,      // the open failed; errno says why
    NOT_A_FILE,  // the name is a directory, a FIFO, a device or a socket
    IN_USE,      // another writer holds the file
};

// Opens a frame file for writing the way every writer of frame files must, so that two writers
// can never interleave their frames: the name must be a regular file or not exist yet (it is then
// created empty); anything else is refused at once, without waiting for a FIFO's reader or
// touching a device. The file is locked for writing (an exclusive flock on the open file) until
// it is closed; a file another writer, in this process or another, holds is refused at once.
// Nothing is emptied or written: the caller cuts the file (ftruncate) once it is ready to write.
// *created tells whether the file was made now. On failure returns null and *error says why
// (for SYSTEM, errno is kept).
FILE* fileio_OpenFrameFile(const char* name, bool* created, FRAMEFILE_ERROR* error);
// The reason of a failed fileio_OpenFrameFile, for a message ("it is no regular file", ...).
const char* fileio_FrameFileReason(FRAMEFILE_ERROR error, int savedErrno);

// ---- Line reading ----
// 0 with the item filled, or 900 at the end of the file. Refreshes ErrLine and ErrGroup.
int32_t ini_ReadNextItem(FILE* file, INI_ITEM_t* item);
void ini_InitialItem(INI_ITEM_t* item);
// One line of a text in memory as ini_ReadNextItem reads it from a file: the characters
// [begin, begin + length), then endLength bytes that end it: a LF, a lone CR, a CR LF (one end
// here; the file reader reads a blank line between the two) or nothing at the end of the text.
struct INI_TEXT_LINE {
    size_t begin;
    size_t length;
    size_t endLength;
    bool blank;       // nothing but spaces, tabs and a comment: the file reader skips it
    INI_ITEM_t item;  // what ini_ReadNextItem gives for the line when it is not blank
};
// Every line of a text, as the reader finds them in a file that holds the text (a leading UTF-8
// byte-order mark is before the first line). Sets neither ErrLine nor ErrGroup.
std::vector<INI_TEXT_LINE> ini_TextLines(std::string_view text);
int32_t ini_IsGroup(const INI_ITEM_t* item, const char* name);
int32_t ini_IsItem(const INI_ITEM_t* item, const char* name);

// ---- String functions, in place on the caller's text ----
char* ini_RemoveComment(char* s);
char* ini_RemoveSpace(char* s);
int32_t ini_DivideString(char* s, char** left, char** right, const char* separators);

// ---- Numbers: digits only, base 10, saturating at 2147483647; outputs written on success ----
int32_t ini_IsNumber(const char* s);
int32_t ini_GetValue(const char* s, int32_t* v);                        // 0 or 902
int32_t ini_ParseNumber_pre(char* s, const char* prefix, int32_t* v);   // 0, 908, 909, 910
int32_t ini_ParseNumber_post(char* s, const char* suffix, int32_t* v);  // 0, 909, 910, 911
int32_t ini_GetCH(char* s, int32_t* ch);                                // 0 or 907
