#pragma once
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace celdomo {

class TRingSession;
class TSongReader;

// Where a dropped start mark lands: the nearest zero crossing (no click), or first the nearest
// beat or the nearest first beat of a bar, then the zero crossing next to it.
enum class TSnapMode { ZeroCrossing, Beat, Bar };

// The main window's row under the ring information: the snap mode, and a button that trims
// the silence off both ends of the section (as one undo step) and says what it took. It also
// finds the open song's tempo on a thread of its own and adds it to the song information line.
// Threading: window thread only; the tempo comes back through a queued call.
class TSnapRow : public QObject {
public:
    static constexpr double kTrimThresholdDbfs = -50.0;
    static constexpr int32_t kTrimSlackMs = 20;

    TSnapRow(QWidget& Window, int Y, TRingSession& Session, QLabel& SongInfo);
    ~TSnapRow() override;

    // The window has opened a song (or opened it again), the information line just written.
    void SongOpened();
    TSnapMode Mode() const;
    // Trims the section's leading and trailing silence (below kTrimThresholdDbfs), read
    // through OpenReader, and tells the user in lblTrimInfo.
    void TrimSilence();
    double Bpm() const { return FBpm; }

    QComboBox* cbxSnap = nullptr;
    QPushButton* btnTrimSilence = nullptr;
    QLabel* lblTrimInfo = nullptr;
    std::function<TSongReader*()> OpenReader;

private:
    void ShowTempo();
    void StopTempo();

    TRingSession& FSession;
    QLabel& FSongInfo;
    std::string FTempoFile;    // the song FBpm is of
    std::string FPendingFile;  // the song whose tempo is being found
    double FBpm = 0;
    std::thread FThread;
    std::atomic<bool> FCancel{false};
    int FGeneration = 0;
};

}  // namespace celdomo
