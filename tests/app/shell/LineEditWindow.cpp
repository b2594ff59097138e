// A line-edit window for the dictation tests on the app rig: whatever it holds, and how often
// Return reached it, written to the file named on its command line after every change.
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSaveFile>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    QLineEdit edit;
    edit.setWindowTitle("Regel");
    edit.resize(480, 48);
    QFont font = edit.font();
    font.setPointSize(16);
    edit.setFont(font);
    int returns = 0;
    const auto write = [&] {
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly)) return;
        out.write(QJsonDocument(QJsonObject{{"text", edit.text()}, {"returns", returns}, {"focus", edit.hasFocus()}})
                      .toJson(QJsonDocument::Compact));
        out.commit();
    };
    QObject::connect(&edit, &QLineEdit::textChanged, write);
    QObject::connect(&edit, &QLineEdit::returnPressed, [&] {
        ++returns;
        write();
    });
    QObject::connect(&application, &QApplication::focusChanged, write);
    edit.show();
    edit.activateWindow();
    write();
    return QApplication::exec();
}
