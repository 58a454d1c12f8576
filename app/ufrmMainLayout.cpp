// The main window's layout: where each control sits, its pictures and its first state. The
// handlers are connected in ufrmMain.cpp.
#include <QDateTime>
#include <QPainter>
#include <algorithm>

#include "app/ufrmMain.h"
#include "app/ufrmMainLayout.h"
#include "skin/uDefaultSkin.h"

namespace celdomo {
namespace {

// The options' first row and the rows' pitch; save and send sit under the last row.
constexpr int kOptionsY = kSnapRowY + 40;
// The lists and edit fields on these rows are 22 pixels high, so a pitch of 30 leaves 8 free
// between one row and the next.
constexpr int kOptionRowHeight = 30;
QImage SkinPicture(const char* Name) { return DefaultSkin::Picture(QString::fromLatin1(Name)); }

// The button is a child of Parent, which deletes it, so callers keep the returned pointer without
// owning it. Name becomes the object name, through which findChild can reach the button; it is
// read as Latin-1, so it must stay plain ASCII. Frames goes to SetStrip together with the picture,
// so a strip with another number of frames needs the count at its call changed too.
TLumSkinButton* MakeButton(QWidget* Parent, const char* Picture, int Frames, int X, int Y,
                           const char* Name) {
    auto* b = new TLumSkinButton(Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->SetStrip(SkinPicture(Picture), Frames);
    b->move(X, Y);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The label is sized once, for the text and font it has here. No layout manages it, so a longer
// text set later does not widen it: whoever changes the text or font must call adjustSize again or
// give a fixed width, as is done below for lblFileName and lblAmp.
QLabel* MakeLabel(QWidget* Parent, const QString& Text, int X, int Y, const char* Name = "") {
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(QString::fromLatin1(Name));
    l->setAttribute(Qt::WA_TranslucentBackground);
    // Only the text colour is replaced, in a copy of the label's own palette, so its other colours
    // stay as they were.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, DefaultSkin::Text());
    l->setPalette(p);
    l->adjustSize();
    l->move(X, Y);
    return l;
}

// Makes both kinds of field: the read-only times and the fields that are typed into. In the style
// sheet the first arg fills %1, the lowest marker, although %2 stands earlier in the text;
// swapping the two calls would put the padding into the background.
QLineEdit* MakeEdit(QWidget* Parent, const QString& Text, QRect Geometry, bool ReadOnly,
                    const char* Name) {
    auto* e = new QLineEdit(Text, Parent);
    e->setObjectName(QString::fromLatin1(Name));
    e->setGeometry(Geometry);
    e->setReadOnly(ReadOnly);
    // Tab and mouse clicks pass over a read-only field, so the keyboard focus does not land where
    // nothing can be typed.
    if (ReadOnly) e->setFocusPolicy(Qt::NoFocus);
    e->setAlignment(ReadOnly ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
    // A centred time needs no padding, and three-digit minutes need the room.
    e->setStyleSheet(QStringLiteral("QLineEdit{border:1px solid #C9D6E6;border-radius:2px;"
                                    "padding:0 %2px;background:%1;color:#34485E;}")
                         .arg(ReadOnly ? QStringLiteral("#F6F9FD") : QStringLiteral("white"))
                         .arg(ReadOnly ? 1 : 3));
    return e;
}

// As wide as the longest item with the arrow beside it.
void FitComboToItems(QComboBox* Combo) {
    // Measured over the items present now, so it has to run after the list is filled. A widest
    // text of 58 pixels gives a list 88 wide; an empty list would come out 30 wide.
    int widest = 0;
    for (int i = 0; i < Combo->count(); ++i)
        widest = std::max(widest, Combo->fontMetrics().horizontalAdvance(Combo->itemText(i)));
    Combo->resize(widest + 30, Combo->height());
}

}  // namespace

// The order matters for the last call: CreateSaveControls reads the places of controls that
// CreateOptionControls makes. Creation order is also the order in which overlapping siblings are
// stacked and the default order of the Tab key.
void TfrmMain::CreateControls() {
    CreatePlayerControls();
    CreateMarkingControls();
    CreateOptionControls();
    CreateSaveControls();
}

void TfrmMain::CreatePlayerControls() {
    sknfrmMain = new TLumSkinPlayForm(this);
    sknfrmMain->SetGlyph(SkinPicture("frmMain"));
    // The coordinates below are fixed numbers worked out for a window of 700 by 570, and nothing
    // in these methods moves a control when the window's size changes.
    sknfrmMain->SetForbiddenMouseResize(true);
    sknfrmMain->SetStretchable(true);

    // Title band: minimise and close.
    btnMin = MakeButton(this, "btnMin", 3, kMainWidth - 8 - 28 - 32, 7, "btnMin");
    // Counted back from the right edge: 700 - 8 - 28 puts this button at 664, with 28 pixels for
    // itself and 8 for the margin. btnMin sits 32 further left, at 632.
    btnExit = MakeButton(this, "btnExit", 3, kMainWidth - 8 - 28, 7, "btnExit");

    // Row of the player: open, play/pause, the play time, the search box.
    const int rowY = 48;
    btnOpen = MakeButton(this, "btnOpen", 4, kMainLeft, rowY, "btnOpen");
    btnPlay = MakeButton(this, "btnPlay", 4, kMainLeft + 107, rowY, "btnPlay");
    // Play and pause share one place, so just one of them may be visible at a time. The window
    // starts with play shown but disabled and pause hidden.
    btnPause = MakeButton(this, "btnPause", 4, kMainLeft + 107, rowY, "btnPause");
    btnPlay->setEnabled(false);
    btnPause->hide();
    MakeLabel(this, Utf8Text("当前时间："), kMainLeft + 226, rowY + 13, "lblPlayTime");
    ldPlayTime = new TLumSkinLEDDigtal(this);
    ldPlayTime->setObjectName(QStringLiteral("ldPlayTime"));
    ldPlayTime->SetDigtalBmp(SkinPicture("ledDigits"));
    ldPlayTime->move(kMainLeft + 292, rowY + 13);
    // The field runs from 420 to 616 and btnSearch starts at 620, which leaves a gap of 4 pixels.
    edtSearch =
        MakeEdit(this, QString(), QRect(kMainWidth - kMainLeft - 64 - 196, rowY + 10, 196, 24),
                 false, "edtSearch");
    // MakeEdit aligns editable fields to the right, which suits the fade lengths; search text
    // reads from the left.
    edtSearch->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    btnSearch =
        MakeButton(this, "btnSearch", 3, kMainWidth - kMainLeft - 60, rowY + 10, "btnSearch");

    // Song lines.
    lblFileName = MakeLabel(this, QString(), kMainLeft, 102, "lblFileName");
    lblSongInfo = MakeLabel(this, QString(), kMainLeft, 122, "lblSongInfo");
    // Both labels were made empty and so have almost no width. The fixed 660 pixels, the window
    // less its two margins, give room for the text set later.
    for (QLabel* l : {lblFileName, lblSongInfo}) l->setFixedWidth(kMainWidth - 2 * kMainLeft);

    // Play position and section.
    tbProgress = new TLumSkinTrackBar(this);
    tbProgress->setObjectName(QStringLiteral("tbProgress"));
    tbProgress->SetSkinTrackBarKind(tkProgress);
    tbProgress->SetSliderImage(SkinPicture("sliderProgress"));
    tbProgress->setGeometry(kMainLeft, 148, kMainWidth - 2 * kMainLeft, 12);
    // At most 660 pixels are shared by 1000 steps, so one step moves the slider by less than a
    // pixel and the movement looks smooth.
    tbProgress->SetMax(1000);
    tbProgress->SetShowTrack(false);
    tbProgress->setToolTip(Utf8Text("播放进度"));

    // Takes its left edge and width from tbProgress, so that bar must be placed first. With the
    // same maximum of 1000 as well, equal values on the two bars stand for the same share of the
    // width.
    tbSelectSection = new TSectionTrackBar(this);
    tbSelectSection->setObjectName(QStringLiteral("tbSelectSection"));
    tbSelectSection->SetSliderPic(SkinPicture("sectionSlider"));
    tbSelectSection->SetSectionFillPic(SkinPicture("sectionFill"));
    // The position bar's place and size: a time sits at the same x on both bars.
    tbSelectSection->setGeometry(tbProgress->geometry().x(), kSectionBarY, tbProgress->width(),
                                 kSectionBarHeight);
    tbSelectSection->SetMax(1000);
}

void TfrmMain::CreateMarkingControls() {
    // Start button and times, end button and times, preview.
    const int cutY = kMarkingY;
    // Lays out one time as minutes, a colon and seconds, with a pair of step buttons after each
    // number. The pointers are references to the form's fields, so the call itself fills them;
    // they come in pairs of the same type, and swapping two would still compile. From X the group
    // reaches the seconds' step buttons at X + 99: the start time's X is 128, which puts them at
    // 227, ahead of the end button at 272.
    auto timeGroup = [this](int X, int Y, QLineEdit*& Min, QLineEdit*& Sec, TLumSkinButton*& MinUp,
                            TLumSkinButton*& MinDown, TLumSkinButton*& SecUp,
                            TLumSkinButton*& SecDown, const char* Prefix) {
        const std::string p(Prefix);
        // The joined name is a temporary that lives until the call returns. That is enough,
        // because MakeEdit and MakeButton copy it into a QString.
        Min = MakeEdit(this, QStringLiteral("00"), QRect(X, Y, 30, 22), true,
                       (std::string("edt") + p + "Min").c_str());
        MinUp =
            MakeButton(this, "btnStepUp", 3, X + 31, Y, (std::string("btn") + p + "MinUp").c_str());
        // Half of the field's 22 pixels lower than the up button, so the two together are as tall
        // as the field beside them.
        MinDown = MakeButton(this, "btnStepDown", 3, X + 31, Y + 11,
                             (std::string("btn") + p + "MinDown").c_str());
        MakeLabel(this, QStringLiteral(":"), X + 51, Y + 3);
        Sec = MakeEdit(this, QStringLiteral("00.0"), QRect(X + 58, Y, 40, 22), true,
                       (std::string("edt") + p + "Sec").c_str());
        SecUp =
            MakeButton(this, "btnStepUp", 3, X + 99, Y, (std::string("btn") + p + "SecUp").c_str());
        SecDown = MakeButton(this, "btnStepDown", 3, X + 99, Y + 11,
                             (std::string("btn") + p + "SecDown").c_str());
    };
    btnCutStart = MakeButton(this, "btnCutStart", 4, kMainLeft, cutY, "btnCutStart");
    timeGroup(kMainLeft + 108, cutY + 11, edtCutStartMin, edtCutStartSec, btnCutStartMinUp,
              btnCutStartMinDown, btnCutStartSecUp, btnCutStartSecDown, "CutStart");
    btnCutEnd = MakeButton(this, "btnCutEnd", 4, kMainLeft + 252, cutY, "btnCutEnd");
    timeGroup(kMainLeft + 360, cutY + 11, edtCutEndMin, edtCutEndSec, btnCutEndMinUp,
              btnCutEndMinDown, btnCutEndSecUp, btnCutEndSecDown, "CutEnd");
    btnListenRing =
        MakeButton(this, "btnListenRing", 4, kMainWidth - kMainLeft - 99, cutY, "btnListenRing");
    for (TLumSkinButton* b : {btnCutStart, btnCutEnd, btnListenRing}) b->setEnabled(false);

    lblRingInfo = MakeLabel(this, QString(), kMainLeft, kMarkingY + 54, "lblRingInfo");
    lblSizeWarnInfo = MakeLabel(this, Utf8Text("（提示：建议铃声大小不超过1.0M）"), kMainLeft + 260,
                                kMarkingY + 54, "lblSizeWarnInfo");
    {
        QPalette p = lblSizeWarnInfo->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        lblSizeWarnInfo->setPalette(p);
    }
    lblSizeWarnInfo->hide();
    // Clipping spoils the ring: said in bold red right after the size it belongs to.
    lblClipWarn =
        MakeLabel(this, Utf8Text("（会削波）"), kMainLeft + 200, kMarkingY + 54, "lblClipWarn");
    {
        QPalette p = lblClipWarn->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        lblClipWarn->setPalette(p);
        QFont bold = lblClipWarn->font();
        bold.setBold(true);
        lblClipWarn->setFont(bold);
        // MakeLabel measured the text in the normal font. Bold is wider, so without a second
        // measurement the end of the text would be cut off.
        lblClipWarn->adjustSize();
        lblClipWarn->setToolTip(Utf8Text("声音增大后波峰超出范围，请减小声音增大的倍数"));
    }
    lblClipWarn->hide();
}

void TfrmMain::CreateOptionControls() {
    // The left column; the recommended list fills the right.
    const int optX = kMainLeft, optY = kOptionsY, rowH = kOptionRowHeight;
    // Puts a control's two states in one place as two buttons. Neither is hidden here, so until
    // one of them is, the second, created later, covers the first. The references fill the form's
    // fields, as in timeGroup.
    auto pair = [this](const char* OnPic, const char* OffPic, int X, int Y, TLumSkinButton*& On,
                       TLumSkinButton*& Off, const char* OnName, const char* OffName) {
        On = MakeButton(this, OnPic, 3, X, Y + 2, OnName);
        Off = MakeButton(this, OffPic, 3, X, Y + 2, OffName);
    };
    pair("btnRadioOn", "btnRadioOff", optX, optY, btnMp3Enable, btnMp3UnEnable, "btnMp3Enable",
         "btnMp3UnEnable");
    lblMp3 = MakeLabel(this, QStringLiteral("mp3"), optX + 20, optY + 3, "lblMp3");
    lblQuality = MakeLabel(this, Utf8Text("，铃声质量："), optX + 46, optY + 3, "lblQuality");
    cbxRingQuality = new TSkinComboBox(this);
    cbxRingQuality->setObjectName(QStringLiteral("cbxRingQuality"));
    cbxRingQuality->SetArrowButtonPic(SkinPicture("comboArrow"));
    cbxRingQuality->SetBorderColor(QColor(0xC9, 0xD6, 0xE6));
    // The row names the format whose rates the list holds ("opus" the widest); the list
    // stays in one place whichever it names.
    const int qualityX = std::max(
        optX + 124, optX + 20 + lblMp3->fontMetrics().horizontalAdvance(QStringLiteral("opus")) +
                        lblQuality->width() + 2);
    cbxRingQuality->setGeometry(qualityX, optY, 80, 22);
    cbxRingQuality->hide();
    lblQualityHint = MakeLabel(this, Utf8Text("（提示：质量越高，输出铃声文件越大。）"),
                               qualityX + 86, optY + 3, "lblQualityHint");
    {
        QPalette p = lblQualityHint->palette();
        p.setColor(QPalette::WindowText, DefaultSkin::MutedText());
        lblQualityHint->setPalette(p);
    }

    pair("btnRadioOn", "btnRadioOff", optX, optY + rowH, btnWavEnable, btnWavUnEnable,
         "btnWavEnable", "btnWavUnEnable");
    lblWav = MakeLabel(this, QStringLiteral("wav"), optX + 20, optY + rowH + 3, "lblWav");
    MakeLabel(this, Utf8Text("声道："), optX + 124 - 44, optY + rowH + 3, "lblChannel");
    cbxChannel = new TSkinComboBox(this);
    cbxChannel->setObjectName(QStringLiteral("cbxChannel"));
    cbxChannel->SetArrowButtonPic(SkinPicture("comboArrow"));
    cbxChannel->SetBorderColor(QColor(0xC9, 0xD6, 0xE6));
    cbxChannel->setGeometry(optX + 124, optY + rowH, 80, 22);
    // The order fixes the indexes: mono is 0 and stereo is 1.
    cbxChannel->addItem(Utf8Text("单声道"));
    cbxChannel->addItem(Utf8Text("双声道"));
    // Every format and the phone presets, on the WAV row after the channels; the glyphs
    // above stay the quick choice of MP3 and WAV.
    auto combo = [this](const char* Name, int X, int Y, int Width) {
        auto* c = new TSkinComboBox(this);
        c->setObjectName(QString::fromLatin1(Name));
        c->SetArrowButtonPic(SkinPicture("comboArrow"));
        c->SetBorderColor(QColor(0xC9, 0xD6, 0xE6));
        c->setGeometry(X, Y, Width, 22);
        return c;
    };
    lblFormat = MakeLabel(this, Utf8Text("格式："), optX + 212, optY + rowH + 3, "lblFormat");
    // QRect::right() is the last pixel inside the rectangle, so adding 3 leaves 2 pixels free. A
    // label at 232 that is 36 wide ends at 267, and the list starts at 270. The rest of the row is
    // chained in the same way, so each control shifts when a text before it gets longer.
    cbxFormat = combo("cbxFormat", lblFormat->geometry().right() + 3, optY + rowH, 62);
    // Filled in the order of kWindowFormats, so an item's index is also its index in that table.
    // The ring types and fade shapes below follow their tables in the same way.
    for (TRingFormat f : kWindowFormats)
        cbxFormat->addItem(QString::fromLatin1(WindowFormatName(f)));
    lblPreset = MakeLabel(this, Utf8Text("预设："), cbxFormat->geometry().right() + 7,
                          optY + rowH + 3, "lblPreset");
    cbxPreset = combo("cbxPreset", lblPreset->geometry().right() + 3, optY + rowH, 76);
    for (const char* p : {"自定义", "iPhone", "Android", "小文件"}) cbxPreset->addItem(Utf8Text(p));
    // A buddy ties the label to its list, for a shortcut key in the label's text and for screen
    // readers.
    lblFormat->setBuddy(cbxFormat);
    lblPreset->setBuddy(cbxPreset);
    // What the ring is for, beside the presets.
    cbxRingType = combo("cbxRingType", cbxPreset->geometry().right() + 5, optY + rowH, 0);
    for (const char* name : kWindowRingTypeNames) {
        QString text = Utf8Text(name);
        // A list entry starts with a capital where the language has them.
        if (!text.isEmpty()) text[0] = text[0].toUpper();
        cbxRingType->addItem(text);
    }
    // The list was created with width 0 and gets its real width only here, once all its items are
    // in.
    FitComboToItems(cbxRingType);

    const int fadeY = optY + 2 * rowH;
    // Each fade: its box, its length and the curve it follows.
    const auto fadeGroup = [&](int X, TLumSkinButton*& Check, TLumSkinButton*& UnCheck,
                               const char* Text, QLineEdit*& Edit, TSkinComboBox*& Shape,
                               const char* Prefix) {
        const std::string p(Prefix);
        pair("btnCheck", "btnUnCheck", X, fadeY, Check, UnCheck, ("btn" + p + "FadeCheck").c_str(),
             ("btn" + p + "FadeUnCheck").c_str());
        MakeLabel(this, Utf8Text(Text), X + 20, fadeY + 3, ("lbl" + p + "Fade").c_str());
        Edit = MakeEdit(this, QString(), QRect(X + 76, fadeY, 52, 22), false,
                        ("edt" + p + "Fade").c_str());
        QLabel* ms =
            MakeLabel(this, Utf8Text("毫秒"), X + 132, fadeY + 3, ("lbl" + p + "FadeMs").c_str());
        Shape = combo(("cbx" + p + "FadeShape").c_str(), ms->geometry().right() + 5, fadeY, 0);
        for (const char* name : kWindowFadeShapeNames) Shape->addItem(Utf8Text(name));
        FitComboToItems(Shape);
        return Shape->geometry().right();
    };
    const int headRight = fadeGroup(optX, btnHeadFadeCheck, btnHeadFadeUnCheck, "曲首淡入",
                                    edtHeadFade, cbxHeadFadeShape, "Head");
    // The second group starts at 230 or further right. If the unit label is 26 wide and the
    // longest shape name 48, the first group's list runs from 182 to 259, and this group starts at
    // 269.
    fadeGroup(std::max(optX + 210, headRight + 10), btnTailFadeCheck, btnTailFadeUnCheck,
              "曲尾淡出", edtTailFade, cbxTailFadeShape, "Tail");

    const int ampY = optY + 3 * rowH;
    pair("btnCheck", "btnUnCheck", optX, ampY, btnAmplifyVolumeCheck, btnAmplifyVolumeUnCheck,
         "btnAmplifyVolumeCheck", "btnAmplifyVolumeUnCheck");
    MakeLabel(this, Utf8Text("声音增大"), optX + 20, ampY + 3, "lblAmplify");
    tbAmplifyVolume = new TLumSkinTrackBar(this);
    tbAmplifyVolume->setObjectName(QStringLiteral("tbAmplifyVolume"));
    tbAmplifyVolume->SetSliderImage(SkinPicture("sliderVolume"));
    tbAmplifyVolume->setGeometry(optX + 76, ampY + 3, 200, 17);
    tbAmplifyVolume->SetMax(100);
    tbAmplifyVolume->SetShowTrack(false);
    lblAmp = MakeLabel(this, Utf8Text("(原始)"), optX + 284, ampY + 3, "lblAmp");
    // Ends before the loudness box at 370, and stays this wide whatever text replaces the first
    // one.
    lblAmp->setFixedWidth(60);
    pair("btnCheck", "btnUnCheck", optX + 350, ampY, btnNormalizeCheck, btnNormalizeUnCheck,
         "btnNormalizeCheck", "btnNormalizeUnCheck");
    lblNormalize = MakeLabel(this, Utf8Text("响度标准化"), optX + 370, ampY + 3, "lblNormalize");
    // The format texts act as their glyphs.
    for (QLabel* l : {lblMp3, lblQuality, lblQualityHint, lblWav})
        l->setCursor(Qt::PointingHandCursor);

    btnShowExConfig = MakeButton(this, "btnShowExConfig", 3, 0, 0, "btnShowExConfig");
    btnHideExConfig = MakeButton(this, "btnHideExConfig", 3, 0, 0, "btnHideExConfig");
    btnShowExConfig->hide();
    btnHideExConfig->hide();
}

void TfrmMain::CreateSaveControls() {
    // Save and send, under the options.
    const int optY = kOptionsY;
    // The 4 counts the option rows: MP3, WAV, fades and volume. 364 + 4 * 30 + 14 gives 498;
    // another row has to be counted here too, or it would run into these buttons.
    const int saveY = optY + 4 * kOptionRowHeight + 14;
    btnSaveRing = MakeButton(this, "btnSaveRing", 4, kMainLeft, saveY, "btnSaveRing");
    btnSendToPhone =
        MakeButton(this, "btnSendToPhone", 4, kMainLeft + 107, saveY, "btnSendToPhone");
    btnSaveRing->setEnabled(false);
    btnSendToPhone->setEnabled(false);

    // Recommended list on the right of the options, the help link in the bottom band.
    pnlHot = new QLabel(this);
    pnlHot->setObjectName(QStringLiteral("pnlHot"));
    // Beside the options, clear of their longest lines (the quality hint, the format and
    // preset lists, the loudness box), whose widths follow the language.
    int optionsRight = 0;
    // The element type is written out because the list mixes QLabel and TSkinComboBox pointers,
    // from which no common type can be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{lblQualityHint, cbxRingType, cbxTailFadeShape,
                                                      lblNormalize})
        optionsRight = std::max(optionsRight, w->geometry().right());
    const int hotX = optionsRight + 14;
    // The right edge stays on the window's margin at 680 and the width takes what is left: options
    // ending at 470 give a panel from 484, 196 wide. It spans from 360 to 542, just above the help
    // link at 544.
    pnlHot->setGeometry(hotX, optY - 4, kMainWidth - kMainLeft - hotX, saveY + 44 - optY + 4);
    pnlHot->setAlignment(Qt::AlignCenter);
    // Its width follows the options' longest line in the language shown: a long text wraps.
    pnlHot->setWordWrap(true);
    // The rule selects by object name, so renaming the panel without changing it here would lose
    // the border and colours.
    pnlHot->setStyleSheet(
        QStringLiteral("QLabel#pnlHot{border:1px solid #E1E9F3;"
                       "background:#F8FBFF;color:#A9B4C2;}"));
    lblHelp =
        MakeLabel(this, Utf8Text(">>>点击进入Celdomo"), kMainLeft, kMainHeight - 26, "lblHelp");
    {
        QPalette p = lblHelp->palette();
        p.setColor(QPalette::WindowText, QColor(0x4C, 0x61, 0x8F));
        lblHelp->setPalette(p);
    }
    lblHelp->setCursor(Qt::PointingHandCursor);
}

// Reads the geometry of three track bars, so CreateControls must have run before the window is
// first painted. The grooves follow the bars if these are moved. FFirstPaintMs keeps the time of
// the first paint alone, with 0 meaning that there has been none.
void TfrmMain::paintEvent(QPaintEvent*) {
    if (FFirstPaintMs == 0) FFirstPaintMs = QDateTime::currentMSecsSinceEpoch();
    QPainter p(this);
    // The track bars show only their sliders; the grooves are the window's.
    DefaultSkin::PaintTrackGroove(p, tbProgress->geometry());
    DefaultSkin::PaintTrackGroove(p, tbAmplifyVolume->geometry());
    DefaultSkin::PaintTrackGroove(p, tbSelectSection->geometry());
    p.setPen(DefaultSkin::Line());
    // The first line separates the player's row from the song lines at 102; the second, at 352,
    // lies 12 pixels above the options.
    p.drawLine(kMainLeft, 92, kMainWidth - kMainLeft, 92);
    p.drawLine(kMainLeft, kSnapRowY + 28, kMainWidth - kMainLeft, kSnapRowY + 28);
}

}  // namespace celdomo
