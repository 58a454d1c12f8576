// Shows every skinned control with the default skin's pictures, in every state, in windows
// skinned like the program's own: for looking at the skin and for screenshots.
//
//     skin-gallery                      the windows, until closed
//     skin-gallery --screenshot FILE    shows them, saves one picture of all of them, exits
//
// The screenshot is taken from the screen where the window system allows it (X11, so window
// shapes show), else composed from the windows' own pictures.
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <vector>

#include "skin/uDefaultSkin.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinLEDDigtal.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uLumUtils.h"
#include "skin/uSectionTrackBar.h"

using namespace celdomo;

namespace {

QImage Pic(const char* Name) {
    QImage img = DefaultSkin::Picture(QString::fromLatin1(Name));
    if (img.isNull()) std::fprintf(stderr, "skin-gallery: picture %s is missing\n", Name);
    return img;
}

// A skinned window whose own painting adds captions, grooves and picture samples.
class TGalleryWindow : public QWidget {
public:
    TGalleryWindow(const char* Glyph, QPoint Split, QSize Size) {
        FSkin = new TLumSkinPlayForm(this);
        FSkin->SetForbiddenMouseResize(false);
        FSkin->SetGlyph(Pic(Glyph));
        FSkin->SetSeparatePoint(Split);
        resize(Size);
        setFont(QFont(QStringLiteral("WenQuanYi Micro Hei"), 9));
    }
    TLumSkinPlayForm* Skin() const { return FSkin; }
    std::vector<std::function<void(QPainter&)>> Extras;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        for (auto& draw : Extras) draw(p);
    }

private:
    TLumSkinPlayForm* FSkin = nullptr;
};

void Caption(TGalleryWindow& W, QRect R, const QString& Text, QColor Colour = QColor()) {
    W.Extras.push_back([R, Text, Colour](QPainter& p) {
        QFont f = p.font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(Colour.isValid() ? Colour : DefaultSkin::Text());
        p.drawText(R, Qt::AlignLeft | Qt::AlignVCenter, Text);
    });
}

void Groove(TGalleryWindow& W, QRect BarGeometry) {
    W.Extras.push_back(
        [BarGeometry](QPainter& p) { DefaultSkin::PaintTrackGroove(p, BarGeometry); });
}

TLumSkinButton* Button(QWidget* Parent, const char* Name, int Frames, QPoint At, bool Hot,
                       bool Pressed, bool Enabled = true) {
    auto* b = new TLumSkinButton(Parent);
    b->SetStrip(Pic(Name), Frames);
    b->move(At);
    b->setCursor(Qt::PointingHandCursor);
    b->setEnabled(Enabled);
    b->SetPreviewState(Hot, Pressed);
    return b;
}

const char* const kStates[4] = {"正常", "悬停", "按下", "禁用"};

