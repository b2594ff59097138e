// The About window: what Tovik is, its version, the privacy promise, the speech models with their
// origin and licence, the speech engine it runs on, and its maker. One window at a time: asking
// again while it is open brings it to the front; once closed it is forgotten and the next request
// makes a new one, centred on the screen.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

namespace tovik {

// "Versie 1.2 (34)": the version and the build number; a missing one reads "?".
std::string aboutVersionText(const std::optional<std::string>& version, const std::optional<std::string>& build);
// The same for the program as built.
std::string aboutVersionText();

// The window's content: fixed texts and the build's version, all selectable.
class AboutView : public QWidget {
    Q_OBJECT
public:
    explicit AboutView(QWidget* parent = nullptr);
};

// Opens the About window or brings the open one to the front; answers it.
QDialog* showAboutWindow();

}  // namespace tovik
