/*
 * Translates the skinned controls into Qt's accessibility interfaces, so a screen reader can ask
 * for their names, values, states and actions. Qt hands an object to the installed factory, which
 * tests its class and returns a matching wrapper, or null to leave the object to others. The
 * wrappers keep no copy of a control's state: they read the widget at each query and pass changes
 * back through the control's own methods. The list wrapper also builds an interface for a row when
 * it is first asked for, and keeps its id until the wrapper is destroyed.
 */
#include "skin/uLumAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <algorithm>

#include "skin/uLumListBox.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinLEDDigtal.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uLumSkinScrollBar.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uSectionTrackBar.h"
#include "skin/uSkinProgressBar.h"

namespace celdomo {

namespace {

// The name an owner gave, else the tool tip: most skinned controls have no text of their own.
QString GivenName(const QWidget* Widget) {
    if (!Widget->accessibleName().isEmpty()) return Widget->accessibleName();
    return Widget->toolTip();
}

class TButtonAccessible : public QAccessibleWidget {
public:
    explicit TButtonAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::Button) {}

    // The cast is unchecked: SkinFactory makes this wrapper only after qobject_cast has confirmed
    // the class. The accessors of the other wrappers rely on the same rule.
    TLumGraphicButton* Button() const { return static_cast<TLumGraphicButton*>(widget()); }

    QAccessible::Role role() const override {
        return Button()->CheckBoxRole() ? QAccessible::CheckBox : QAccessible::Button;
    }

    QString text(QAccessible::Text Kind) const override {
        // The first of three sources that is not empty wins: the accessible name, then the
        // caption, then the tool tip.
        if (Kind == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
            QString caption = Button()->Caption();
            // An ampersand marks the shortcut letter and is not part of the spoken name: "&Open"
            // reads as "Open".
            caption.remove(QLatin1Char('&'));
            if (!caption.isEmpty()) return caption;
            return widget()->toolTip();
        }
        return QAccessibleWidget::text(Kind);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = Button()->State() == TLumGraphicButton::bsDown;
        // This can only add the checked mark. The group and check box cases below overwrite it, so
        // the order matters: when several apply, the check box has the last word.
        if (const auto* bmp = qobject_cast<const TLumBmpButton*>(widget())) {
            if (bmp->Check()) s.checked = true;
        }
        if (Button()->GroupIndex() != 0) {
            s.checkable = true;
            s.checked = Button()->Down();
        }
        if (Button()->CheckBoxRole()) {
            s.checkable = true;
            s.checked = Button()->CheckBoxChecked();
        }
        return s;
    }

    QStringList actionNames() const override {
        QStringList names{pressAction()};
        if (Button()->CheckBoxRole()) names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& Action) override {
        if (Action == pressAction() || Action == toggleAction()) {
            // A disabled button ignores the request, yet the action still counts as handled and
            // does not reach the base class.
            if (widget()->isEnabled()) Button()->Click();
            return;
        }
        QAccessibleWidget::doAction(Action);
    }
};

// The controls that hold a value in a range: bars, the progress bar, the scroll bar.
class TValueAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    TValueAccessible(QWidget* Widget, QAccessible::Role Role) : QAccessibleWidget(Widget, Role) {}

    // Qt reaches the value methods only through this cast. The static_cast must come before the
    // conversion to void*, because the second base class has its own address inside the object.
    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }

    QString text(QAccessible::Text Kind) const override {
        if (Kind == QAccessible::Name) return GivenName(widget());
        if (Kind == QAccessible::Value) return ValueText();
        return QAccessibleWidget::text(Kind);
    }

    // Defaults for the bars that run from 0 in whole steps; the scroll bar overrides both.
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

protected:
    virtual QString ValueText() const = 0;
};

class TSliderAccessible : public TValueAccessible {
public:
    explicit TSliderAccessible(QWidget* Widget) : TValueAccessible(Widget, QAccessible::Slider) {}
};

class TTrackBarAccessible : public TSliderAccessible {
public:
    using TSliderAccessible::TSliderAccessible;
    TLumSkinTrackBar* Bar() const { return static_cast<TLumSkinTrackBar*>(widget()); }

    QVariant currentValue() const override { return Bar()->Position(); }
    void setCurrentValue(const QVariant& Value) override { Bar()->MoveByUser(Value.toInt()); }
    QVariant maximumValue() const override { return Bar()->Max(); }

protected:
    // Position 83 reads as "83" unless the owner has set Keys.ValueText, which can turn it into a
    // time.
    QString ValueText() const override { return Bar()->Keys.Text(Bar()->Position()); }
};

