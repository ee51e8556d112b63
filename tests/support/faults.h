// Faults of the disk under a profile directory: a directory the process may
// not write to, and a small file system that fills up. Mounts are made in a
// mount namespace of the calling thread's own, so nothing stays mounted if
// the test dies; everything is undone when the object goes.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The error a write into a read-only directory gives, and the system's
// text for it.
struct WriteError {
    int error = 0;  // 0: the directory could not be made read-only
    const char* text = "";
};

class DiskFaults {
  public:
    DiskFaults() = default;
    DiskFaults(const DiskFaults&) = delete;
    DiskFaults& operator=(const DiskFaults&) = delete;
    ~DiskFaults() { undo(); }

    // Makes dir read-only for this process. A user without privileges is
    // kept out by the mode (EACCES); root writes through any mode, so for
    // root the directory is bound onto itself read-only (EROFS).
    WriteError makeReadOnly(const std::filesystem::path& dir) {
        if (geteuid() != 0) {
            struct stat st {};
            if (stat(dir.c_str(), &st) != 0 || chmod(dir.c_str(), 0555) != 0) {
                return {};
            }
            modes_.push_back({dir, st.st_mode & 07777});
            return {EACCES, "Permission denied"};
        }
        if (!enterNamespace() || mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return {};
        }
        mounts_.push_back(dir);
        if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return {};
        }
        return {EROFS, "Read-only file system"};
    }

    // Makes dir writable again (the read-only view taken away).
    void makeWritable(const std::filesystem::path& dir) {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
            if (*it == dir) {
                umount2(dir.c_str(), MNT_DETACH);
                mounts_.erase(std::next(it).base());
                break;
            }
        }
        for (auto it = modes_.begin(); it != modes_.end(); ++it) {
            if (it->first == dir) {
                chmod(dir.c_str(), it->second);
                modes_.erase(it);
                break;
            }
        }
    }

    // Mounts a small file system of `size` (such as "64k") at `at`, an
    // existing directory, hiding what it held. Needs the privilege to mount.
    bool mountSmallDisk(const std::filesystem::path& at, const char* size) {
        if (!enterNamespace()) {
            return false;
        }
        std::string options = std::string("size=") + size + ",mode=0700";
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            return false;
        }
        mounts_.push_back(at);
        return true;
    }

    // Fills the file system that holds `file` by writing it until no room
    // is left: true once a write has failed for want of space.
    static bool fill(const std::filesystem::path& file) {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        std::string block(4096, 'x');
        bool full = false;
        for (int i = 0; i < 1 << 20 && !full; i++) {
            if (::write(fd, block.data(), block.size()) < 0) {
                full = errno == ENOSPC;
                break;
            }
        }
        while (!full && ::write(fd, "x", 1) == 1) {  // the last partial page too
        }
        full = full || errno == ENOSPC;
        close(fd);
        return full;
    }

    void undo() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
            umount2(it->c_str(), MNT_DETACH);
        }
        mounts_.clear();
        for (const auto& [dir, mode] : modes_) {
            chmod(dir.c_str(), mode);
        }
        modes_.clear();
    }

  private:
    bool enterNamespace() {
        if (inNamespace_) {
            return true;
        }
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return false;
        }
        inNamespace_ = true;
        return true;
    }

    bool inNamespace_ = false;
    std::vector<std::filesystem::path> mounts_;
    std::vector<std::pair<std::filesystem::path, mode_t>> modes_;
};

}  // namespace testsupport