void BuildMain(TGalleryWindow& W) {
    // Window buttons in the title band: minimise and close, each normal, hover, pressed.
    const int right = W.width() - 8;
    for (int k = 0; k < 3; ++k) {
        Button(&W, "btnMin", 3, QPoint(right - (6 - k) * 30, 7), k == 1, k == 2);
        Button(&W, "btnExit", 3, QPoint(right - (3 - k) * 30, 7), k == 1, k == 2);
    }

    // Large buttons: four frames each.
    const char* const large[8] = {"btnOpen",   "btnPlay",       "btnPause",    "btnCutStart",
                                  "btnCutEnd", "btnListenRing", "btnSaveRing", "btnSendToPhone"};
    const int x0 = 60, y0 = 50;
    for (int s = 0; s < 4; ++s) {
        Caption(W, QRect(14, y0 + s * 50, 44, 44), QString::fromUtf8(kStates[s]));
        for (int i = 0; i < 8; ++i) {
            Button(&W, large[i], 4, QPoint(x0 + i * 106, y0 + s * 50), s == 1, s == 2, s != 3);
        }
    }

    // Small buttons: three frames each (disabled shows the normal frame).
    int y = y0 + 4 * 50 + 10;
    struct TSmall {
        const char* Name;
    };
    const char* const small[] = {"btnStepUp",  "btnStepDown", "btnCheck",        "btnUnCheck",
                                 "btnRadioOn", "btnRadioOff", "btnShowExConfig", "btnHideExConfig",
                                 "btnSearch",  "btnOK",       "btnCancel"};
    int x = x0;
    for (const char* name : small) {
        const QImage strip = Pic(name);
        const int fw = strip.width() / 3;
        for (int s = 0; s < 4; ++s) {
            Button(&W, name, 3, QPoint(x, y + s * 30), s == 1, s == 2, s != 3);
        }
        x += fw + 14;
    }
    for (int s = 0; s < 4; ++s)
        Caption(W, QRect(14, y + s * 30, 44, 26), QString::fromUtf8(kStates[s]));

    // Track bars: progress (12 high) and volume (17 high) in each slider state.
    y += 4 * 30 + 14;
    const char* const trackState[4] = {"正常", "悬停", "按下", "禁用"};
    for (int s = 0; s < 4; ++s) {
        auto* progress = new TLumSkinTrackBar(&W);
        progress->setGeometry(x0, y + s * 24, 420, 12);
        progress->SetMax(1000);
        progress->SetSliderImage(Pic("sliderProgress"));
        progress->SetPosition(150 + s * 220);
        progress->SetPreviewState(s == 1, s == 2);
        progress->setEnabled(s != 3);
        progress->setToolTip(QString::fromUtf8("播放进度"));
        Groove(W, progress->geometry());

        auto* volume = new TLumSkinTrackBar(&W);
        volume->setGeometry(x0 + 460, y + s * 24 - 3, 360, 17);
        volume->SetMax(100);
        volume->SetSliderImage(Pic("sliderVolume"));
        volume->SetPosition(10 + s * 25);
        volume->SetPreviewState(s == 1, s == 2);
        volume->setEnabled(s != 3);
        Groove(W, volume->geometry());
        Caption(W, QRect(14, y + s * 24 - 6, 44, 24), QString::fromUtf8(trackState[s]));
    }

    // Section bars: normal, start slider hovered, end slider pressed, sliders crossed.
    y += 4 * 24 + 10;
    for (int s = 0; s < 3; ++s) {
        auto* section = new TSectionTrackBar(&W);
        section->setGeometry(x0, y + s * 32, 470, 26);
        section->SetSliderPic(Pic("sectionSlider"));
        section->SetSectionFillPic(Pic("sectionFill"));
        section->SetSelStart(150 + s * 100);
        section->SetSelEnd(850 - s * 150);
        section->SetPreviewState(s == 1, false, false, s == 2);
    }
    Caption(W, QRect(x0 + 480, y, 80, 26), QString::fromUtf8("正常"));
    Caption(W, QRect(x0 + 480, y + 32, 80, 26), QString::fromUtf8("起点悬停"));
    Caption(W, QRect(x0 + 480, y + 64, 80, 26), QString::fromUtf8("终点按下"));

    // LED time displays: elapsed, remaining, the hour mark.
    const int ledX = x0 + 600;
    const struct {
        int Seconds;
        TTimeType Type;
        const char* Text;
    } leds[3] = {
        {75, ttPass, "当前时间："}, {75, ttLeave, "剩余时间："}, {3600, ttPass, "一小时："}};
    for (int i = 0; i < 3; ++i) {
        auto* led = new TLumSkinLEDDigtal(&W);
        led->SetDigtalBmp(Pic("ledDigits"));
        led->move(ledX + 80, y + 5 + i * 32);
        led->SetTimeType(leds[i].Type);
        led->SetDisplayTime(leds[i].Seconds);
        Caption(W, QRect(ledX, y + i * 32, 80, 26), QString::fromUtf8(leds[i].Text));
    }

    // Pictures drawn by other controls, shown as they are (twice their size below).
    const int py = W.height() - 30;
    W.Extras.push_back([py, x0](QPainter& p) {
        int x = x0;
        auto show = [&](const char* name) {
            const QImage img = DefaultSkin::Picture(QString::fromLatin1(name));
            DrawPiece(p, x, py + (24 - img.height()) / 2, img.width(), img.height(), img, 0, 0, 0,
                      0);
            x += img.width() + 16;
        };
        // A progress bar at 60 % from the 8-column glyph: caps, fill, empty track.
        const QImage g = DefaultSkin::Picture(QStringLiteral("progress"));
        const int w = 220, h = g.height();
        const int fill = (w - 2) * 60 / 100 + 1;
        p.drawImage(QRect(x, py + 4, 3, h), g, QRect(0, 0, 3, h));
        p.drawImage(QRect(x + w - 3, py + 4, 3, h), g, QRect(4, 0, 3, h));
        p.drawImage(QRect(x + 1, py + 4, fill - 1, h), g, QRect(7, 0, 1, h));
        p.drawImage(QRect(x + fill, py + 4, w - 1 - fill, h), g, QRect(3, 0, 1, h));
        QFont f = p.font();
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(104, 145, 163));
        p.drawText(QRect(x, py + 4, w, h), Qt::AlignCenter, QStringLiteral("60%"));
        x += w + 16;
        show("comboArrow");
        show("listIcon");
        show("scrollButtons");
        show("scrollSlider");
        show("scrollBack");
    });
}

