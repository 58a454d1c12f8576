/*
 * Works out the column layout from the text lines at each call, so no stored positions can go
 * stale when the lines or the client width change.
 */
#include "skin/uLumHead.h"

#include "skin/uLumAssert.h"

namespace celdomo {

void TLumHeader::SetHeight(int Value) {
    if (Value < 0 || Value == FHeight) return;
    FHeight = Value;
    Changed();
}

void TLumHeader::SetColumns(const QStringList& Value) {
    FColumns = Value;
    Changed();
}

QString TLumHeader::ColumnName(int Index) const {
    LUM_ASSERT(Index >= 0 && Index < ColumnCount());
    const QString& line = FColumns[Index];
    const qsizetype eq = line.indexOf('=');
    return eq < 0 ? line : line.left(eq);
}

int TLumHeader::StoredWidth(int Index) const {
    LUM_ASSERT(Index >= 0 && Index < ColumnCount());
    const QString& line = FColumns[Index];
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) return 0;
    bool ok = false;
    // The text after the first equals sign must be a whole number: "Name=a=20" leaves "a=20",
    // which reads as 0.
    const int width = line.mid(eq + 1).trimmed().toInt(&ok);
    return ok ? width : 0;
}

int TLumHeader::ColumnWidth(int Index, int ClientWidth) const {
    const int width = StoredWidth(Index);
    // In a client of 300, widths 100, -1 and 50 give the middle column 300 - 150 = 150.
    if (width != -1) return width;
    int others = 0;
    for (int i = 0; i < ColumnCount(); ++i) {
        if (i == Index) continue;
        const int w = StoredWidth(i);
        LUM_ASSERT(w >= 0);
        others += w;
    }
    return ClientWidth - others;
}

int TLumHeader::ColumnLeft(int Index, int ClientWidth) const {
    LUM_ASSERT(Index >= 0 && Index < ColumnCount());
    int left = 0;
    // With those same widths the third column starts at 100 + 150 = 250.
    for (int i = 0; i < Index; ++i) left += ColumnWidth(i, ClientWidth);
    return left;
}

}  // namespace celdomo
