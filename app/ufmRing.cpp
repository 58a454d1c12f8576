/*
 * Fetches a list of rings and shows it over the side panel's label, where a click on a row opens
 * that ring's order page. LoadList starts a loader. Its OnReply text goes to FillList, which turns
 * it into items and rows; OnSuccess lays the frame over the label and shows it, and OnFailure
 * leaves a message on the label. The rows hold plain pointers into FItems, so the two are cleared
 * and filled together. The list's selection serves as the hover highlight and is not a lasting
 * choice.
 */
#include "app/ufmRing.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/uOrderPage.h"
#include "online/uLoadHotRingThr.h"
#include "online/uServiceUrls.h"
#include "skin/uDefaultSkin.h"
#include "skin/uLumUtils.h"
#include "translations/uLanguage.h"

namespace celdomo {

TfmRing::TfmRing(QLabel* HotPanel) : QWidget(HotPanel), FHotPanel(HotPanel) {
    setObjectName(QStringLiteral("fmRing"));
    resize(320, 240);
    hide();
    il = DefaultSkin::Picture(QStringLiteral("listIcon"));

    lbRing = new TLumSkinListBox(this);
    lbRing->setObjectName(QStringLiteral("lbRing"));
    lbRing->Header().SetHeight(0);
    lbRing->SetAllowMultiSelected(false);
    lbRing->SetAcceptFiles(false);
    lbRing->setMouseTracking(true);
    lbRing->BackgroundColor1 = QColor(QStringLiteral("#FFFFFF"));
    lbRing->BackgroundColor2 = QColor(QStringLiteral("#F2F7FE"));
    lbRing->SelectedColor1 = QColor(QStringLiteral("#94EAF1"));
    lbRing->SelectedColor2 = QColor(QStringLiteral("#1BB4F5"));
    lbRing->FontColor = QColor(QStringLiteral("#4C618F"));
    lbRing->SelectedFontColor = QColor(QStringLiteral("#FFFFFF"));
    lbRing->OnDrawItem = [this](QObject*, QPainter& Canvas, const QRect& Rect, int Index, int,
                                TDrawStatus Status) {
        lbRingDrawItem(Canvas, Rect, Index, Status);
    };
    lbRing->OnMouseMove = [this](QObject*, Qt::KeyboardModifiers, int X, int Y) {
        lbRingMouseMove(X, Y);
    };
    // The highlight follows the pointer, so it goes when the pointer leaves the list.
    lbRing->OnMouseLeave = [this](QObject*) {
        for (int i = 0; i < lbRing->Count(); ++i) lbRing->SetSelected(i, false);
    };
    lbRing->OnIndexChange = [this](QObject*) { lbRingIndexChange(); };

    sbList = new TLumSkinScrollBar(this);
    sbList->setObjectName(QStringLiteral("sbList"));
    sbList->SetBackBmp(DefaultSkin::Picture(QStringLiteral("scrollBack")));
    sbList->SetBtnBmp(DefaultSkin::Picture(QStringLiteral("scrollButtons")));
    sbList->SetSliderBmp(DefaultSkin::Picture(QStringLiteral("scrollSlider")));
    sbList->SetScrollBarSize(17);
    sbList->setFixedWidth(17);
    sbList->hide();
    lbRing->SetScrollBar(sbList);

    // The list takes the whole frame; the bar, when shown, its right edge.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lbRing, 1);
    layout->addWidget(sbList);
}

// The loader's callbacks capture this frame, so the loader is stopped here, while the members they
// use still exist.
TfmRing::~TfmRing() { StopLoader(); }

void TfmRing::StopLoader() {
    if (!FLoader) return;
    // Nothing the loader still reports may reach a frame going away.
    FLoader->OnReply = nullptr;
    FLoader->OnSuccess = nullptr;
    FLoader->OnFailure = nullptr;
    FLoader.reset();  // stops it and waits
}

// A second call ends the load under way first, so two replies cannot mix. The retry wait and the
// callbacks are set before Start, so the loader has them from its first attempt.
void TfmRing::LoadList(const std::string& URL) {
    StopLoader();
    FLoader = std::make_unique<TLoadHotRingThr>(URL);
    FLoader->FRetryWaitMs = FRetryWaitMs;
    FLoader->OnReply = [this](const std::string& Reply) { FillList(Reply); };
    FLoader->OnSuccess = [this](TLoadHotRingThr*) { LoaderSuccess(); };
    FLoader->OnFailure = [this](TLoadHotRingThr*) { LoaderFailure(); };
    FLoader->Start();
}

// The loader is kept after it ends, so the count can be read until the next LoadList replaces it.
int TfmRing::LoaderAttempts() const { return FLoader ? FLoader->FAttempts : 0; }

void TfmRing::FillList(const std::string& Reply) {
    std::vector<TRingSearchResultItem> parsed = ParseRingList(Reply);
    lbRing->BeginUpdate();
    // Rows go before FItems, because each row's data points at an item there.
    lbRing->Clear();
    FItems.clear();
    for (TRingSearchResultItem& item : parsed) {
        // Each item has its own heap block, so the pointer given to AddItem stays valid when
        // FItems grows and moves its elements.
        FItems.push_back(std::make_unique<TRingSearchResultItem>(std::move(item)));
        const TRingSearchResultItem& added = *FItems.back();
        lbRing->AddItem(QStringLiteral("%1 - %2").arg(QString::fromStdString(added.Song),
                                                      QString::fromStdString(added.Singer)),
                        FItems.back().get());
    }
    lbRing->EndUpdate();
    lbRing->SetTopIndex(0);
}

void TfmRing::LoaderSuccess() {
    // The label's inner rectangle is read when the list arrives, so the frame gets the size the
    // label has by then.
    setGeometry(FHotPanel->contentsRect());
    show();
    raise();
}

void TfmRing::LoaderFailure() { FHotPanel->setText(Utf8Text("推荐铃声列表获取失败！")); }

// The row's data is the pointer FillList stored. Index must be an existing row, since the result
// is dereferenced without a check.
const TRingSearchResultItem& TfmRing::Item(int Index) const {
    return *static_cast<const TRingSearchResultItem*>(lbRing->Data(Index));
}

void TfmRing::lbRingDrawItem(QPainter& Canvas, const QRect& Rect, int Index, TDrawStatus Status) {
    const bool selected = (Status & dsSelected) != 0;
    if (selected) {
        GradientFillRect(Canvas, Rect, lbRing->SelectedColor1, false, lbRing->SelectedColor2);
    } else {
        // Rows count from 0, so the first is white and the second light blue.
        Canvas.fillRect(Rect, Index % 2 == 1 ? lbRing->BackgroundColor2 : lbRing->BackgroundColor1);
    }
    int x = Rect.left() + 2;
    if (!il.isNull()) {
        // Through the skin's colour key: the icon's magenta is transparent.
        DrawPiece(Canvas, x, Rect.top() + (Rect.height() - il.height()) / 2, il.width(),
                  il.height(), il, 0, 0, il.width(), il.height());
        x += il.width();
    }
    // With an icon 16 pixels wide the caption starts at left + 2 + 16 + 4 = 22; without an icon at
    // left + 6.
    x += 4;
    const QString caption = lbRing->Caption(Index);
    Canvas.setPen(selected ? lbRing->SelectedFontColor : lbRing->FontColor);
    Canvas.setFont(lbRing->font());
    // QRect::right() is left + width - 1, hence the + 1: a row 320 wide with x at 22 leaves 319 -
    // 22 + 1 = 298 pixels. max stops a very narrow row from giving a negative width.
    const QRect textRect(x, Rect.top(), std::max(0, Rect.right() - x + 1), Rect.height());
    Canvas.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    if (Item(Index).IsNew != 0) {
        // The caption is measured with the font it was drawn in, so the red mark follows it by 4
        // pixels.
        const int newX = x + Canvas.fontMetrics().horizontalAdvance(caption) + 4;
        Canvas.setPen(QColor(255, 0, 0));
        Canvas.drawText(
            QRect(newX, Rect.top(), std::max(0, Rect.right() - newX + 1), Rect.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("new"));
    }
}

// Makes the row under the pointer the one selected row. Where HitTest finds no row, the last
// highlight stays.
void TfmRing::lbRingMouseMove(int X, int Y) {
    const int row = lbRing->HitTest(X, Y).Row;
    if (row < 0) return;
    for (int i = 0; i < lbRing->Count(); ++i) lbRing->SetSelected(i, i == row);
}

void TfmRing::lbRingIndexChange() {
    const int index = lbRing->ItemIndex();
    // A negative index means no current row; Item must not be asked for it.
    if (index < 0) return;
    const TRingSearchResultItem& item = Item(index);
    ShowOrderPage(window(), QString::fromStdString(
                                MatchOrderUrl(item.RingID, item.Singer, item.Song, item.Size)));
}

}  // namespace celdomo
