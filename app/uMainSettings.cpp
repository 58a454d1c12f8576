/*
 * Reads and writes the remembered state as an INI file and works out the default folders.
 * LoadRemembered starts from a default state and lets each good value replace its default, so a
 * missing or damaged file gives defaults, not an error. SaveRemembered writes the state afresh
 * under the same key constants, so a value added on one side needs its twin on the other. Both
 * leave alone a path that exists but is no regular file, and report trouble through the debug
 * trace.
 */
#include "app/uMainSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <cstdlib>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"
#include "ring/uRingEstimate.h"

namespace celdomo {

// The generic location has no application folder in it, so the celdomo folder is added here.
QString DefaultSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/celdomo/celdomo.conf");
}

// Asks the desktop's xdg-user-dir tool and falls back to Music under the home folder, which may
// not exist. It blocks the caller: up to three seconds for the answer and one more for a tool that
// had to be killed.
QString UserMusicFolder() {
    const QString home = QDir::homePath();
    QProcess query;
    query.start(QStringLiteral("xdg-user-dir"), {QStringLiteral("MUSIC")});
    // The wait also fails when the tool cannot be started, so a system without it takes the else
    // branch.
    if (query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit &&
        query.exitCode() == 0) {
        const QString folder = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
        // Without a music folder of its own the tool names the home folder.
        if (QDir::isAbsolutePath(folder) && QDir(folder) != QDir(home)) return folder;
    } else {
        query.kill();
        // Lets the killed tool end before query is destroyed; a QProcess should not go away while
        // its process runs.
        query.waitForFinished(1000);
    }
    return home + QStringLiteral("/Music");
}

// The result ends in a slash, so a file name can be appended directly.
QString DefaultRingFolder() {
    return QString::fromStdString(WithSlash(UserMusicFolder().toStdString())) +
           QStringLiteral("Ringtones/");
}

namespace {

// Group and key names, written by both sides.
const char* const kSongFolder = "Folders/Song";
// The part before the slash becomes the INI section, the rest the key: [Folders] with Save in it.
const char* const kSaveFolder = "Folders/Save";
const char* const kFormat = "Options/Format";
const char* const kQuality = "Options/Quality";
// Every ring format by its extension; Options/Format (1 MP3, 0 otherwise) stays for the
// programs that know only MP3 and WAV.
const char* const kRingFormat = "Options/RingFormat";
const char* const kKbps = "Options/Kbps";  // AAC and Opus
const char* const kOggQuality = "Options/OggQuality";
const char* const kPreset = "Options/Preset";
const char* const kNormalize = "Options/Normalize";
const char* const kChannels = "Options/Channels";
const char* const kFadeInOn = "Options/FadeIn";
const char* const kFadeInText = "Options/FadeInMs";
const char* const kFadeOutOn = "Options/FadeOut";
const char* const kFadeOutText = "Options/FadeOutMs";
const char* const kGainOn = "Options/GainOn";
const char* const kGainPosition = "Options/Gain";
const char* const kRingPreview = "Options/RingPreview";
const char* const kPosition = "Window/Position";
const char* const kRecent = "Recent/Songs";

// Reads the values of a file; every value that is missing keeps its default, every damaged
// one does too and says so.
class TSettingsReader {
public:
    explicit TSettingsReader(QSettings& Settings) : FSettings(Settings) {}

    // Value changes only when the whole text is a number from Low to High. With 0 to 100, "150"
    // and "12abc" are both damaged and leave Value as it was.
    void Int(const char* Key, int Low, int High, int& Value) {
        const QVariant v = FSettings.value(QLatin1String(Key));
        // An invalid variant means that the key is missing, which is normal and not traced.
        if (!v.isValid()) return;
        bool ok = false;
        const int n = v.toString().toInt(&ok);
        if (!ok || n < Low || n > High) return Damaged(Key);
        Value = n;
    }
    void Bool(const char* Key, bool& Value) {
        // Starts from the present value, so a missing or damaged key gives the same value back.
        // Only 0 and 1 are taken; the word "true" counts as damaged.
        int n = Value ? 1 : 0;
        Int(Key, 0, 1, n);
        Value = n == 1;
    }
    // Fade lengths as typed: digits only, as the edits take them.
    void Format(const char* Key, TRingFormat& Value) {
        const QVariant v = FSettings.value(QLatin1String(Key));
        if (!v.isValid()) return;
        const std::optional<TRingFormat> format = RingFormatOfFile(v.toString().toStdString());
        // The lookup is made for file names, so the leading dot is asked for as well: the value
        // should be an extension, not a name such as "song.mp3".
        if (!format || !v.toString().startsWith(QLatin1Char('.'))) return Damaged(Key);
        Value = *format;
    }
    void Digits(const char* Key, std::string& Value) {
        const QVariant v = FSettings.value(QLatin1String(Key));
        if (!v.isValid()) return;
        const QString text = v.toString();
        // Empty text is allowed. Nine digits at most, so the largest value, 999999999, still fits
        // a 32-bit int.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{0,9}$"));
        if (!digits.match(text).hasMatch()) return Damaged(Key);
        Value = text.toStdString();
    }
    void Folder(const char* Key, QString& Value) {
        const QVariant v = FSettings.value(QLatin1String(Key));
        if (!v.isValid()) return;
        const QString text = v.toString();
        // Empty is a good value: it means that no folder was chosen, and OutputFolder then falls
        // back to the ring folder.
        if (!text.isEmpty() && !QDir::isAbsolutePath(text)) return Damaged(Key);
        Value = text;
    }
    // Only reports; the default survives because the callers return without setting their value.
    void Damaged(const char* Key) {
        DebugTrace(std::string("settings: the value of ") + Key + " is damaged; default kept");
    }

private:
    QSettings& FSettings;
};

}  // namespace

