#pragma once
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "online/uRingSearchResult.h"
#include "skin/uLumListBox.h"
#include "skin/uLumSkinScrollBar.h"

namespace celdomo {

class TLoadHotRingThr;

// The recommended-ring list of the main window's side panel: loads the list from the
// ringtone service, draws it, highlights the entry under the pointer and opens the order
// page of the entry clicked.
// Threading: window thread only. The loader's results arrive there through the window
// thread's dispatcher (current when LoadList runs); destroying the frame stops the loader and
// waits for it.
class TfmRing : public QWidget {
    Q_OBJECT
public:
    // Lives hidden inside HotPanel until the list arrives; HotPanel's text tells the state.
    explicit TfmRing(QLabel* HotPanel);
    ~TfmRing() override;

    // Starts loading URL; the frame fills HotPanel when the list arrives.
    void LoadList(const std::string& URL);
    // The loader's wait between attempts (tests shorten it).
    int FRetryWaitMs = 1000;

    // Handlers.
    void FillList(const std::string& Reply);
    void LoaderSuccess();
    void LoaderFailure();
    void lbRingDrawItem(QPainter& Canvas, const QRect& Rect, int Index, TDrawStatus Status);
    void lbRingMouseMove(int X, int Y);
    void lbRingIndexChange();

    // The entry shown at Index.
    const TRingSearchResultItem& Item(int Index) const;
    // Attempts the last loader made (0 before one ran).
    int LoaderAttempts() const;

    TLumSkinListBox* lbRing = nullptr;
    TLumSkinScrollBar* sbList = nullptr;
    QImage il;  // the entry icon
    std::vector<std::unique_ptr<TRingSearchResultItem>> FItems;
    std::unique_ptr<TLoadHotRingThr> FLoader;

private:
    void StopLoader();
    QLabel* FHotPanel;
};

}  // namespace celdomo
