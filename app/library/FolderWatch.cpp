#include "app/library/FolderWatch.h"

#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {

namespace {

bool sameInode(const fs::path& path, dev_t device, ino_t inode) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == device && info.st_ino == inode;
}

fs::path findIn(const fs::path& place, dev_t device, ino_t inode) {
    std::error_code ec;
    for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
        if (sameInode(it->path(), device, inode)) return it->path();
    }
    return {};
}

bool isInside(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().string();
    std::string f = folder.lexically_normal().string();
    if (!f.empty() && f.back() != '/') f += '/';
    return p.rfind(f, 0) == 0;
}

}  // namespace

FolderWatch::FolderWatch(const fs::path& folder, const fs::path& root, QObject* parent)
    : QObject(parent), folder_(folder), root_(root) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    wd_ = inotify_add_watch(fd_, folder.c_str(),
                            IN_MOVE_SELF | IN_DELETE_SELF | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_TO |
                                IN_MOVED_FROM | IN_ATTRIB);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path FolderWatch::findMoved(dev_t device, ino_t inode, const fs::path& oldParent, const fs::path& root) {
    if (fs::path found = findIn(oldParent, device, inode); !found.empty()) return found;
    if (root.empty()) return {};
    if (fs::path found = findIn(root, device, inode); !found.empty()) return found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError) || it->path() == oldParent) continue;
        if (fs::path found = findIn(it->path(), device, inode); !found.empty()) return found;
    }
    return {};
}

bool FolderWatch::isInTrash(const fs::path& path) {
    for (const auto& part : path) {
        const std::string name = part.string();
        if (name == ".Trash" || name.rfind(".Trash-", 0) == 0) return true;
    }
    const std::string text = path.lexically_normal().string();
    return text.find("/Trash/files/") != std::string::npos;
}

void FolderWatch::readEvents() {
    alignas(struct inotify_event) std::array<char, 8192> buffer{};
    bool changed = false;
    bool movedSelf = false;
    bool deletedSelf = false;
    for (;;) {
        const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
        if (length <= 0) break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer.data() + offset);
            if (event->mask & IN_MOVE_SELF) movedSelf = true;
            else if (event->mask & (IN_DELETE_SELF | IN_IGNORED)) deletedSelf = true;
            else changed = true;
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    if (deleted_) return;
    if (deletedSelf) {
        gone();
        return;
    }
    if (movedSelf) moved();
    if (changed && !deleted_) onChange();
}

void FolderWatch::moved() {
    const fs::path found = findMoved(device_, inode_, folder_.parent_path(), root_);
    const bool inLibrary = root_.empty() ? !found.empty() : isInside(found, root_);
    if (found.empty() || !inLibrary || isInTrash(found)) {
        gone();
        return;
    }
    folder_ = found;
    onMove(found);
}

void FolderWatch::gone() {
    deleted_ = true;
    if (notifier_) notifier_->setEnabled(false);
    onDelete();
}

}  // namespace tovik

#include "moc_FolderWatch.cpp"
