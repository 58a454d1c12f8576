// Shows every skinned control with the default skin's pictures, in every state, in windows
// skinned like the program's own: for looking at the skin and for screenshots.
//
//     skin-gallery                      the windows, until closed
//     skin-gallery --screenshot FILE    shows them, saves one picture of all of them, exits
//     skin-gallery --skin ARCHIVE       re-skins every skinnable control from a skin archive
//                                       (a zip with the XML description and its pictures)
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
#include "skin/uLumListBox.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinLEDDigtal.h"
#include "skin/uLumSkinMgr.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uLumSkinScrollBar.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uLumUtils.h"
#include "skin/uSectionTrackBar.h"
#include "skin/uSkinCombobox.h"
#include "skin/uSkinProgressBar.h"

using namespace celdomo;

namespace {

// A missing picture is reported but does not stop the gallery: the null image goes on to the
// caller.
QImage Pic(const char* Name) {
    QImage img = DefaultSkin::Picture(QString::fromLatin1(Name));
    if (img.isNull()) std::fprintf(stderr, "skin-gallery: picture %s is missing\n", Name);
    return img;
}

// A skinned window whose own painting adds captions, grooves and picture samples.
class TGalleryWindow : public QWidget {
public:
    // Glyph names the window's background picture and Split the point handed to the skin for
    // dividing it. The controls are placed later by the Build functions at fixed coordinates, so
    // Size has to suit them.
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
        // The drawings run in the order they were added, so later ones cover earlier ones. They
        // run at every repaint, long after the function that added them returned, and share one
        // painter: a pen or font set by one stays for the next.
        for (auto& draw : Extras) draw(p);
    }

private:
    TLumSkinPlayForm* FSkin = nullptr;
};

// Only stores the drawing. Rectangle, text and colour are captured by value because they must
// outlive this call; an invalid Colour stands for the skin's text colour, looked up at painting
// time.
void Caption(TGalleryWindow& W, QRect R, const QString& Text, QColor Colour = QColor()) {
    W.Extras.push_back([R, Text, Colour](QPainter& p) {
        QFont f = p.font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(Colour.isValid() ? Colour : DefaultSkin::Text());
        p.drawText(R, Qt::AlignLeft | Qt::AlignVCenter, Text);
    });
}

// The window paints the groove beneath the track bar, which is its child and shows on top. The
// geometry is copied here, so call this after the bar has been placed; moving the bar later leaves
// the groove behind.
void Groove(TGalleryWindow& W, QRect BarGeometry) {
    W.Extras.push_back(
        [BarGeometry](QPainter& p) { DefaultSkin::PaintTrackGroove(p, BarGeometry); });
}

// Frames is the number of pictures side by side in the strip. Hot and Pressed fix the look through
// the preview state, so a screenshot shows it without a mouse. The pointer returned is for further
// settings; the button belongs to Parent.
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

// Normal, hover, pressed, disabled. The loops over s rely on this order: s == 1 is hover, s == 2
// pressed and s == 3 disabled.
const char* const kStates[4] = {"正常", "悬停", "按下", "禁用"};

