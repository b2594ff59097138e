// What a share, copy, save or print of a recording's text holds: the format (remembered per
// action under "shareFormat.<action>", any unknown value reading as PDF; printing shows none),
// the summaries to include and whether the transcript goes along.
#pragma once

#include "app/export/WebExport.h"

#include <QDialog>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QPushButton;

namespace tovik {

class Preferences;

enum class ShareAction { share, copy, save, print };
enum class ShareFormat { pdf, text, markdown };

std::string shareActionName(ShareAction action);
std::string shareFormatName(ShareFormat format);
// "text" and "markdown" by name; every other value is PDF.
ShareFormat shareFormatNamed(const std::string& name);
ShareFormat rememberedShareFormat(const Preferences& preferences, ShareAction action);

class ShareChooser : public QDialog {
    Q_OBJECT
public:
    using Done = std::function<void(ShareFormat, std::vector<WebExport::Summary>, bool includesTranscript)>;
    ShareChooser(ShareAction action, std::vector<WebExport::Summary> summaries, Preferences& preferences, Done done,
                 QWidget* parent = nullptr);

    ShareFormat format() const { return format_; }
    void chooseFormat(ShareFormat format);
    QCheckBox& summaryBox(size_t index) { return *summaryBoxes_[index]; }
    QCheckBox* transcriptBox() { return transcriptBox_; }
    QPushButton& confirmButton() { return *confirm_; }
    bool showsFormats() const { return formats_ != nullptr; }
    void confirm();

private:
    void refresh();

    ShareAction action_;
    std::vector<WebExport::Summary> summaries_;
    Preferences& preferences_;
    Done done_;
    ShareFormat format_;
    QButtonGroup* formats_ = nullptr;
    std::vector<QCheckBox*> summaryBoxes_;
    QCheckBox* transcriptBox_ = nullptr;
    QPushButton* confirm_;
};

}  // namespace tovik