namespace {

// A pipe, a device or a folder where the settings file belongs is not ours to read or
// replace: opening a pipe would wait for a writer for ever.
bool IsOtherThanAFile(const QString& File) {
    const QFileInfo info(File);
    // A missing path is not refused, so a first save can create the file. A link to a regular file
    // counts as a file.
    return info.exists() && !info.isFile();
}

}  // namespace

TRememberedState LoadRemembered(const QString& File) {
    TRememberedState state;
    QFile file(File);
    // No file yet, as on a first start, is not damage and leaves no trace message.
    if (!file.exists()) return state;
    if (IsOtherThanAFile(File)) {
        DebugTrace("settings: " + File.toStdString() + " is not a file; the defaults are used");
        return state;
    }
    // The INI reader takes nearly anything; a file that is not text is not ours.
    bool text = file.open(QIODevice::ReadOnly);
    if (text) {
        // At most 1 MiB (1048576 bytes) is read. A larger file is then not at its end, and the
        // atEnd test below makes it count as damaged.
        const QByteArray bytes = file.read(1 << 20);
        QStringDecoder utf8(QStringDecoder::Utf8);
        // The decoder works only when its result is turned into a QString, so this variable is
        // needed before hasError can tell anything.
        const QString decoded = utf8(bytes);
        // A zero byte is valid UTF-8, so it needs a test of its own.
        text = !utf8.hasError() && !bytes.contains('\0') && file.atEnd();
        file.close();
    }
    QSettings settings(File, QSettings::IniFormat);
    if (!text || settings.status() != QSettings::NoError) {
        DebugTrace("settings: " + File.toStdString() + " is damaged; the defaults are used");
        return state;
    }
    TSettingsReader read(settings);
    read.Folder(kSongFolder, state.SongFolder);
    read.Folder(kSaveFolder, state.SaveFolder);
    TRingOptionsState& o = state.Options;
    int mp3 = o.Mp3() ? 1 : 0;
    read.Int(kFormat, 0, 1, mp3);
    o.Format = mp3 == 1 ? TRingFormat::MP3 : TRingFormat::WAV;
    read.Int(kQuality, 0, kRingQualityCount - 1, o.Quality);
    // Read after Options/Format so that the exact format wins: Format 0 first gives WAV, then a
    // RingFormat naming Opus replaces it. Without this key the MP3 or WAV choice stands.
    read.Format(kRingFormat, o.Format);
    if (!o.Mp3() && o.Format != TRingFormat::WAV) {
        // The allowed rates depend on the format, so it must be settled before this key is read.
        const TRateRange range = RingRateRange(o.Format);
        read.Int(kKbps, range.MinKbps, range.MaxKbps, o.BitrateKbps);
    }
    int oggQuality = static_cast<int>(o.OggQuality);
    read.Int(kOggQuality, -1, 10, oggQuality);
    o.OggQuality = oggQuality;
    int preset = static_cast<int>(o.Preset);
    // The range check comes before the cast, so no number outside the enum gets in. It relies on
    // Small being the last preset: one added after it would be refused as damaged.
    read.Int(kPreset, 0, static_cast<int>(TRingPreset::Small), preset);
    o.Preset = static_cast<TRingPreset>(preset);
    read.Bool(kNormalize, o.Normalize);
    read.Int(kChannels, 1, 2, o.Channels);
    read.Bool(kFadeInOn, o.FadeInOn);
    read.Digits(kFadeInText, o.FadeInText);
    read.Bool(kFadeOutOn, o.FadeOutOn);
    read.Digits(kFadeOutText, o.FadeOutText);
    read.Int(kGainPosition, 0, 100, o.GainPosition);
    read.Bool(kGainOn, o.GainOn);
    read.Bool(kRingPreview, state.RingPreview);
    const QVariant position = settings.value(QLatin1String(kPosition));
    if (position.isValid()) {
        const QStringList xy = position.toString().split(QLatin1Char(','));
        bool okX = false, okY = false;
        // "120,-40" gives x 120 and y -40. With any other number of parts okX and okY stay false,
        // and the position counts as damaged.
        const int x = xy.size() == 2 ? xy[0].trimmed().toInt(&okX) : 0;
        const int y = xy.size() == 2 ? xy[1].trimmed().toInt(&okY) : 0;
        if (okX && okY && std::abs(x) < 100000 && std::abs(y) < 100000)
            state.Position = QPoint(x, y);
        else
            read.Damaged(kPosition);
    }
    const QVariant recent = settings.value(QLatin1String(kRecent));
    if (recent.isValid()) {
        // QSettings stores a list of one entry as a plain string; toStringList turns that back
        // into a list.
        for (const QString& song : recent.toStringList()) {
            if (!QDir::isAbsolutePath(song)) {
                read.Damaged(kRecent);
                continue;
            }
            // The list is newest first, so the newest entries are kept and the ones past the limit
            // are dropped. One bad path costs only itself.
            if (state.RecentSongs.size() < kRecentSongsLimit && !state.RecentSongs.contains(song))
                state.RecentSongs << song;
        }
    }
    return state;
}