void BuildMain(TGalleryWindow& W) {
    // Window buttons in the title band: minimise and close, each normal, hover, pressed.
    const int right = W.width() - 8;
    // The two groups stand side by side in steps of 30. With a width of 980, right is 972:
    // minimise lands at 792, 822 and 852, close at 882, 912 and 942.
    for (int k = 0; k < 3; ++k) {
        Button(&W, "btnMin", 3, QPoint(right - (6 - k) * 30, 7), k == 1, k == 2);
        Button(&W, "btnExit", 3, QPoint(right - (3 - k) * 30, 7), k == 1, k == 2);
    }

    // Large buttons: four frames each.
    const char* const large[8] = {"btnOpen",   "btnPlay",       "btnPause",    "btnCutStart",
                                  "btnCutEnd", "btnListenRing", "btnSaveRing", "btnSendToPhone"};
    // The skin element each would take its look from (--skin).
    const TSkinButtonKind kinds[8] = {bkOpen, bkPlay, bkPause, bkSelf,
                                      bkSelf, bkSelf, bkSelf,  bkSelf};
    // CheckScreenshot repeats these two numbers as 60 and 50 to find the first button, so change
    // them together. The picture samples at the bottom start from x0 as well.
    const int x0 = 60, y0 = 50;
    // One row per state, 50 apart, and one column per button, 106 apart: the eighth button starts
    // at 60 + 7 * 106 = 802.
    for (int s = 0; s < 4; ++s) {
        Caption(W, QRect(14, y0 + s * 50, 44, 44), QString::fromUtf8(kStates[s]));
        for (int i = 0; i < 8; ++i) {
            Button(&W, large[i], 4, QPoint(x0 + i * 106, y0 + s * 50), s == 1, s == 2, s != 3)
                ->SetSkinButtonKind(kinds[i]);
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
        // The strip holds three frames side by side, so a third of its width is one button. The
        // buttons differ in width, and the next column starts 14 pixels after this one; a missing
        // picture has width 0 and only adds the gap.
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
    // Each pass shows one state at another position: the progress sliders stand at 150, 370, 590
    // and 810 of 1000, the volume sliders at 10, 35, 60 and 85 of 100.
    for (int s = 0; s < 4; ++s) {
        auto* progress = new TLumSkinTrackBar(&W);
        progress->setGeometry(x0, y + s * 24, 420, 12);
        progress->SetMax(1000);
        progress->SetSkinTrackBarKind(tkProgress);
        progress->SetSliderImage(Pic("sliderProgress"));
        progress->SetPosition(150 + s * 220);
        progress->SetPreviewState(s == 1, s == 2);
        progress->setEnabled(s != 3);
        progress->setToolTip(QString::fromUtf8("播放进度"));
        Groove(W, progress->geometry());

        auto* volume = new TLumSkinTrackBar(&W);
        // Three pixels higher than the progress bar, so that both share a middle line: y + 6 for
        // the bar 12 high, y - 3 + 8.5 for the one 17 high.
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
    // The selections narrow from bar to bar: 150 to 850, 250 to 700, 350 to 550. The four preview
    // flags pick out the first slider on the second bar and the second slider on the third.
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
    // The bar as tall as the main window's, with a song's waveform (peaks, RMS inside), three
    // suggested sections' flags (the second taken) and the play line.
    {
        auto* wave = new TSectionTrackBar(&W);
        wave->SetSliderPic(Pic("sectionSlider"));
        wave->SetSectionFillPic(Pic("sectionFill"));
        wave->setGeometry(x0, y + 100, 470, 66);
        wave->SetWaveColors(DefaultSkin::Accent(), DefaultSkin::MutedText(), DefaultSkin::Text());
        // Made-up peaks for 800 slices of a song: lowest value, highest value and loudness of each
        // slice.
        std::vector<float> mins(800), maxs(800), rms(800);
        for (size_t i = 0; i < mins.size(); ++i) {
            // A quiet intro, verses and louder choruses, beats on every fourth slice.
            const double t = static_cast<double>(i) / 800.0;
            // The song is cut into sixths, quiet and loud in turn. Slice 400 has t = 0.5 and falls
            // in sixth 3, an odd one, so level is 0.8; 400 % 8 is 0, so beat is 1.0. That gives a
            // maximum of 0.8, a minimum of -0.76 and an RMS of 0.32, well inside the peaks.
            const double level = t < 0.12 ? 0.06 : (static_cast<int>(t * 6) % 2 == 0 ? 0.35 : 0.8);
            const double beat = i % 8 < 2 ? 1.0 : 0.7;
            maxs[i] = static_cast<float>(level * beat);
            mins[i] = -maxs[i] * 0.95f;
            rms[i] = static_cast<float>(level * beat * 0.4);
        }
        wave->SetPeaks(mins, maxs, rms);
        // The selection is set to the same limits as candidate 0 below, so the flag shown as taken
        // agrees with the marked section, and the play line at 560 falls inside it.
        wave->SetSelStart(500);
        wave->SetSelEnd(640);
        // Read as thousandths of the song, the three sections start at or close to its loud
        // sixths. The index counts in list order: 0 is the section from 500, though it is the
        // second from the left.
        wave->SetCandidates({{500, 640, {}}, {170, 310, {}}, {830, 970, {}}});
        wave->SetCurrentCandidate(0);
        wave->SetPlayPosition(560);
    }
    Caption(W, QRect(x0 + 480, y + 116, 80, 26), QString::fromUtf8("波形"));

    // LED time displays: elapsed, remaining, the hour mark.
    const int ledX = x0 + 600;
    const struct {
        int Seconds;
        TTimeType Type;
        const char* Text;
    } leds[3] = {
        {75, ttPass, "当前时间："}, {75, ttLeave, "剩余时间："}, {3600, ttPass, "一小时："}};
    // 75 seconds are shown both as elapsed and as remaining time, and 3600 seconds bring in the
    // hour. Each display stands 80 pixels to the right of its caption's left edge, just past the
    // caption.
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
    // py is captured by value because the drawing runs after BuildMain has returned. x0 needs no
    // capture, being a constant known at compile time.
    W.Extras.push_back([py](QPainter& p) {
        int x = x0;
        auto show = [&](const char* name) {
            // Asks for the picture directly and not through Pic, which would print its message
            // again at every repaint if one were missing.
            const QImage img = DefaultSkin::Picture(QString::fromLatin1(name));
            // Centres the picture in a band 24 high: one of height 16 starts 4 pixels down.
            DrawPiece(p, x, py + (24 - img.height()) / 2, img.width(), img.height(), img, 0, 0, 0,
                      0);
            x += img.width() + 16;
        };
        // Leaves room for the bar that main places at x = 60 with a width of 220, so the first
        // picture starts at 296.
        x += 220 + 16;  // the progress bar at 60 %
        show("comboArrow");
        show("listIcon");
        show("scrollButtons");
        show("scrollSlider");
        show("scrollBack");
    });
}

TSkinProgressBar* ProgressBar(QWidget* Parent, QRect Geometry, int Percent) {
    auto* bar = new TSkinProgressBar(Parent);
    bar->setGeometry(Geometry);
    bar->SetGlyph(Pic("progress"));
    bar->SetShowText(true);
    bar->SetPosition(Percent);
    return bar;
}

void BuildProgress(TGalleryWindow& W) {
    W.Skin()->SetTitleBmp(Pic("titleExport"));
    Caption(W, QRect(20, 34, 300, 20), QString::fromUtf8("正在保存铃声......"));
    ProgressBar(&W, QRect(20, 58, 250, 17), 37);
    Button(&W, "btnCancel", 3, QPoint(290, 54), false, false);
}

void BuildMobile(TGalleryWindow& W) {
    Caption(W, QRect(38, 0, 200, 30), QString::fromUtf8("Zarnu手机铃声"), Qt::white);
    Button(&W, "btnClose", 3, QPoint(W.width() - 34, 4), false, false);
    // Holding W by reference is sound because the drawing is stored in W and cannot outlive it.
    // The size is read at painting time, so the panel follows a resize.
    W.Extras.push_back([&W](QPainter& p) {
        p.setPen(DefaultSkin::Line());
        p.setBrush(DefaultSkin::Band());
        // The one-pixel outline reaches one pixel past the given width and height. In a window 498
        // wide it runs from 6 to 491, which leaves 6 pixels free on both sides.
        p.drawRect(QRect(6, 30, W.width() - 13, W.height() - 37));
    });
    // Added after the panel, so that the panel's fill does not cover it.
    Caption(W, QRect(20, 40, 300, 20), QString::fromUtf8("订购页面"), DefaultSkin::MutedText());
}

TLumSkinScrollBar* ScrollBar(QWidget* Parent, QRect Geometry, TScrollBarKind Kind) {
    auto* bar = new TLumSkinScrollBar(Parent);
    bar->SetKind(Kind);
    // Matches the 17 pixels that both callers give the bar across its length; change the size and
    // their geometries together.
    bar->SetScrollBarSize(17);
    bar->SetBtnBmp(Pic("scrollButtons"));
    bar->SetSliderBmp(Pic("scrollSlider"));
    bar->SetBackBmp(Pic("scrollBack"));
    bar->setGeometry(Geometry);
    return bar;
}

// The recommended-ring list as the program draws it, a list with columns and check boxes, a
// horizontal scroll bar and a combo box.
void BuildLists(TGalleryWindow& W) {
    Caption(W, QRect(38, 0, 200, 30), QString::fromUtf8("列表与滚动条"), Qt::white);
    auto* list = new TLumSkinListBox(&W);
    list->SkinListBoxKind = lbkCommon;
    // Ends at x = 8 + 300 = 308, exactly where its scroll bar begins further down.
    list->setGeometry(8, 36, 300, W.height() - 44);
    list->Header().SetHeight(0);
    list->SetAllowMultiSelected(false);
    list->SetAcceptFiles(false);
    // These colours are read back by OnDrawItem at every repaint, so a later change of them on the
    // list shows the next time it is drawn.
    list->BackgroundColor1 = QColor(0xFF, 0xFF, 0xFF);
    list->BackgroundColor2 = QColor(0xF2, 0xF7, 0xFE);
    list->SelectedColor1 = QColor(0x94, 0xEA, 0xF1);
    list->SelectedColor2 = QColor(0x1B, 0xB4, 0xF5);
    list->FontColor = QColor(0x4C, 0x61, 0x8F);
    list->SelectedFontColor = QColor(0xFF, 0xFF, 0xFF);
    const QImage icon = Pic("listIcon");
    // Keeps a plain pointer to the list, which holds this handler itself, and its own copy of the
    // icon, because the local one is gone when the rows are painted.
    list->OnDrawItem = [list, icon](QObject*, QPainter& p, const QRect& r, int index, int,
                                    TDrawStatus status) {
        // The status is a set of flags, so it is tested with a mask and not compared for equality.
        const bool selected = status & dsSelected;
        if (selected)
            GradientFillRect(p, r, list->SelectedColor1, false, list->SelectedColor2);
        else
            p.fillRect(r, index % 2 ? list->BackgroundColor2 : list->BackgroundColor1);
        DrawPiece(p, r.left() + 2, r.top() + (r.height() - icon.height()) / 2, icon.width(),
                  icon.height(), icon, 0, 0, 0, 0);
        // The text starts after the icon's 2 pixel margin, the icon and a gap of 4.
        const QRect text = r.adjusted(2 + icon.width() + 4, 0, 0, 0);
        p.setPen(selected ? list->SelectedFontColor : list->FontColor);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   list->Caption(index));
        // Rows 0, 3, 6 and so on get a red mark. Measuring the caption with the painter's current
        // font puts the mark 4 pixels behind its end, whatever its length.
        if (index % 3 == 0) {
            p.setPen(Qt::red);
            p.drawText(
                text.adjusted(p.fontMetrics().horizontalAdvance(list->Caption(index)) + 4, 0, 0, 0),
                Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("new"));
        }
    };
    list->BeginUpdate();
    // Rings are numbered from 1 and the singers repeat from 1 to 5: row 7 reads as ring 8 by
    // singer 3.
    for (int i = 0; i < 24; ++i)
        list->AddItem(QString::fromUtf8("推荐铃声 %1 - 歌手 %2").arg(i + 1).arg(i % 5 + 1));
    list->EndUpdate();
    list->SetTopIndex(0);
    list->SetItemIndex(2);
    list->SetScrollBar(ScrollBar(&W, QRect(308, 36, 17, W.height() - 44), sbVertical));

    auto* columns = new TLumSkinListBox(&W);
    columns->SkinListBoxKind = lbkSearchResult;
    columns->setGeometry(335, 36, 155, 90);
    columns->Header().SetColumns({QString::fromUtf8("名称=90"), QString::fromUtf8("时长=-1")});
    // Both check box pictures go into one image, unchecked in the left 16 pixels and checked in
    // the right. Only the first 16 by 16 pixels of each button strip are used. The inner block
    // ends the painter before the image is handed on.
    QImage checks(32, 16, QImage::Format_RGB32);
    {
        QPainter p(&checks);
        p.drawImage(0, 0, Pic("btnUnCheck"), 0, 0, 16, 16);
        p.drawImage(16, 0, Pic("btnCheck"), 0, 0, 16, 16);
    }
    columns->SetCheckedBmp(checks);
    columns->SetShowChecked(true);
    for (int i = 0; i < 3; ++i)
        columns->AddItem(QString::fromUtf8("铃声 %1").arg(i + 1), nullptr, false, i != 1, i == 0);
    columns->SetItemIndex(0);

    // Belongs to no list, so its values are set by hand.
    auto* horizontal = ScrollBar(&W, QRect(335, 132, 155, 17), sbHorizontal);
    horizontal->SetParams(0, 100, 20, 30);

    auto* combo = new TSkinComboBox(&W);
    combo->setGeometry(335, 156, 155, 20);
    combo->addItems({QString::fromUtf8("高品质"), QString::fromUtf8("标准品质")});
    // The same colour as the list's text: 76, 97, 143 is 4C, 61, 8F in hexadecimal.
    combo->SetBorderColor(QColor(76, 97, 143));
    combo->SetArrowButtonPic(Pic("comboArrow"));
    combo->setCursor(Qt::PointingHandCursor);
}

// Every skinnable control of the windows, registered with the manager and re-skinned from it.
int ApplySkinArchive(TLumSkinManager& Manager, const std::vector<TGalleryWindow*>& Windows) {
    int count = 0;
    for (TGalleryWindow* w : Windows) {
        // A generic lambda, because each control type is passed with its own type; count grows
        // with every control attached.
        const auto attach = [&](auto* control) {
            control->SetSkinManager(&Manager);
            ++count;
        };
        attach(w->Skin());
        // findChildren searches all levels below the window but finds only controls that exist
        // already, so the windows must be fully built before this function is called.
        for (auto* c : w->findChildren<TLumSkinButton*>()) attach(c);
        for (auto* c : w->findChildren<TLumSkinTrackBar*>()) attach(c);
        for (auto* c : w->findChildren<TLumSkinLEDDigtal*>()) attach(c);
        for (auto* c : w->findChildren<TLumSkinListBox*>()) attach(c);
        for (auto* c : w->findChildren<TLumSkinScrollBar*>()) attach(c);
    }
    // The gallery keeps its own layout: places stay, looks change.
    const int found = Manager.ApplyToAll(false, 0, false);
    // Captions, grooves and samples are painted by the windows themselves, so the windows are
    // asked to repaint as well.
    for (TGalleryWindow* w : Windows) w->update();
    std::printf("skin-gallery: %d of %d controls re-skinned\n", found, count);
    return found;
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
        // The pictures flow from left to right in rows; rowH keeps the height of the tallest
        // picture in the current row.
        int x = 10, y = 10, rowH = 0;
        for (const QString& name : DefaultSkin::Names()) {
            // These three are the window backgrounds, already seen on the gallery's windows.
            if (name == QLatin1String("frmMain") || name == QLatin1String("frmMobile") ||
                name == QLatin1String("frmProgress"))
                continue;
            const QImage img = DefaultSkin::Picture(name);
            if (img.width() > 200) continue;  // the large buttons show in the main window
            const QSize s = img.size() * 2;
            // Starts a new row when the picture would cross the right margin of 10. The 22 pixels
            // added to the row height leave space for the name, written 13 below the picture.
            if (x + s.width() > width() - 10) {
                x = 10;
                y += rowH + 22;
                rowH = 0;
            }
            p.drawImage(QRect(QPoint(x, y), s), img);  // magenta shown as it is
            p.setPen(QColor(0xC8, 0xD2, 0xE0));
            p.drawText(QPoint(x, y + s.height() + 13), name);
            // A narrow picture still takes 90 pixels, so that its name has room before the next
            // one.
            x += std::max(s.width(), 90) + 14;
            rowH = std::max(rowH, s.height());
        }
    }
};

QRect ScreenshotArea(const std::vector<QWidget*>& Windows) {
    QRect all;
    // The union starts from a null rectangle, which adds nothing, and uses the outer frames, so
    // decorations drawn by the window system are inside the area too.
    for (QWidget* w : Windows) all |= w->frameGeometry();
    return all;
}

QImage ComposeScreenshot(const std::vector<QWidget*>& Windows) {
    const QRect all = ScreenshotArea(Windows);
    QImage out(all.size(), QImage::Format_RGB32);
    // The backdrop seen between the windows when the picture is composed; a grab of the screen
    // replaces it entirely.
    out.fill(QColor(0x40, 0x44, 0x4C));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // From the screen itself, so window shapes and stacking show as a user sees them.
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(
            0, all.x(), all.y(), all.width(), all.height());
        // An empty grab is no failure: the windows are then composed below as on other platforms.
        if (!screen.isNull()) return screen.toImage().convertToFormat(QImage::Format_RGB32);
    }
    QPainter p(&out);
    for (QWidget* w : Windows) {
        // Renders the window with its child controls by itself, whatever covers it on the screen.
        // Windows later in the list are drawn over earlier ones.
        const QPixmap shot = w->grab();
        // An empty mask means the window has no shape of its own, so the whole rectangle counts.
        // Otherwise the mask cuts away corners that the rendered picture still contains.
        QRegion clip = w->mask().isEmpty() ? QRegion(w->rect()) : w->mask();
        // Moves the clip from the window's coordinates to the picture's: a window at (1000, 10) in
        // an area starting at (10, 10) is drawn at (990, 0).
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
    // The main window's corner inside the shot; positions passed to expect are relative to it.
    const QPoint o = Main.pos() - ShotOrigin;
    bool ok = true;
    auto expect = [&](QPoint at, QRgb want, const char* what) {
        // Drops the alpha byte, so only the colours are compared. A mismatch is reported and the
        // checks go on, so one run lists every failure.
        const QRgb got = Shot.pixel(o + at) & 0xFFFFFF;
        if (got != (want & 0xFFFFFF)) {
            std::fprintf(stderr, "skin-gallery: %s: pixel %06x, expected %06x\n", what, got,
                         want & 0xFFFFFF);
            ok = false;
        }
    };
    // The same coordinates serve for glyph and window, so this point must lie where the skin draws
    // the glyph neither shifted nor stretched.
    expect(QPoint(300, 3), glyph.pixel(300, 3), "title band");
    // 60 and 50 are x0 and y0 of BuildMain, the place of the first button; (49, 4) is a point
    // inside its first frame, the normal state. Moving that button makes this check fail.
    expect(QPoint(60 + 49, 50 + 4), open.pixel(49, 4), "button frame 0");
    // Only magenta counts as wrong here: with the corner cut away, whatever lies behind the window
    // shows, and its colour is not known.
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
    std::string skinArchive;
    // QApplication has already taken its own options, such as -platform, out of argv. An option
    // without its value falls through to the usage message.
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--screenshot") && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
        } else if (a == QLatin1String("--skin") && i + 1 < argc) {
            skinArchive = argv[++i];
        } else {
            std::fprintf(stderr, "usage: skin-gallery [--skin ARCHIVE] [--screenshot FILE]\n");
            return 2;
        }
    }
    // Declared before the windows, so it is destroyed after them and their controls do not outlast
    // the manager they were given.
    TLumSkinManager manager;
    if (!skinArchive.empty()) {
        try {
            // Read before a window exists, so an unreadable archive ends the program without
            // showing anything.
            manager.LoadFromArchive(skinArchive);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "skin-gallery: cannot load %s: %s\n", skinArchive.c_str(),
                         e.what());
            return 2;
        }
    }

    TGalleryWindow main("frmMain", DefaultSkin::MainSplit(), QSize(980, 720));
    main.setWindowTitle(QString::fromUtf8("Celdomo铃声制作软件 — 皮肤"));
    main.Skin()->SetSkinFormKind(fkMain);
    BuildMain(main);
    // Fills the 220 pixels that the picture samples of BuildMain leave free at the bottom.
    ProgressBar(&main, QRect(60, main.height() - 26, 220, 16), 60);
    main.move(10, 10);

    TGalleryWindow progress("frmProgress", DefaultSkin::ProgressSplit(), QSize(390, 101));
    BuildProgress(progress);
    // The windows are laid out without overlap: the main window ends at x = 990, the others start
    // at 1000. Downwards they run from 10 to 111, 130 to 549 and 555 to 740, where the sheet
    // begins.
    progress.move(1000, 10);

    TGalleryWindow mobile("frmMobile", DefaultSkin::MobileSplit(), QSize(498, 419));
    BuildMobile(mobile);
    mobile.move(1000, 130);

    TGalleryWindow lists("frmMobile", DefaultSkin::MobileSplit(), QSize(498, 185));
    BuildLists(lists);
    lists.move(1000, 555);

    if (!skinArchive.empty()) {
        try {
            // Comes after the windows are built, so that their controls are found, and before they
            // are shown, so that the first painting has the new look.
            ApplySkinArchive(manager, {&main, &progress, &mobile, &lists});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "skin-gallery: cannot apply %s: %s\n", skinArchive.c_str(),
                         e.what());
            return 2;
        }
    }

    TPictureSheet sheet;
    sheet.setWindowFlags(Qt::FramelessWindowHint);
    // Its right edge, 10 + 1488 = 1498, lines up with that of the windows placed at x = 1000 and
    // 498 wide.
    sheet.setGeometry(10, 740, 1488, 250);

    std::vector<QWidget*> windows = {&main, &progress, &mobile, &lists, &sheet};
    for (QWidget* w : windows) w->show();

    if (screenshot.isEmpty()) return app.exec();

    // Stays 1 if the windows are closed before the picture was taken. The exit codes are 0 for
    // success, 1 for no picture, 2 for bad arguments or a bad skin, and 3 for a picture that was
    // saved but failed the check.
    int rc = 1;
    // The delay gives the windows time to appear and paint before the screen is read. The timer
    // fires inside app.exec below, while main's variables still exist, so capturing them by
    // reference holds.
    QTimer::singleShot(800, [&] {
        const QImage shot = ComposeScreenshot(windows);
        // The format is named, so the file is a PNG whatever its name ends in.
        if (shot.isNull() || !shot.save(screenshot, "PNG")) {
            std::fprintf(stderr, "skin-gallery: cannot write %s\n", qPrintable(screenshot));
            rc = 1;
        } else {
            std::printf("skin-gallery: %dx%d screenshot written to %s\n", shot.width(),
                        shot.height(), qPrintable(screenshot));
            // A skin of one's own changes the pictures the check knows.
            rc = !skinArchive.empty() ||
                         CheckScreenshot(shot, ScreenshotArea(windows).topLeft(), main)
                     ? 0
                     : 3;
        }
        app.quit();
    });
    app.exec();
    return rc;
}
