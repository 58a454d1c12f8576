#pragma once
#include <QString>
#include <QStringList>
#include <functional>

namespace celdomo {

// The column header of a list box: a height and "name=width" lines. A width of -1 takes the
// client width left over by the other columns, whose widths must then not be negative.
// Columns lie side by side from x 0; a height of 0 hides the header.
// Threading: user-interface thread only.
class TLumHeader {
public:
    int Height() const { return FHeight; }
    // Negative heights are refused.
    void SetHeight(int Value);
    const QStringList& Columns() const { return FColumns; }
    void SetColumns(const QStringList& Value);

    int ColumnCount() const { return static_cast<int>(FColumns.size()); }
    // The name before the equals sign (the whole line when there is none).
    QString ColumnName(int Index) const;
    // The width written in the line (0 when unreadable).
    int StoredWidth(int Index) const;
    // The width laid out in a client of that width; EAssertionFailed when a -1 column meets
    // another column of negative width.
    int ColumnWidth(int Index, int ClientWidth) const;
    // The left edge of the column.
    int ColumnLeft(int Index, int ClientWidth) const;

    // Called after every change, so the owner repaints.
    std::function<void()> OnChange;

private:
    void Changed() const {
        if (OnChange) OnChange();
    }
    int FHeight = 18;
    QStringList FColumns;
};

}  // namespace celdomo