class TSectionBarAccessible : public TSliderAccessible {
public:
    using TSliderAccessible::TSliderAccessible;
    TSectionTrackBar* Bar() const { return static_cast<TSectionTrackBar*>(widget()); }

    // The value is the focused mark's; the text tells both ends.
    QVariant currentValue() const override { return Bar()->FocusedMarkPosition(); }
    void setCurrentValue(const QVariant& Value) override {
        Bar()->MoveFocusedMarkByUser(Value.toInt());
    }
    QVariant maximumValue() const override { return Bar()->Max(); }

protected:
    QString ValueText() const override {
        // Marks at 10 and 50 read as "10 - 50" when no ValueText is set.
        return Bar()->Keys.Text(Bar()->SelStart()) + QStringLiteral(" - ") +
               Bar()->Keys.Text(Bar()->SelEnd());
    }
};

class TProgressAccessible : public TValueAccessible {
public:
    explicit TProgressAccessible(QWidget* Widget)
        : TValueAccessible(Widget, QAccessible::ProgressBar) {}
    const TSkinProgressBar* Bar() const { return static_cast<const TSkinProgressBar*>(widget()); }

    QVariant currentValue() const override { return Bar()->Position(); }
    void setCurrentValue(const QVariant&) override {}  // the work in progress sets it
    QVariant maximumValue() const override { return Bar()->Max(); }

protected:
    QString ValueText() const override { return Bar()->Text(); }
};

class TScrollBarAccessible : public TValueAccessible {
public:
    explicit TScrollBarAccessible(QWidget* Widget)
        : TValueAccessible(Widget, QAccessible::ScrollBar) {}
    TLumCustomScrollBar* Bar() const { return static_cast<TLumCustomScrollBar*>(widget()); }

    QVariant currentValue() const override { return Bar()->Position(); }
    void setCurrentValue(const QVariant& Value) override {
        // A reader may ask for any number, so it is brought into range first: with Min 0 and Max
        // 100, a request for 250 sets 100. std::clamp requires that Min is not above Max.
        Bar()->SetPosition(std::clamp(Value.toInt(), Bar()->Min(), Bar()->Max()));
    }
    QVariant maximumValue() const override { return Bar()->Max(); }
    QVariant minimumValue() const override { return Bar()->Min(); }
    // A SmallChange of 0 or less would announce a step that goes nowhere, so at least 1 is
    // reported.
    QVariant minimumStepSize() const override { return std::max(1, Bar()->SmallChange()); }

protected:
    QString ValueText() const override { return QString::number(Bar()->Position()); }
};

class TLedAccessible : public QAccessibleWidget {
public:
    explicit TLedAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::StaticText) {}
    const TLumSkinLEDDigtal* Led() const { return static_cast<const TLumSkinLEDDigtal*>(widget()); }

    QString text(QAccessible::Text Kind) const override {
        if (Kind == QAccessible::Value) return Led()->TimeText();
        if (Kind == QAccessible::Name) {
            const QString given = GivenName(widget());
            // Without a given name the time serves as the name too, so the control is not
            // announced as nameless.
            return given.isEmpty() ? Led()->TimeText() : given;
        }
        return QAccessibleWidget::text(Kind);
    }
};

class TListAccessible;

// One row of a list box; it lives as long as the list's interface.
class TListItemAccessible : public QAccessibleInterface {
public:
    TListItemAccessible(TListAccessible* Owner, TLumListBox* List, int Row)
        : FOwner(Owner), FList(List), FRow(Row) {}

    // FList becomes null when the list box is destroyed, and FRow can fall past the end when the
    // list shrinks. text, rect and state test this before they read the list.
    bool isValid() const override { return FList && FRow < FList->Count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text Kind) const override {
        if (!isValid() || Kind != QAccessible::Name) return QString();
        return FList->Caption(FRow);
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) return QRect();
        // Cut to the part in view, then moved to screen coordinates: a 20-pixel row at y 90 in a
        // list 100 high reports a height of 10.
        const QRect r = FList->RowRect(FRow).intersected(FList->rect());
        return QRect(FList->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = FList->Selected(FRow);
        // The current item counts as focused only while the list itself has the keyboard focus.
        s.focused = FList->hasFocus() && FList->ItemIndex() == FRow;
        if (FList->ShowChecked()) {
            s.checkable = true;
            s.checked = FList->Checked(FRow);
        }
        const QRect r = FList->RowRect(FRow);
        // A row scrolled out of view stays valid but is reported as invisible and offscreen; a row
        // partly in view is neither.
        s.invisible = !FList->isVisible() || !r.intersects(FList->rect());
        s.offscreen = s.invisible;
        return s;
    }

