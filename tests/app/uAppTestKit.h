#pragma once
// The real main window on the hand-clocked test output, with temporary folders, a fake drive
// list and scripted dialogs.
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "app/scripted/uWindowSeam.h"
#include "app/uDialogs.h"
#include "app/uMainActions.h"
#include "app/uOptionControls.h"
#include "app/uPlayback.h"
#include "app/uRingSaving.h"
#include "app/ufrmExportProgress.h"
#include "app/ufrmMain.h"
#include "player/uPlayer.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/player/uPlayerTestKit.h"

namespace celdomo::test {

inline void WriteText(const std::string& Path, const std::string& Text) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    WriteAll(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

struct TAppRig {
    TTempDir Dir;
    TScriptedDialogs Dialogs;
    std::shared_ptr<TTestSound> Sound = std::make_shared<TTestSound>();
    std::unique_ptr<TfrmMain> Window;
    std::string DataFolder = Dir.File("data");
    std::string CacheFolder = Dir.File("cache");
    std::string Desktop = Dir.File("Desktop");
    std::string DiskRoot = Dir.File("root");
    std::string Socket = Dir.File("cmd.sock");
    std::string ConfigFile = Dir.File("config/celdomo.conf");
    uint64_t CardBytes = 0;  // total size of the fake card; 0 = no card mounted
    std::string CardFolder = Dir.File("card");
    int ExportsShown = 0;
    std::function<void(TfrmExportProgress&)> OnExport;
    // Last changes to the window's settings before it is made (the parts other windows add).
    std::function<void(TMainWindowSettings&)> Configure;

    TAppRig() {
        std::filesystem::create_directories(DataFolder);
        std::filesystem::create_directories(Desktop);
        std::filesystem::create_directories(CardFolder);
        WriteText(DiskRoot + "/proc/self/mountinfo", "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        WriteText(DiskRoot + "/sys/block/sda/removable", "0\n");
    }
    void MountCard(uint64_t Bytes) {
        CardBytes = Bytes;
        WriteText(DiskRoot + "/proc/self/mountinfo",
                  "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n41 30 8:17 / " + CardFolder +
                      " rw - vfat /dev/sdb1 rw\n");
        WriteText(DiskRoot + "/sys/block/sdb/removable", "1\n");
    }
    TfrmMain& Start() {
        TMainWindowSettings s;
        s.Dialogs = &Dialogs;
        s.DataFolder = DataFolder;
        s.CacheFolder = CacheFolder;
        s.DesktopFolder = Desktop;
        s.ProgramFile = "/opt/celdomo/celdomo";
        s.SearchFolder = Dir.File("player") + "/";
        s.DiskRoot = DiskRoot;
        s.SpaceQuery = [this](const std::string&, TDriveSpace& Space) {
            Space.Total = CardBytes;
            Space.FreeToCaller = Space.TotalFree = CardBytes / 2;
            return true;
        };
        s.CopyDataSocket = Socket;
        s.RingFolder = DataFolder + "/Ring/";
        s.ConfigFile = ConfigFile;
        auto sound = Sound;
        s.CreatePlayer = [sound] {
            TPlayerFactories f;
            f.Output = [sound](uint8_t, int32_t, bool) -> std::unique_ptr<TOutputModule> {
                return std::make_unique<TTestOutput>(sound);
            };
            return std::make_unique<TPlayer>(f);
        };
        if (Configure) Configure(s);
        Window = std::make_unique<TfrmMain>(s);
        Window->Saving->OnExportShown = [this](TfrmExportProgress& P) {
            ++ExportsShown;
            if (OnExport) OnExport(P);
        };
        return *Window;
    }
    // Opens Song and waits until the window has shown it.
    bool Open(const std::string& Song) {
        Parts(*Window).lblSongInfo->clear();  // so a second open of the same song is seen too
        Window->OpenSong(QString::fromStdString(Song));
        return WaitOpened();
    }
    bool WaitOpened() {
        return QTest::qWaitFor(
            [&] {
                const QString info = Parts(*Window).lblSongInfo->text();
                return Parts(*Window).btnCutEnd->isEnabled() && !info.isEmpty() &&
                       info != QString::fromUtf8("歌曲信息：未读取") &&
                       Window->Player->DecoderType() != dtNone;
            },
            5000);
    }
    bool WaitState(TPlayerState State) {
        return QTest::qWaitFor([&] { return Window->Player->PlayState() == State; }, 5000);
    }
    // Jumps the playing song to Percent and waits until the player reports the new place.
    bool PlayAt(double Percent, int32_t ExpectMs) {
        Window->Player->SetPosition(Percent);
        return QTest::qWaitFor(
            [&] {
                return Window->Player->PlayState() == psPlaying &&
                       std::abs(Window->Player->GetPlayTime() - ExpectMs) < 200;
            },
            5000);
    }
    // Saves through the save button; the progress window's OK is pressed once it shows.
    void Save() {
        OnExport = [](TfrmExportProgress& P) {
            QTimer* t = new QTimer(&P);
            QObject::connect(t, &QTimer::timeout, &P, [&P] {
                if (!P.btnOK->isHidden()) P.btnOK->Click();
            });
            t->start(10);
        };
        Parts(*Window).btnSaveRing->Click();
    }
};

// A WAV song of Seconds: 44100 Hz stereo 16-bit unless told otherwise.
inline std::string MakeSong(const TTempDir& Dir, const std::string& Name, double Seconds,
                            int32_t Rate = 44100, int32_t Channels = 2) {
    const std::string path = Dir.File(Name);
    WriteWav(path, MakeTone(Rate, Channels, 16, static_cast<int64_t>(Seconds * Rate), 0.3));
    return path;
}

}  // namespace celdomo::test
