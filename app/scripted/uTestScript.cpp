#include "app/scripted/uTestScript.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>

#include "app/uMainActions.h"
#include "app/uSectionMarking.h"
#include "app/ufrmMain.h"
#include "skin/uLumSkinPlayForm.h"

namespace celdomo {

namespace {

// Names are matched against the window itself as well as its children, because findChild searches
// descendants only. A name the modal window lacks is still looked for in the other top-level
// windows; null means it is nowhere yet.
QWidget* FindWidget(const QString& Name) {
    // The modal window first: a step pressing OK means the one in front.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal->objectName() == Name) return modal;
        if (auto* w = modal->findChild<QWidget*>(Name)) return w;
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == Name) return top;
        if (auto* w = top->findChild<QWidget*>(Name)) return w;
    }
    return nullptr;
}

// The skin of the main window, which runs its drags.
TLumSkinPlayForm* SkinOf(QWidget* Window) {
    // Direct children only, so a skin belonging to a nested widget is not taken for the window's
    // own.
    return Window->findChild<TLumSkinPlayForm*>(QString(), Qt::FindDirectChildrenOnly);
}

// At is in To's own coordinates. Buttons is the state after the event, so a release passes
// NoButton. sendEvent delivers at once: the handler has run by the time this returns.
void SendMouse(QWidget* To, QEvent::Type Type, QPoint At, Qt::MouseButtons Buttons) {
    QMouseEvent e(Type, At, To->mapToGlobal(At), Qt::LeftButton, Buttons, Qt::NoModifier);
    QApplication::sendEvent(To, &e);
}

}  // namespace

std::unique_ptr<TTestScript> TTestScript::FromEnvironment() {
    const char* path = std::getenv("CELDOMO_TEST_SCRIPT");
    // No script is no error: the caller gets null and the program runs as usual.
    if (path == nullptr || path[0] == '\0') return nullptr;
    QFile file(QString::fromLocal8Bit(path));
    QStringList lines;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) lines << line;
        }
    } else {
        std::fprintf(stderr, "test script: cannot read %s\n", path);
        // Step knows no word "fail", so this one-line script ends in Fail at the first tick, and
        // an unreadable script gives exit status 3 instead of a run without steps.
        lines << QStringLiteral("fail");
    }
    return std::make_unique<TTestScript>(lines);
}

TTestScript::TTestScript(const QStringList& Lines) {
    for (const QString& line : Lines) {
        const QString word = line.section(QLatin1Char(' '), 0, 0);
        // The rest of the line stays whole, spaces included, so a path may contain them: "shot
        // /tmp/a b.png" gives "shot" and "/tmp/a b.png".
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (word == QLatin1String("answer-save") || word == QLatin1String("answer-open")) {
            // Answers are queued before any step runs, so their place among the steps does not
            // matter, only their order among themselves.
            FDialogs.AnswerFile(rest);
        } else if (word == QLatin1String("answer-yes") || word == QLatin1String("answer-no")) {
            FDialogs.AnswerQuestion(word == QLatin1String("answer-yes"));
        } else {
            FSteps << line;
        }
    }
    FDialogs.OnAsked = [](const TScriptedDialogs::TAsked& Asked, const QString& Answer) {
        std::fprintf(stderr, "dialog %s: %s -> %s\n", qPrintable(Asked.Kind),
                     qPrintable(Asked.Text), qPrintable(Answer));
    };
    FTimer.setInterval(50);
    connect(&FTimer, &QTimer::timeout, this, [this] { Step(); });
}

void TTestScript::Start(TfrmMain& Window) {
    // Only the pointer is kept, and Step uses it unchecked: the window has to outlive the running
    // timer.
    FWindow = &Window;
    FStepStarted = QDateTime::currentMSecsSinceEpoch();
    FTimer.start();
}

void TTestScript::Fail(const QString& Why) {
    std::fprintf(stderr, "test script: %s\n", qPrintable(Why));
    // Set as well as the exit code, because main asks Failed() after the event loop has ended and
    // returns 3 whatever that loop gave back.
    FFailed = true;
    FTimer.stop();
    QApplication::exit(3);
}

