// Saving a whole file safely, with numbered backups.
#include "tool/file_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace {

constexpr int NAME_TRIES = 100;  // fresh names tried before a save gives up

// The file a save writes: its folder (open) and its name there, and what it is now.
struct Target {
    std::string path;  // after its links
    std::string name;
    int folder = -1;
    bool exists = false;
    struct stat status {};

    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
        if (folder >= 0) close(folder);
    }
};

std::string error_text(int error) { return strerror(error); }

// Finds the file `path` names, following a link at the path itself; false with the reason when it
// is no regular file or cannot be reached.
bool locate(const std::string& path, Target* target, std::string* reason) {
    target->path = path;
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 && errno != ENOENT) {
        *reason = error_text(errno);
        return false;
    }
    if (S_ISLNK(link.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            *reason = errno == ENOENT ? "it is a link to nothing" : error_text(errno);
            return false;
        }
        target->path = real;
        free(real);
    }
    const size_t slash = target->path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target->path.substr(0, slash);
    target->name = slash == std::string::npos ? target->path : target->path.substr(slash + 1);
    target->folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (target->folder < 0) {
        *reason = "its folder: " + error_text(errno);
        return false;
    }
    if (fstatat(target->folder, target->name.c_str(), &target->status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            *reason = error_text(errno);
            return false;
        }
        return true;
    }
    if (!S_ISREG(target->status.st_mode)) {
        *reason = "it is no regular file";
        return false;
    }
    target->exists = true;
    return true;
}

bool write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Gives a new file the mode of the old one and, where permitted, its owner (only root may give a
// file away: elsewhere it stays the writer's own, or keeps the old group where the writer is in it).
bool take_mode(int fd, const struct stat& old) {
    // The owner first: a change of owner may clear the set-ID bits the mode then restores.
    [[maybe_unused]] const bool owned =
        fchown(fd, old.st_uid, old.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// Writes `text` to a new file under a fresh name in the target's folder, synced and with the
// target's mode and owner (where permitted); its name, or empty with the reason.
std::string write_fresh(const Target& target, const std::string& text, std::string* reason) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> pick(0, sizeof LETTERS - 2);
    // Made private first when it takes an old file's mode, so that no one reads it before.
    const mode_t mode = target.exists ? 0600 : 0666;
    for (int attempt = 0; attempt < NAME_TRIES; attempt++) {
        std::string name = "." + target.name + ".";
        for (int i = 0; i < 6; i++) name += LETTERS[pick(random)];
        const int fd = file_create_new(target.folder, name.c_str(), mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            *reason = error_text(errno);
            return {};
        }
        bool done = write_all(fd, text) && fsync(fd) == 0 && (!target.exists || take_mode(fd, target.status));
        int error = errno;
        if (close(fd) != 0 && done) {
            done = false;
            error = errno;
        }
        if (done) return name;
        unlinkat(target.folder, name.c_str(), 0);
        *reason = error_text(error);
        return {};
    }
    *reason = "no free name for a new file in its folder";
    return {};
}

// Renames the fresh file over `name` and syncs the folder; false with the reason (the fresh file
// removed) when it could not be renamed.
bool install(const Target& target, const std::string& fresh, const std::string& name, std::string* reason) {
    if (renameat(target.folder, fresh.c_str(), target.folder, name.c_str()) != 0) {
        *reason = error_text(errno);
        unlinkat(target.folder, fresh.c_str(), 0);
        return false;
    }
    // The rename is done; a folder that cannot be synced (some file systems) keeps it all the same.
    fsync(target.folder);
    return true;
}

}  // namespace

bool text_file_read(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return !in.bad();
}

int file_create_new(int folder, const char* name, mode_t mode) {
    return openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
}

bool file_replace(const std::string& path, const std::string& text, std::string* reason) {
    Target target;
    if (!locate(path, &target, reason)) return false;
    if (target.exists && target.status.st_nlink > 1) {
        *reason = "it has " + std::to_string(target.status.st_nlink - 1) +
                  " other hard link(s), which a save would part from it";
        return false;
    }
    const std::string fresh = write_fresh(target, text, reason);
    return !fresh.empty() && install(target, fresh, target.name, reason);
}

bool file_keep_backup(const std::string& path, const std::string& old, std::string* reason) {
    Target target;
    if (!locate(path, &target, reason)) return false;
    const std::string fresh = write_fresh(target, old, reason);
    if (fresh.empty()) return false;
    for (int generation = FILE_BACKUPS - 1; generation >= 1; generation--) {
        const std::string from = target.name + "." + std::to_string(generation);
        const std::string to = target.name + "." + std::to_string(generation + 1);
        if (renameat(target.folder, from.c_str(), target.folder, to.c_str()) != 0 && errno != ENOENT) {
            *reason = to + ": " + error_text(errno);
            unlinkat(target.folder, fresh.c_str(), 0);
            return false;
        }
    }
    return install(target, fresh, target.name + ".1", reason);
}
