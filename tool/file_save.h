// Saving a whole file safely: the file is the old content or the new one, never a part, nothing
// planted in its folder can turn the save elsewhere, and earlier contents are kept as numbered
// backups. Every writer that replaces a file the user keeps (the studio's action editor, its
// "add frame") saves through here.
#pragma once

#include <sys/types.h>

#include <string>

// Backups kept of a file: NAME.1 (the newest) to NAME.5.
inline constexpr int FILE_BACKUPS = 5;

// A whole file as text; false with errno when it cannot be read.
bool text_file_read(const std::string& path, std::string* text);

// Replaces the content of the file `path` names by `text`. The text goes to a new file made in
// the file's folder under a fresh name (file_create_new), is synced, takes the old file's mode and,
// where permitted, its owner, and is renamed over the file; then the folder is synced.
// - A path that is a symbolic link is written through: the file it names gets the text, the link
//   stays.
// - A file with other hard links is refused: the new content would not reach the other names.
// - A path to nothing makes the file (mode 0666 less the umask); a link to nothing is refused.
// False with the reason when the file was left as it was.
bool file_replace(const std::string& path, const std::string& text, std::string* reason);

// Keeps `old` (the content a save replaced) as the newest backup of the file `path` names:
// NAME.1 beside the file (after its links), with the file's mode, the older ones moving up to
// NAME.2 ... NAME.5 and the oldest dropped. A link at a backup's name is moved or replaced, never
// followed. False with the reason when no backup was made.
bool file_keep_backup(const std::string& path, const std::string& old, std::string* reason);

// Makes the file `name` in the open folder `folder` and opens it for writing, only when nothing
// of that name exists: a symbolic link there, even to nothing, is never followed. -1 with errno
// (EEXIST when the name is taken).
int file_create_new(int folder, const char* name, mode_t mode);
