#pragma once
#include <QImage>
#include <QWidget>

namespace celdomo {

// A progress bar drawn from an 8-column glyph (left cap, empty column, right cap, fill column)
// with an optional centred percentage. Draws only itself: the bottom-left pixel's colour of
// what it paints is transparent, so rounded caps show the window behind them.
// Threading: user-interface thread only.
class TSkinProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit TSkinProgressBar(QWidget* Parent = nullptr);

    int Max() const { return FMax; }
    // Taken only when it differs and is above 1.
    void SetMax(int Value);
    int Position() const { return FPosition; }
    // Held to 0..Max; the bar is redrawn at once.
    void SetPosition(int Value);
    bool ShowText() const { return FShowText; }
    void SetShowText(bool Value);
    const QImage& Glyph() const { return FGlyph; }
    void SetGlyph(const QImage& Value);

    // The percentage text as drawn: (Position * 100 + 50) div Max.
    QString Text() const;
    // The bar as it is painted (before the transparent colour is cut out), for the window
    // and for tests.
    QImage RenderBar() const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    int FMax = 100;
    int FPosition = 0;
    bool FShowText = false;
    QImage FGlyph;
};

}  // namespace celdomo