bool SaveRemembered(const QString& File, const TRememberedState& State) {
    if (IsOtherThanAFile(File)) {
        DebugTrace("settings: " + File.toStdString() + " is not a file; nothing is written");
        return false;
    }
    // The result is not looked at: a folder that cannot be made shows up as a write error after
    // sync.
    QDir().mkpath(QFileInfo(File).absolutePath());
    QSettings settings(File, QSettings::IniFormat);
    settings.clear();  // a damaged file is replaced, not merged with
    const TRingOptionsState& o = State.Options;
    settings.setValue(QLatin1String(kSongFolder), State.SongFolder);
    settings.setValue(QLatin1String(kSaveFolder), State.SaveFolder);
    settings.setValue(QLatin1String(kFormat), o.Mp3() ? 1 : 0);
    settings.setValue(QLatin1String(kQuality), o.Quality < 0 ? 0 : o.Quality);
    settings.setValue(QLatin1String(kRingFormat),
                      QString::fromLatin1(RingFormatExtension(o.Format)));
    // Left out for MP3 and WAV; thanks to the clear above, the rate of an earlier format does not
    // linger in the file.
    if (!o.Mp3() && o.Format != TRingFormat::WAV)
        settings.setValue(QLatin1String(kKbps), o.BitrateKbps);
    settings.setValue(QLatin1String(kOggQuality), static_cast<int>(o.OggQuality));
    settings.setValue(QLatin1String(kPreset), static_cast<int>(o.Preset));
    settings.setValue(QLatin1String(kNormalize), o.Normalize ? 1 : 0);
    settings.setValue(QLatin1String(kChannels), o.Channels);
    settings.setValue(QLatin1String(kFadeInOn), o.FadeInOn ? 1 : 0);
    settings.setValue(QLatin1String(kFadeInText), QString::fromStdString(o.FadeInText));
    settings.setValue(QLatin1String(kFadeOutOn), o.FadeOutOn ? 1 : 0);
    settings.setValue(QLatin1String(kFadeOutText), QString::fromStdString(o.FadeOutText));
    settings.setValue(QLatin1String(kGainOn), o.GainOn ? 1 : 0);
    settings.setValue(QLatin1String(kGainPosition), o.GainPosition);
    settings.setValue(QLatin1String(kRingPreview), State.RingPreview ? 1 : 0);
    if (State.Position)
        settings.setValue(
            QLatin1String(kPosition),
            QStringLiteral("%1,%2").arg(State.Position->x()).arg(State.Position->y()));
    settings.setValue(QLatin1String(kRecent), State.RecentSongs);
    // Writes now, so that the status below speaks of this write; otherwise the values could still
    // be waiting in memory.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        DebugTrace("settings: " + File.toStdString() + " cannot be written");
        return false;
    }
    return true;
}

QStringList WithRecentSong(QStringList List, const QString& Song) {
    // Removed first, then put in front: opening c with a, b, c in the list gives c, a, b, without
    // a duplicate and without pushing an older song out.
    List.removeAll(Song);
    List.prepend(Song);
    while (List.size() > kRecentSongsLimit) List.removeLast();
    return List;
}

}  // namespace celdomo
