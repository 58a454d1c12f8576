/*
 * Shows the program's message boxes and file dialogs through Qt, and offers a second
 * implementation that answers from queues without opening a window. The Qt file dialogs pass their
 * filter through QtFilter, while the scripted ones record it as given. A scripted call first
 * appends its record to Asked, then takes an answer from the front of its queue, and last tells
 * OnAsked, so the callback sees the record together with its answer.
 */
#include "app/uDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "platform/uGlobalFunc.h"
#include "translations/uLanguage.h"

namespace celdomo {

namespace {

// Asked each time: the language is installed after the first dialog object may exist.
QString Caption() { return Utf8Text("提示"); }

}  // namespace

QString QtFilter(const QString& Filter) {
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList out;
    // Descriptions and patterns are read in pairs, and the bound leaves out a last part that has
    // no partner. "A|*.a;*.b|B|*.c|" splits into five parts: i takes 0 and 2, and the empty part
    // after the last bar is skipped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) continue;
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // A description that already ends in its patterns ("MP3音乐文件(*.mp3)") is Qt's form
        // as it stands; appending them again would show them twice.
        const QString shown = QLatin1Char('(') + patterns + QLatin1Char(')');
        if (parts[i].endsWith(shown)) {
            out << parts[i];
        } else {
            out << parts[i] + QStringLiteral(" ") + shown;
        }
    }
    return out.join(QStringLiteral(";;"));
}

void TQtDialogs::Information(QWidget* Parent, const QString& Text) {
    QMessageBox::information(Parent, Caption(), Text);
}

bool TQtDialogs::Question(QWidget* Parent, const QString& Text) {
    return QMessageBox::question(Parent, Caption(), Text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

QString TQtDialogs::OpenFile(QWidget* Parent, const QString& Filter) {
    return QFileDialog::getOpenFileName(Parent, QString(), OpenFolder, QtFilter(Filter));
}

QString TQtDialogs::SaveFile(QWidget* Parent, const QString& Folder, const QString& FileName,
                             const QString& Filter) {
    // The program asks about replacing a file itself, after fixing the extension.
    QString start = FileName;
    if (!Folder.isEmpty())
        start = QString::fromStdString(WithSlash(Folder.toStdString())) + FileName;
    // The nullptr means the filter the user picked is not reported, so only the path comes back;
    // it is empty after a cancel.
    return QFileDialog::getSaveFileName(Parent, QString(), start, QtFilter(Filter), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void TScriptedDialogs::Information(QWidget*, const QString& Text) {
    Asked.push_back({QStringLiteral("info"), Text, {}, {}});
    if (OnAsked) OnAsked(Asked.back(), QStringLiteral("ok"));
}

bool TScriptedDialogs::Question(QWidget*, const QString& Text) {
    Asked.push_back({QStringLiteral("question"), Text, {}, {}});
    bool yes = false;
    // The answer stays No when the queue has run out, so a test that forgot to queue one takes the
    // refusing path.
    if (!FQuestions.empty()) {
        yes = FQuestions.front();
        FQuestions.pop_front();
    }
    if (OnAsked) OnAsked(Asked.back(), yes ? QStringLiteral("yes") : QStringLiteral("no"));
    return yes;
}

QString TScriptedDialogs::OpenFile(QWidget*, const QString& Filter) {
    Asked.push_back({QStringLiteral("open"), OpenFolder, {}, Filter});
    return NextFile();
}

QString TScriptedDialogs::SaveFile(QWidget*, const QString& Folder, const QString& FileName,
                                   const QString& Filter) {
    Asked.push_back({QStringLiteral("save"), Folder, FileName, Filter});
    return NextFile();
}

// Opening and saving draw from one queue, so paths must be queued in the order the dialogs will
// come, whichever kind they are. The caller has to append its record first, because OnAsked is
// given Asked.back().
QString TScriptedDialogs::NextFile() {
    QString path;
    if (!FFiles.empty()) {
        path = FFiles.front();
        FFiles.pop_front();
    }
    if (OnAsked) OnAsked(Asked.back(), path);
    return path;
}

QStringList TScriptedDialogs::Infos() const {
    QStringList out;
    for (const TAsked& a : Asked)
        if (a.Kind == QLatin1String("info")) out << a.Text;
    return out;
}

QStringList TScriptedDialogs::Questions() const {
    QStringList out;
    for (const TAsked& a : Asked)
        if (a.Kind == QLatin1String("question")) out << a.Text;
    return out;
}

}  // namespace celdomo
