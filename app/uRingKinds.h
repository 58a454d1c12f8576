#pragma once
#include <QObject>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace celdomo {

class TfrmMain;
class TfrmRecord;
struct TMainControls;
struct TSessionChange;

// What the ring is for and how it is joined, in the main window: the type list beside the
// presets (ringtone, notification, alarm), an alarm's repeat count, the seamless join, the curve
// of each fade, and the Record button under the options. Every change goes to the session's
// options (one undo step each); the controls show the options whenever they change.
// Threading: window thread only.
class TRingKinds : public QObject {
public:
    // Makes the controls of the save row on Main and connects them and Main's type and
    // fade-shape lists (among its Controls).
    TRingKinds(TfrmMain& Main, const TMainControls& Controls);
    ~TRingKinds() override;

    // Shows the session's options.
    void Update();
    // Opens the recording window (one at a time).
    void Record();

    QCheckBox* chkSeamless = nullptr;
    QLabel* lblRepeats = nullptr;
    QSpinBox* spnRepeats = nullptr;
    QPushButton* btnRecord = nullptr;
    TfrmRecord* Recorder() const { return FRecord.get(); }

private:
    void Changed(const TSessionChange& Change);

    TfrmMain& FMain;
    const TMainControls& FControls;
    int FListener = -1;
    std::unique_ptr<TfrmRecord> FRecord;
};

}  // namespace celdomo