void BuildProgress(TGalleryWindow& W) {
    W.Skin()->SetTitleBmp(Pic("titleExport"));
    Caption(W, QRect(20, 34, 300, 20), QString::fromUtf8("正在保存铃声......"));
    W.Extras.push_back([](QPainter& p) {
        const QImage g = DefaultSkin::Picture(QStringLiteral("progress"));
        const int x = 20, y = 58, w = 250, h = 17;
        const int fill = (w - 2) * 37 / 100 + 1;
        p.drawImage(QRect(x, y, 3, h), g, QRect(0, 0, 3, g.height()));
        p.drawImage(QRect(x + w - 3, y, 3, h), g, QRect(4, 0, 3, g.height()));
        p.drawImage(QRect(x + 1, y, fill - 1, h), g, QRect(7, 0, 1, g.height()));
        p.drawImage(QRect(x + fill, y, w - 1 - fill, h), g, QRect(3, 0, 1, g.height()));
        QFont f = p.font();
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(104, 145, 163));
        p.drawText(QRect(x, y, w, h), Qt::AlignCenter, QStringLiteral("37%"));
    });
    Button(&W, "btnCancel", 3, QPoint(290, 54), false, false);
}

void BuildMobile(TGalleryWindow& W) {
    Caption(W, QRect(38, 0, 200, 30), QString::fromUtf8("Zarnu手机铃声"), Qt::white);
    Button(&W, "btnClose", 3, QPoint(W.width() - 34, 4), false, false);
    W.Extras.push_back([&W](QPainter& p) {
        p.setPen(DefaultSkin::Line());
        p.setBrush(DefaultSkin::Band());
        p.drawRect(QRect(6, 30, W.width() - 13, W.height() - 37));
    });
    Caption(W, QRect(20, 40, 300, 20), QString::fromUtf8("订购页面"), DefaultSkin::MutedText());
}

// Twice the size, every picture of the skin with its name.
class TPictureSheet : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x2B, 0x30, 0x3B));
        QFont f(QStringLiteral("WenQuanYi Micro Hei"));
        f.setPixelSize(11);
        p.setFont(f);
        int x = 10, y = 10, rowH = 0;
        for (const QString& name : DefaultSkin::Names()) {
            if (name == QLatin1String("frmMain") || name == QLatin1String("frmMobile") ||
                name == QLatin1String("frmProgress"))
                continue;
            const QImage img = DefaultSkin::Picture(name);
            if (img.width() > 200) continue;  // the large buttons show in the main window
            const QSize s = img.size() * 2;
            if (x + s.width() > width() - 10) {
                x = 10;
                y += rowH + 22;
                rowH = 0;
            }
            p.drawImage(QRect(QPoint(x, y), s), img);  // magenta shown as it is
            p.setPen(QColor(0xC8, 0xD2, 0xE0));
            p.drawText(QPoint(x, y + s.height() + 13), name);
            x += std::max(s.width(), 90) + 14;
            rowH = std::max(rowH, s.height());
        }
    }
};

