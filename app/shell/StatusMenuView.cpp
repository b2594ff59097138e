#include "app/shell/StatusMenuView.h"

#include "app/strings/WidgetText.h"

#include <QAction>
#include <QMenu>
#include <QTextDocument>

namespace tovik {
namespace {

QString indentation(int level) { return QString(level * 4, QChar(' ')); }

}  // namespace

QString rowText(const StatusRow& row) {
    QString text = indentation(row.indent) + literal(row.title);
    if (!row.keys.empty()) {
        text += '\t' + QString::fromStdString(row.keys);
    }
    return text;
}

QString plainToolTip(const std::string& text) {
    const QString plain = QString::fromStdString(text);
    if (!Qt::mightBeRichText(plain)) {
        return plain;
    }
    return "<qt>" + plain.toHtmlEscaped().replace('\n', "<br>") + "</qt>";
}

StatusMenuView::StatusMenuView(QMenu& menu, const StatusMenu& model, const std::map<StatusRowId, QMenu*>& submenus,
                               QObject* parent)
    : QObject(parent), menu_(menu), model_(model) {
    for (const StatusRow& row : model_.rows()) {
        QAction* action = row.separator ? menu_.addSeparator() : menu_.addAction(QString());
        if (row.header) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
        }
        if (const auto submenu = submenus.find(row.id); row.submenu && submenu != submenus.end()) {
            action->setMenu(submenu->second);
        }
        const StatusRowId id = row.id;
        if (!row.separator && !row.submenu && !row.header) {
            connect(action, &QAction::triggered, this, [this, id] { Q_EMIT triggered(id); });
        }
        actions_[id] = action;
        // Rows that may carry a subtitle get its line right below them.
        using Id = StatusRowId;
        if (id == Id::elapsed || id == Id::transcription || id == Id::microphone || id == Id::output ||
            id == Id::help) {
            QAction* line = menu_.addAction(QString());
            line->setEnabled(false);
            line->setVisible(false);
            subtitles_[id] = line;
        }
    }
    apply();
}

void StatusMenuView::apply() {
    for (const StatusRow& row : model_.rows()) {
        QAction* action = actions_.at(row.id);
        action->setVisible(row.visible);
        if (row.separator) {
            continue;
        }
        action->setText(rowText(row));
        action->setEnabled(row.enabled);
        if (const auto line = subtitles_.find(row.id); line != subtitles_.end()) {
            line->second->setVisible(row.visible && row.subtitle.has_value());
            if (row.subtitle) {
                line->second->setText(indentation(row.indent + 1) + literal(*row.subtitle));
            }
        }
    }
}

}  // namespace tovik

#include "moc_StatusMenuView.cpp"
