#pragma once
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace celdomo {

class TSoundRecorder;

// The recording window: records from the capture device (CaptureDeviceSetting) into a WAV file
// in Folder, showing the time, a level meter per channel and a warning while the sound clips.
// Stopping completes the file and hands it to OnRecorded (the main window opens it as the
// song); cancelling or closing the window leaves no file. A recording ends by itself at kMaxMs.
// Threading: window thread; the recorder's own thread only updates its counters, which a timer
// reads.
class TfrmRecord : public QDialog {
public:
    static constexpr uint32_t kMaxMs = 10 * 60 * 1000;
    static constexpr int32_t kRate = 44100;
    static constexpr int32_t kChannels = 2;

    TfrmRecord(QWidget* Parent, QString Folder);
    ~TfrmRecord() override;

    // Shown, ready to start (or still recording, when it is).
    void ShowIdle();
    // Starts recording into a new file; false (with the reason shown) when the device or the
    // file cannot be opened.
    bool StartRecording();
    // Stops and hands the recording over; false (with the reason shown) when it failed.
    bool StopRecording();
    void CancelRecording();
    bool Recording() const;
    // The file the last recording went to.
    QString File() const { return FFile; }

    std::function<void(const QString& File)> OnRecorded;
    // The longest recording, for the next start.
    uint32_t MaxMs = kMaxMs;
    // Reads the recorder's time, level and clipping into the window, and takes the recording
    // when it stopped by itself (the timer calls it every 50 ms while recording).
    void Tick();

    QLabel* lblTime = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* lblClipping = nullptr;
    QProgressBar* pbLeft = nullptr;
    QProgressBar* pbRight = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnCancel = nullptr;

    // The meter's position (0 ... 1000) for a peak of Peak (0 ... 1 of full scale): 60 dB shown.
    static int MeterPosition(float Peak);

protected:
    void reject() override;

private:
    void ShowButtons();

    QString FFolder;
    QString FFile;
    std::unique_ptr<TSoundRecorder> FRecorder;
    QTimer* FTimer = nullptr;
    // Ticks the clipping warning stays after the last clipped block.
    int FClipTicks = 0;
};

}  // namespace celdomo
