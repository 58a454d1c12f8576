/*
 * Turns times, sizes, gains, formats and installed fonts into the strings the window shows, and
 * tests a dropped file's name against the song pattern. The functions keep no state between calls
 * and do not call one another, so their order does not matter. Times are cut down, not rounded,
 * and a negative time gives an empty or zero text instead of an error.
 */
#include "app/uWindowTexts.h"

#include <QFontDatabase>

#include "ring/uRingRules.h"
#include "translations/uLanguage.h"

namespace celdomo {

namespace {

// Videos and phone recordings (MP4, MKV, WebM, MOV, M4A/AAC, Opus) open as their first
// audio track through the add-in decoder.
const char* const kSongPattern =
    "*.WMA;*.WAV;*.MP1;*.MP2;*.MP3;*.OGG;*.APE;*.FLAC;*.CDA;*.MP4;*.M4A;*.AAC;*.OPUS;*.MKV;*.WEBM;"
    "*.MOV";

}  // namespace

// 75 seconds give "1:15" short and "01:15" long; 6000 seconds give "100:00" in both forms.
QString SecondsToText(int32_t Seconds, bool Long) {
    if (Seconds < 0) return {};
    const int m = Seconds / 60, s = Seconds % 60;
    if (!Long) return QString::asprintf("%.1d:%.2d", m, s);
    if (m < 100) return QString::asprintf("%.2d:%.2d", m, s);
    return QString::asprintf("%.3d:%.2d", m, s);
}

QString MinutesText(int32_t Ms) {
    if (Ms < 0) return QStringLiteral("00");
    return QString::asprintf("%.2d", Ms / 60000);
}

QString TenthsText(int32_t Ms) {
    if (Ms < 0) return QStringLiteral("00.0");
    // 83456 ms leave 23456 within the minute and read "23.4"; MinutesText gives the "01" that
    // belongs before it.
    const int inMinute = Ms % 60000;
    // Whole tenths, truncated, as integers so 0.3 s never reads 0.2.
    return QString::asprintf("%.2d.%.1d", inMinute / 1000, (inMinute % 1000) / 100);
}

bool AcceptDroppedFile(const QString& FileName) {
    // The folders are cut off first, so a dot in a folder's name, as in "/a.b/song", is not taken
    // for the start of an extension.
    const QString name = FileName.mid(FileName.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString ext = name.mid(dot).toUpper();
    return QString::fromLatin1(kSongPattern).toUpper().contains(ext);
}

QString GainText(int Position) {
    if (Position <= 0) return Utf8Text("(原始)");
    // The factor the ring maker applies, so the label never promises another loudness.
    return QString::asprintf("%2.1f", GainFactor(Position)) + Utf8Text("倍");
}

QString ChannelWord(int32_t Channels) {
    if (Channels == 1) return Utf8Text("单");
    if (Channels == 2) return Utf8Text("双");
    return QString::number(Channels);
}

const char* WindowFormatName(TRingFormat Format) {
    switch (Format) {
        case TRingFormat::MP3:
            return "MP3";
        case TRingFormat::WAV:
            return "WAV";
        case TRingFormat::M4R:
            return "M4R";
        case TRingFormat::M4A:
            return "M4A";
        case TRingFormat::Ogg:
            return "Ogg";
        case TRingFormat::Opus:
            return "Opus";
    }
    // Reached only by a value outside the cases above. With no default label, a compiler can warn
    // when a new format has no case.
    return "";
}

QString RingFileFilter(TRingFormat Format) {
    switch (Format) {
        case TRingFormat::MP3:
            return Utf8Text("MP3音乐文件(*.mp3)|*.mp3");
        case TRingFormat::WAV:
            return Utf8Text("波形文件(*.wav)|*.wav");
        case TRingFormat::M4R:
            return Utf8Text("iPhone铃声(*.m4r)|*.m4r");
        case TRingFormat::M4A:
            return Utf8Text("AAC音乐文件(*.m4a)|*.m4a");
        case TRingFormat::Ogg:
            return Utf8Text("Ogg Vorbis音乐文件(*.ogg)|*.ogg");
        case TRingFormat::Opus:
            return Utf8Text("Opus音乐文件(*.opus)|*.opus");
    }
    return {};
}

QString SizeText(int32_t KB) {
    // Dividing by 1024.0 keeps the fraction: 1536 KB read "1.5M", while 1023 KB stay "1023KB".
    if (KB >= 1024) return QString::asprintf("%.1fM", KB / 1024.0);
    return QStringLiteral("%1KB").arg(KB);
}

QStringList MainFontFamilies() {
    QStringList families{QStringLiteral("SimSun")};
    const QStringList installed = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    static const char* const preferred[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC",
                                            "Noto Sans SC",        "Source Han Sans SC",
                                            "WenQuanYi Zen Hei",   "AR PL UMing CN"};
    // The first name found installed ends the search, so the order of the array is the order of
    // preference. SimSun stays in front whether it is installed or not.
    for (const char* name : preferred) {
        if (installed.contains(QString::fromLatin1(name))) {
            families << QString::fromLatin1(name);
            return families;
        }
    }
    // With none of the preferred fonts installed, the first other Simplified Chinese font is used;
    // if there is none, the list holds SimSun alone.
    for (const QString& f : installed) {
        if (f != families.front()) {
            families << f;
            break;
        }
    }
    return families;
}

}  // namespace celdomo
