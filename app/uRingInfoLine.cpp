#include "app/uRingInfoLine.h"

#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/uClipGuard.h"
#include "app/uWindowTexts.h"
#include "ring/uRingJob.h"
#include "ring/uRingRules.h"
#include "ring/uRingType.h"
#include "session/uRingSession.h"
#include "translations/uLanguage.h"

namespace celdomo {

TRingInfoLine::TRingInfoLine(TRingSession& Session, const TRingInfoWidgets& Widgets,
                             std::function<bool()> SongLoaded,
                             std::function<TAudioInfo()> SongFormat, QObject* Parent)
    : QObject(Parent),
      FSession(Session),
      FWidgets(Widgets),
      FSongLoaded(std::move(SongLoaded)),
      FSongFormat(std::move(SongFormat)) {
    ClipGuard = std::make_unique<TClipGuard>();
    ClipGuard->OnResult = [this](double Fraction) {
        FClipping = Fraction > TClipGuard::kWarnFraction;
        Refresh();
    };
    ClipGuard->OnOggBytes = [this](int64_t Bytes) {
        FOggBytes = Bytes;
        Refresh();
    };
}

TRingInfoLine::~TRingInfoLine() = default;

void TRingInfoLine::Update() {
    if (FSession.StartMs() < 0) {
        // An end marked before the start: nothing can be saved until a start is marked.
        SetText(Utf8Text("铃声信息：未截取"));
    } else {
        Refresh();
    }
}

void TRingInfoLine::SetText(const QString& Text) {
    SetLine(Text, false);
    FWidgets.Tip->hide();
}

int32_t TRingInfoLine::EstimateKB() const {
    return FSession.Options().EstimateKB(FSession.EndMs() - FSession.StartMs(),
                                         FSession.Song().Info);
}

void TRingInfoLine::SetLine(const QString& Text, bool Clipping) {
    // The label is as wide as its text (the size warning sits beside it), so every new text
    // resizes it; a label sized for another text cuts this one.
    FWidgets.Line->setText(Text);
    FWidgets.Line->adjustSize();
    FWidgets.Clip->move(FWidgets.Line->geometry().right() + 1, FWidgets.Line->y());
    FWidgets.Clip->setVisible(Clipping);
}

void TRingInfoLine::Show(const QString& DurationText, int32_t SizeKB) {
    CheckClipping();
    MeasureOggSize();
    // An Ogg ring made at a quality follows the music: the estimate is a guide until the
    // section has been encoded.
    const bool guide =
        FSession.Options().Format == TRingFormat::Ogg && !FOggKey.isEmpty() && FOggBytes < 0;
    // The Ogg ring is measured one pass long; an alarm's passes are as large.
    const TRingOptionsState& options = FSession.Options();
    const int32_t sectionMs = FSession.EndMs() - FSession.StartMs();
    const int32_t passMs = options.PassMs(sectionMs);
    const int32_t passes = passMs > 0 ? std::max(1, options.RingMs(sectionMs) / passMs) : 1;
    if (!FOggKey.isEmpty() && FOggBytes >= 0)
        SizeKB =
            static_cast<int32_t>(std::llround(static_cast<double>(FOggBytes) * passes / 1024.0));
    const char* line = guide ? "铃声信息：时长 %1，大小约 %2KB" : "铃声信息：时长 %1，大小 %2KB";
    SetLine(Utf8Text(line).arg(DurationText).arg(SizeKB), FClipping);
    // The hint is the limit that matters to the preset: an iPhone's length, the small file's
    // size; the others keep the advice for a ring that is downloaded to a phone, by its type.
    QString hint, shortHint;
    if (options.Type == TRingType::Notification && sectionMs > kNotificationMaxMs) {
        hint =
            Utf8Text("（提示：通知音最长%1秒，保存时截取前%1秒）").arg(kNotificationMaxMs / 1000);
        shortHint = Utf8Text("（通知音只取前%1秒）").arg(kNotificationMaxMs / 1000);
    } else if (options.Preset == TRingPreset::IPhone &&
               static_cast<int64_t>(sectionMs) * passes > kIPhoneMaxMs) {
        hint = passes > 1 ? Utf8Text("（提示：iPhone铃声最长%1秒，每遍截取前%2秒）")
                                .arg(kIPhoneMaxMs / 1000)
                                .arg(options.PassMs(sectionMs) / 1000.0, 0, 'f', 1)
                          : Utf8Text("（提示：iPhone铃声最长%1秒，保存时截取前%1秒）")
                                .arg(kIPhoneMaxMs / 1000);
        shortHint = passes > 1 ? Utf8Text("（iPhone铃声每遍只取前%1秒）")
                                     .arg(options.PassMs(sectionMs) / 1000.0, 0, 'f', 1)
                               : Utf8Text("（iPhone铃声只取前%1秒）").arg(kIPhoneMaxMs / 1000);
    } else if (options.JobOptions(0, sectionMs).MaxKB > 0) {
        TRingJobOptions job = options.JobOptions(0, sectionMs);
        TRingFit fit;
        if (!FitRingOptions(job, FSongFormat(), fit)) {
            hint = Utf8Text("（提示：最低码率也超过%1，请缩短截取段）").arg(SizeText(job.MaxKB));
            shortHint = Utf8Text("（超过%1，请缩短截取段）").arg(SizeText(job.MaxKB));
        }
    } else if (SizeKB > options.SizeHintKB(sectionMs)) {
        hint =
            Utf8Text("（提示：建议铃声大小不超过%1）").arg(SizeText(options.SizeHintKB(sectionMs)));
        shortHint = Utf8Text("（建议不超过%1）").arg(SizeText(options.SizeHintKB(sectionMs)));
    }
    if (hint.isEmpty()) {
        FWidgets.Tip->hide();
        return;
    }
    FWidgets.Tip->setText(hint);
    FWidgets.Tip->setToolTip(QString());
    FWidgets.Tip->adjustSize();
    const QLabel* before = FWidgets.Clip->isHidden() ? FWidgets.Line : FWidgets.Clip;
    FWidgets.Tip->move(before->geometry().right() + 1 + 5, FWidgets.Line->y());
    // The tip ends before the check box beside it: its short form when the whole one would
    // cover the box, the whole one as its tooltip.
    if (const QWidget* box = FWidgets.Beside) {
        if (FWidgets.Tip->geometry().right() >= box->x() - 4) {
            FWidgets.Tip->setText(shortHint);
            FWidgets.Tip->setToolTip(hint);
            FWidgets.Tip->adjustSize();
        }
    }
    FWidgets.Tip->show();
}

void TRingInfoLine::Refresh() {
    if (!FSongLoaded() || FSession.StartMs() < 0 || FSession.EndMs() < FSession.StartMs()) return;
    Show(SecondsToText(FSession.SectionMs() / 1000, true), EstimateKB());
}

void TRingInfoLine::CheckClipping() {
    const int32_t gain =
        GainFromPosition(FSession.Options().GainOn, FSession.Options().GainPosition);
    const int32_t start = std::max(FSession.StartMs(), 0);
    const int32_t end = start + FSession.Options().PassMs(FSession.EndMs() - start);
    // With loudness normalisation the limiter keeps every peak below full scale.
    const bool needed =
        FSongLoaded() && end > start && gain > 10000 && !FSession.Options().Normalize;
    const QString key = needed ? QStringLiteral("%1|%2|%3|%4")
                                     .arg(QString::fromStdString(FSession.Song().File))
                                     .arg(start)
                                     .arg(end)
                                     .arg(gain)
                               : QString();
    if (key == FClipKey) return;
    FClipKey = key;
    FClipping = false;  // until the guard has measured this section at this gain
    if (!needed) {
        ClipGuard->Cancel();
        return;
    }
    ClipGuard->Check(FSession.Song().File, start, end, gain);
}

void TRingInfoLine::MeasureOggSize() {
    const int32_t start = std::max(FSession.StartMs(), 0);
    const int32_t end = start + FSession.Options().PassMs(FSession.EndMs() - start);
    // A size target (the small preset, a notification) picks a bit rate, which the estimate
    // already follows.
    const bool needed = FSongLoaded() && end > start &&
                        FSession.Options().Format == TRingFormat::Ogg &&
                        FSession.Options().JobOptions(start, end).MaxKB == 0;
    const QString key = needed ? QStringLiteral("%1|%2|%3|%4|%5")
                                     .arg(QString::fromStdString(FSession.Song().File))
                                     .arg(start)
                                     .arg(end)
                                     .arg(FSession.Options().OggQuality)
                                     .arg(FSession.Options().Channels)
                               : QString();
    if (key == FOggKey) return;
    FOggKey = key;
    FOggBytes = -1;  // until the guard has encoded this section
    if (!needed) {
        ClipGuard->CancelOgg();
        return;
    }
    ClipGuard->MeasureOgg(FSession.Song().File, start, end, FSession.Options().OggQuality,
                          FSession.Options().Channels);
}

}  // namespace celdomo
