/*
 * Asks which format, which summaries and whether the transcript a share, copy, save or print
 * should hold, and hands the answer to the Done callback. The constructor reads the remembered
 * format and builds the controls; a click on a format goes through chooseFormat(), and every
 * checkbox toggle runs refresh(), which keeps the confirm button off while nothing is ticked.
 * confirm() turns the boxes back into a list of summaries, calls the callback and closes the
 * dialog; cancelling closes it without the callback. The preferences are held by reference and
 * must outlive the dialog.
 */
#include "app/ui/ShareChooser.h"
#include "app/ui/AccessibleRoles.h"

#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovik {

namespace {

constexpr ShareFormat formats[] = {ShareFormat::pdf, ShareFormat::text, ShareFormat::markdown};

std::string formatTitle(ShareFormat format) {
    switch (format) {
        case ShareFormat::pdf: return "PDF";
        case ShareFormat::text: return localizedText("share.format.text", "Tekst");
        case ShareFormat::markdown: return "Markdown";
    }
    return "PDF";
}

}  // namespace

// The name becomes part of the preference key, so changing one loses the format stored for that
// action.
std::string shareActionName(ShareAction action) {
    switch (action) {
        case ShareAction::share: return "share";
        case ShareAction::copy: return "copy";
        case ShareAction::save: return "save";
        case ShareAction::print: return "print";
    }
    return "share";
}

// These are the stored values: shareFormatNamed() has to read each one back to the same format.
std::string shareFormatName(ShareFormat format) {
    switch (format) {
        case ShareFormat::pdf: return "pdf";
        case ShareFormat::text: return "text";
        case ShareFormat::markdown: return "markdown";
    }
    return "pdf";
}

ShareFormat shareFormatNamed(const std::string& name) {
    if (name == "text") return ShareFormat::text;
    if (name == "markdown") return ShareFormat::markdown;
    return ShareFormat::pdf;
}

ShareFormat rememberedShareFormat(const Preferences& preferences, ShareAction action) {
    return shareFormatNamed(preferences.stringValue(PreferenceKey::shareFormat(shareActionName(action))).value_or("pdf"));
}

ShareChooser::ShareChooser(ShareAction action, std::vector<WebExport::Summary> summaries, Preferences& preferences,
                           Done done, QWidget* parent)
    : QDialog(parent),
      action_(action),
      summaries_(std::move(summaries)),
      preferences_(preferences),
      done_(std::move(done)),
      format_(rememberedShareFormat(preferences, action)) {
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    std::string title;
    std::string confirmTitle;
    switch (action) {
        case ShareAction::share:
            title = localizedText("share.choose.titleShare", "Deel als");
            confirmTitle = localizedText("share.choose.share", "Deel");
            break;
        case ShareAction::copy:
            title = localizedText("share.choose.titleCopy", "Kopieer als");
            confirmTitle = localizedText("share.choose.copy", "Kopieer");
            break;
        case ShareAction::save:
            title = localizedText("share.choose.titleSave", "Bewaar als");
            confirmTitle = localizedText("share.choose.save", "Bewaar…");
            break;
        case ShareAction::print:
            title = localizedText("share.choose.title", "Wat wil je delen?");
            confirmTitle = localizedText("share.choose.print", "Afdrukken");
            break;
    }
    setWindowTitle(qs(title));
    auto* heading = new QLabel(qs(title), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);

    // Printing offers no format: formats_ stays null, which showsFormats() reports and
    // chooseFormat() checks for.
    if (action != ShareAction::print) {
        formats_ = new QButtonGroup(this);
        auto* segments = new QHBoxLayout;
        segments->setSpacing(0);
        for (ShareFormat format : formats) {
            auto* segment = new QPushButton(qs(formatTitle(format)), this);
            segment->setCheckable(true);
            setAccessibleButtonRole(segment, QAccessible::RadioButton);
            // Push buttons in a dialog take Enter while focused by default; switched off here,
            // Enter is left to the confirm button.
            segment->setAutoDefault(false);
            segment->setChecked(format == format_);
            // The enum's number is the button's id (pdf 0, text 1, markdown 2): idClicked hands it
            // back, and chooseFormat() finds the button by it.
            formats_->addButton(segment, static_cast<int>(format));
            segments->addWidget(segment);
        }
        segments->addStretch();
        column->addLayout(segments);
        connect(formats_, &QButtonGroup::idClicked, this, [this](int id) { chooseFormat(static_cast<ShareFormat>(id)); });
    }

    if (!summaries_.empty()) {
        auto* boxes = new QVBoxLayout;
        boxes->setSpacing(8);
        for (const auto& summary : summaries_) {
            auto* box = new QCheckBox(literal(summary.name), this);
            // Ticked before the connection is made: toggled would otherwise run refresh() while
            // transcriptBox_ is still null and confirm_ not yet set.
            box->setChecked(true);
            connect(box, &QCheckBox::toggled, this, &ShareChooser::refresh);
            // One box per summary, in the same order: confirm() pairs the two lists by index.
            summaryBoxes_.push_back(box);
            boxes->addWidget(box);
        }
        transcriptBox_ = new QCheckBox(qs(localizedText("window.transcript", "Transcript")), this);
        transcriptBox_->setChecked(true);
        connect(transcriptBox_, &QCheckBox::toggled, this, &ShareChooser::refresh);
        boxes->addWidget(transcriptBox_);
        column->addLayout(boxes);
    }

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(qs(localizedText("button.cancel", "Annuleer")), QDialogButtonBox::RejectRole);
    confirm_ = buttons->addButton(qs(confirmTitle), QDialogButtonBox::AcceptRole);
    confirm_->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &ShareChooser::confirm);
    refresh();
}

// Can be called without a click, so it checks the button itself; the group unchecks the others,
// and setChecked() does not emit idClicked, so this does not run twice. The choice is stored right
// away and stays stored when the dialog is cancelled.
void ShareChooser::chooseFormat(ShareFormat format) {
    format_ = format;
    preferences_.setString(PreferenceKey::shareFormat(shareActionName(action_)), shareFormatName(format));
    if (formats_) {
        if (auto* button = formats_->button(static_cast<int>(format))) button->setChecked(true);
    }
}

void ShareChooser::refresh() {
    // Without summaries there is no transcriptBox_, so the empty test must come first. With two
    // summaries unticked and the transcript ticked the result is true; unticking the transcript
    // too makes it false.
    bool any = summaries_.empty() || transcriptBox_->isChecked();
    for (auto* box : summaryBoxes_) any = any || box->isChecked();
    confirm_->setEnabled(any);
}

void ShareChooser::confirm() {
    // confirm() is public, so a direct call is held to the same rule as a click on the button.
    if (!confirm_->isEnabled()) return;
    std::vector<WebExport::Summary> chosen;
    for (size_t i = 0; i < summaries_.size(); ++i) {
        if (summaryBoxes_[i]->isChecked()) chosen.push_back(summaries_[i]);
    }
    const bool transcript = summaries_.empty() || transcriptBox_->isChecked();
    // The callback runs before accept(), while the dialog is still open, and must hold a function.
    done_(format_, std::move(chosen), transcript);
    accept();
}

}  // namespace tovik

#include "moc_ShareChooser.cpp"