    int Row() const { return FRow; }

private:
    // A plain pointer is enough, since the destructor of TListAccessible deletes the rows it
    // registered and none outlives it.
    TListAccessible* FOwner;
    QPointer<TLumListBox> FList;
    int FRow;
};

// Presents the rows as children and caches their ids by index, so asking twice gives the same
// object. Entries are not removed when the list shrinks; rows past the new end report themselves
// as invalid instead.
class TListAccessible : public QAccessibleWidget {
public:
    explicit TListAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::List) {}
    ~TListAccessible() override {
        // Registration gave the rows to Qt's table, so they are deleted by id, which frees the
        // object and its table entry together.
        for (QAccessible::Id id : std::as_const(FItems)) QAccessible::deleteAccessibleInterface(id);
    }

    TLumListBox* List() const { return static_cast<TLumListBox*>(widget()); }

    QString text(QAccessible::Text Kind) const override {
        if (Kind == QAccessible::Name) return GivenName(widget());
        return QAccessibleWidget::text(Kind);
    }

    int childCount() const override { return List()->Count(); }

    QAccessibleInterface* child(int Index) const override {
        // Tested before the cache, so a row kept from a longer list is not handed out once it lies
        // past the end.
        if (Index < 0 || Index >= List()->Count()) return nullptr;
        const auto found = FItems.constFind(Index);
        if (found != FItems.constEnd()) return QAccessible::accessibleInterface(*found);
        // The row's parent() must return a non-const interface, while Qt declares child as const;
        // hence the cast.
        auto* item = new TListItemAccessible(const_cast<TListAccessible*>(this), List(), Index);
        FItems.insert(Index, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    int indexOfChild(const QAccessibleInterface* Child) const override {
        for (auto it = FItems.constBegin(); it != FItems.constEnd(); ++it) {
            // Rows are made only in child, which records each one, so searching the cache is
            // enough.
            if (QAccessible::accessibleInterface(it.value()) == Child) return it.key();
        }
        return -1;
    }

    QAccessibleInterface* childAt(int X, int Y) const override {
        // Readers give screen coordinates, while HitTest is asked in the list's own. A negative
        // row means no item there.
        const QPoint p = List()->mapFromGlobal(QPoint(X, Y));
        const int row = List()->HitTest(p.x(), p.y()).Row;
        return row >= 0 ? child(row) : nullptr;
    }

    QAccessibleInterface* focusChild() const override {
        const int row = List()->ItemIndex();
        return List()->hasFocus() && row >= 0 ? child(row) : nullptr;
    }

private:
    // Mutable because child fills it on demand from a const method.
    mutable QHash<int, QAccessible::Id> FItems;
};

// These two stand after TListAccessible because calling its window() and converting it to its base
// class both need the complete type.
QWindow* TListItemAccessible::window() const { return FOwner->window(); }
QAccessibleInterface* TListItemAccessible::parent() const { return FOwner; }

// The first matching class wins, and qobject_cast accepts derived classes too, so a new control
// derived from one tested here gets that wrapper unless its own test comes earlier. Qt takes over
// the returned interface.
QAccessibleInterface* SkinFactory(const QString&, QObject* Object) {
    if (Object == nullptr || !Object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(Object);
    if (qobject_cast<TLumGraphicButton*>(Object)) return new TButtonAccessible(widget);
    if (qobject_cast<TLumSkinTrackBar*>(Object)) return new TTrackBarAccessible(widget);
    if (qobject_cast<TSectionTrackBar*>(Object)) return new TSectionBarAccessible(widget);
    if (qobject_cast<TLumSkinLEDDigtal*>(Object)) return new TLedAccessible(widget);
    if (qobject_cast<TSkinProgressBar*>(Object)) return new TProgressAccessible(widget);
    if (qobject_cast<TLumCustomScrollBar*>(Object)) return new TScrollBarAccessible(widget);
    if (qobject_cast<TLumListBox*>(Object)) return new TListAccessible(widget);
    // A skinned form is a plain widget, which readers would take for a pane inside some other
    // window: announce it as the window (or dialog) it is.
    if (widget->isWindow() &&
        widget->findChild<TLumSkinPlayForm*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A QDialog counts as a dialog even when it is not modal, any other window only if it is
        // modal at this moment. The role is fixed here, so a later change of modality does not
        // alter it.
        const bool dialog = qobject_cast<QDialog*>(widget) != nullptr || widget->isModal();
        return new QAccessibleWidget(widget, dialog ? QAccessible::Dialog : QAccessible::Window);
    }
    return nullptr;
}

}  // namespace

void InstallSkinAccessibility() {
    // The initialiser of a local static runs once, which is what makes repeated calls harmless.
    static const bool installed = [] {
        QAccessible::installFactory(SkinFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace celdomo