void TTestScript::Step() {
    if (FSteps.isEmpty()) {
        FTimer.stop();
        return;
    }
    const QString line = FSteps.front();
    const QString word = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool done = false;
    if (word == QLatin1String("wait-song")) {
        done = FWindow->SongLoaded() && FWindow->Actions->Enabled(QStringLiteral("save"));
    } else if (word == QLatin1String("wait-visible")) {
        QWidget* w = FindWidget(rest);
        done = w != nullptr && w->isVisible();
    } else if (word == QLatin1String("click") && QApplication::activeModalWidget() == nullptr &&
               FWindow->Actions->Find(rest) != nullptr) {
        // An action of the main window, as its button or key runs it; after this step returns,
        // for the reason below.
        FSteps.removeFirst();
        FStepStarted = now;
        QMetaObject::invokeMethod(
            FWindow, [this, rest] { FWindow->Actions->Trigger(rest); }, Qt::QueuedConnection);
        return;
    } else if (word == QLatin1String("click")) {
        auto* button = qobject_cast<TLumGraphicButton*>(FindWidget(rest));
        if (button == nullptr) return Fail(QStringLiteral("no button ") + rest);
        FSteps.removeFirst();
        FStepStarted = now;
        // Clicking may open a modal window whose own loop must run the next steps, so the
        // click happens after this step returns (a timer never fires inside its own slot).
        QMetaObject::invokeMethod(
            button, [button] { button->Click(); }, Qt::QueuedConnection);
        return;
    } else if (word == QLatin1String("shot")) {
        QPixmap shot;
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            const QRect r = FWindow->frameGeometry();
            shot = FWindow->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        }
        if (shot.isNull()) shot = FWindow->grab();
        if (!shot.save(rest, "PNG")) return Fail(QStringLiteral("cannot write ") + rest);
        done = true;
    } else if (word == QLatin1String("geometry")) {
        // geometry NAME FILE: the named widget's centre on the screen, "X Y", so a test can
        // point real input at it wherever the layout puts it.
        const QStringList parts = rest.split(QLatin1Char(' '));
        QWidget* w = parts.size() == 2 ? FindWidget(parts[0]) : nullptr;
        if (w == nullptr) return Fail(QStringLiteral("no widget ") + rest);
        QFile out(parts[1]);
        if (!out.open(QIODevice::WriteOnly)) return Fail(QStringLiteral("cannot write ") + rest);
        const QPoint centre = w->mapToGlobal(w->rect().center());
        out.write(QStringLiteral("%1 %2\n").arg(centre.x()).arg(centre.y()).toUtf8());
        done = true;
    } else if (word == QLatin1String("texts")) {
        // The window's title and visible label texts, one a line, for checks of the language.
        QFile out(rest);
        if (!out.open(QIODevice::WriteOnly)) return Fail(QStringLiteral("cannot write ") + rest);
        QStringList texts{FWindow->windowTitle()};
        for (const QLabel* l : FWindow->findChildren<QLabel*>())
            if (l->isVisible() && !l->text().isEmpty()) texts << l->text();
        out.write(texts.join(QLatin1Char('\n')).toUtf8() + '\n');
        done = true;
    } else if (word == QLatin1String("first-paint")) {
        done = FWindow->FFirstPaintMs != 0;
        if (done) {
            std::printf("first-paint-epoch-ms %lld\n",
                        static_cast<long long>(FWindow->FFirstPaintMs));
            std::fflush(stdout);
        }
    } else if (word == QLatin1String("first-peaks")) {
        const TSectionMarking* marking = FWindow->Marking.get();
        done = marking != nullptr && marking->FirstPeaksDelayMs() >= 0;
        if (done) {
            std::printf("first-peaks-ms %lld\noverview-bytes %lld\n",
                        static_cast<long long>(marking->FirstPeaksDelayMs()),
                        static_cast<long long>(marking->OverviewBytes()));
            std::fflush(stdout);
        }
    } else if (word == QLatin1String("rss")) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& l : status.readAll().split('\n'))
                if (l.startsWith("VmRSS:"))
                    std::printf("rss-kb %s\n", l.mid(6).trimmed().constData());
        }
        std::fflush(stdout);
        done = true;
    } else if (word == QLatin1String("drag")) {
        // A press at a point of the window, a move by an offset and the release, through the
        // window's own event path (no pointer of the window system takes part).
        const QStringList n = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (n.size() != 4) return Fail(QStringLiteral("drag needs X Y DX DY: ") + line);
        const QPoint at(n[0].toInt(), n[1].toInt());
        const QPoint to = at + QPoint(n[2].toInt(), n[3].toInt());
        SendMouse(FWindow, QEvent::MouseButtonPress, at, Qt::LeftButton);
        SendMouse(FWindow, QEvent::MouseMove, to, Qt::LeftButton);
        SendMouse(FWindow, QEvent::MouseButtonRelease, to, Qt::NoButton);
        done = true;
    } else if (word == QLatin1String("wait-drags")) {
        // Until the skin has handed this many moves and resizes to the window system; then
        // prints how every drag went and the window's size.
        TLumSkinPlayForm* skin = SkinOf(FWindow);
        if (skin == nullptr) return Fail(QStringLiteral("the window has no skin"));
        const QStringList n = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const TLumSkinPlayForm::TDragCounts& c = skin->DragCounts();
        done = n.size() == 2 && c.SystemMoves >= n[0].toInt() && c.SystemResizes >= n[1].toInt();
        if (done) {
            std::printf("drags system-moves %d system-resizes %d refused %d manual %d\n",
                        c.SystemMoves, c.SystemResizes, c.Refused, c.Manual);
            std::printf("size %d %d\n", FWindow->width(), FWindow->height());
            std::fflush(stdout);
        }
    } else if (word == QLatin1String("wait-file")) {
        done = QFileInfo(rest).size() > 0;
    } else if (word == QLatin1String("sleep")) {
        done = now - FStepStarted >= rest.toLongLong();
    } else if (word == QLatin1String("quit")) {
        FSteps.clear();
        FTimer.stop();
        FWindow->close();
        return;
    } else {
        return Fail(QStringLiteral("unknown step: ") + line);
    }
    if (done) {
        std::fprintf(stderr, "test script: done %s\n", qPrintable(line));
        FSteps.removeFirst();
        FStepStarted = now;
    } else if (now - FStepStarted > (word == QLatin1String("wait-file") ? 60000 : 20000)) {
        // A file comes from the test's side, which may be slow on a loaded machine.
        Fail(QStringLiteral("timed out: ") + line);
    }
}

}  // namespace celdomo
