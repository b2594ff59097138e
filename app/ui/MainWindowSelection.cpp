#include "app/ui/MainWindowSelection.h"

#include "app/files/RecordingsFolder.h"

namespace tovik {

void MainWindowSelection::selectFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (folder_ && standardizedPath(*folder_) == standardizedPath(from)) setFolder(to);
}

}  // namespace tovik

#include "moc_MainWindowSelection.cpp"
