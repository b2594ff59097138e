// The summary templates' folder as the tray and the menu bar open it: in the sync folder while
// sync is on, with the example templates written once the sync folder has been gathered; a new
// template made there and opened in its editor.
#pragma once

#include <QObject>

#include <filesystem>

namespace tovik {

class ShellContext;

class TemplatesFolder : public QObject {
    Q_OBJECT
public:
    explicit TemplatesFolder(ShellContext& context, QObject* parent = nullptr);

    std::filesystem::path folder() const;
    // The folder with the example templates written, unless sync has not gathered yet.
    std::filesystem::path folderWithExamples() const;
    // The folder in the file manager.
    void open();
    // A new template in the folder, opened in its editor (else its folder shows it).
    void newTemplate();

private:
    ShellContext& context_;
};

}  // namespace tovik
