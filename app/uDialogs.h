#pragma once
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace celdomo {

// Every message box and file dialog of the program goes through this, so tests answer them.
// Message boxes carry the caption "提示".
// Threading: window thread only.
class TDialogs {
public:
    virtual ~TDialogs() = default;
    // An information box with an OK button.
    virtual void Information(QWidget* Parent, const QString& Text) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool Question(QWidget* Parent, const QString& Text) = 0;
    // The chosen file, or empty when the user cancels. Filter is the program's
    // "description|patterns|..." list.
    virtual QString OpenFile(QWidget* Parent, const QString& Filter) = 0;
    virtual QString SaveFile(QWidget* Parent, const QString& Folder, const QString& FileName,
                             const QString& Filter) = 0;
    // Where the open dialog starts; "" = wherever the dialog likes.
    QString OpenFolder;
};

// Qt's own message boxes and file dialogs.
class TQtDialogs : public TDialogs {
public:
    void Information(QWidget* Parent, const QString& Text) override;
    bool Question(QWidget* Parent, const QString& Text) override;
    QString OpenFile(QWidget* Parent, const QString& Filter) override;
    QString SaveFile(QWidget* Parent, const QString& Folder, const QString& FileName,
                     const QString& Filter) override;
};

// "A|*.a;*.b|B|*.c|" as Qt's "A (*.a *.b);;B (*.c)".
QString QtFilter(const QString& Filter);

// Answers from a queue filled beforehand, and records what was asked. An empty queue answers
// No, and cancels file dialogs.
class TScriptedDialogs : public TDialogs {
public:
    struct TAsked {
        QString Kind;      // "info", "question", "open", "save"
        QString Text;      // the message, or the dialog's folder for "open" and "save"
        QString FileName;  // the default name of a save dialog
        QString Filter;
    };
    void Information(QWidget* Parent, const QString& Text) override;
    bool Question(QWidget* Parent, const QString& Text) override;
    QString OpenFile(QWidget* Parent, const QString& Filter) override;
    QString SaveFile(QWidget* Parent, const QString& Folder, const QString& FileName,
                     const QString& Filter) override;

    // Answers in order: "yes", "no" for questions, a path (or "" to cancel) for file dialogs.
    void AnswerQuestion(bool Yes) { FQuestions.push_back(Yes); }
    void AnswerFile(const QString& Path) { FFiles.push_back(Path); }
    std::vector<TAsked> Asked;
    // Called for every dialog asked, after its answer was chosen.
    std::function<void(const TAsked&, const QString& Answer)> OnAsked;
    // The texts of every information box shown, in order.
    QStringList Infos() const;
    QStringList Questions() const;

private:
    QString NextFile();
    std::deque<bool> FQuestions;
    std::deque<QString> FFiles;
};

}  // namespace celdomo
