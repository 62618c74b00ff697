// The switch of an output stream between its standard stream and a file, shared by the library's
// diagnostics and the console's messages. Not installed: programs of one's own use
// err_SetLogFile and err_CloseLogFile.
#pragma once

#include <cstdio>

namespace kelvra::detail {

// log_Close closes *device unless it is the standard stream (or null) and points it at standard
// again. log_Switch does that, then points *device at the file at path (emptied first, or
// appended to), opened as err_SetLogFile opens it, or at null (output off) for a null path; a
// file that cannot be opened gives false (err_LogFileFailure says why) and leaves *device at
// standard.
void log_Close(FILE** device, FILE* standard);
bool log_Switch(FILE** device, FILE* standard, const char* path, bool append = false);

}  // namespace kelvra::detail