QRect ScreenshotArea(const std::vector<QWidget*>& Windows) {
    QRect all;
    for (QWidget* w : Windows) all |= w->frameGeometry();
    return all;
}

QImage ComposeScreenshot(const std::vector<QWidget*>& Windows) {
    const QRect all = ScreenshotArea(Windows);
    QImage out(all.size(), QImage::Format_RGB32);
    out.fill(QColor(0x40, 0x44, 0x4C));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // From the screen itself, so window shapes and stacking show as a user sees them.
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(
            0, all.x(), all.y(), all.width(), all.height());
        if (!screen.isNull()) return screen.toImage().convertToFormat(QImage::Format_RGB32);
    }
    QPainter p(&out);
    for (QWidget* w : Windows) {
        const QPixmap shot = w->grab();
        QRegion clip = w->mask().isEmpty() ? QRegion(w->rect()) : w->mask();
        p.setClipRegion(clip.translated(w->pos() - all.topLeft()));
        p.drawPixmap(w->pos() - all.topLeft(), shot);
    }
    return out;
}

// What the screenshot must show of the main window: the glyph's title band, a button in its
// normal frame, and, where the screen was read, the magenta corner cut away by the shape.
bool CheckScreenshot(const QImage& Shot, QPoint ShotOrigin, const TGalleryWindow& Main) {
    const QImage glyph = DefaultSkin::Picture(QStringLiteral("frmMain"));
    const QImage open = DefaultSkin::Picture(QStringLiteral("btnOpen"));
    const QPoint o = Main.pos() - ShotOrigin;
    bool ok = true;
    auto expect = [&](QPoint at, QRgb want, const char* what) {
        const QRgb got = Shot.pixel(o + at) & 0xFFFFFF;
        if (got != (want & 0xFFFFFF)) {
            std::fprintf(stderr, "skin-gallery: %s: pixel %06x, expected %06x\n", what, got,
                         want & 0xFFFFFF);
            ok = false;
        }
    };
    expect(QPoint(300, 3), glyph.pixel(300, 3), "title band");
    expect(QPoint(60 + 49, 50 + 4), open.pixel(49, 4), "button frame 0");
    const QRgb corner = Shot.pixel(o) & 0xFFFFFF;
    if (corner == 0xFF00FF) {
        std::fprintf(stderr, "skin-gallery: the window's magenta corner is not cut away\n");
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString screenshot;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--screenshot") && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: skin-gallery [--screenshot FILE]\n");
            return 2;
        }
    }

    TGalleryWindow main("frmMain", DefaultSkin::MainSplit(), QSize(980, 720));
    main.setWindowTitle(QString::fromUtf8("Celdomo铃声制作软件 — 皮肤"));
    BuildMain(main);
    main.move(10, 10);

    TGalleryWindow progress("frmProgress", DefaultSkin::ProgressSplit(), QSize(390, 101));
    BuildProgress(progress);
    progress.move(1000, 10);

    TGalleryWindow mobile("frmMobile", DefaultSkin::MobileSplit(), QSize(498, 419));
    BuildMobile(mobile);
    mobile.move(1000, 130);

    TPictureSheet sheet;
    sheet.setWindowFlags(Qt::FramelessWindowHint);
    sheet.setGeometry(10, 740, 1488, 250);

    std::vector<QWidget*> windows = {&main, &progress, &mobile, &sheet};
    for (QWidget* w : windows) w->show();

    if (screenshot.isEmpty()) return app.exec();

    int rc = 1;
    QTimer::singleShot(800, [&] {
        const QImage shot = ComposeScreenshot(windows);
        if (shot.isNull() || !shot.save(screenshot, "PNG")) {
            std::fprintf(stderr, "skin-gallery: cannot write %s\n", qPrintable(screenshot));
            rc = 1;
        } else {
            std::printf("skin-gallery: %dx%d screenshot written to %s\n", shot.width(),
                        shot.height(), qPrintable(screenshot));
            rc = CheckScreenshot(shot, ScreenshotArea(windows).topLeft(), main) ? 0 : 3;
        }
        app.quit();
    });
    app.exec();
    return rc;
}
