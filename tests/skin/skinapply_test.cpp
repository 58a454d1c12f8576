// Re-skinning the controls from a skin archive: pictures, colours and places change as the
// skin says, registration follows the SkinManager properties, bad skins fail clearly.
#include <QTest>
#include <QWidget>
#include <memory>

#include "skin/uLumListBox.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinLEDDigtal.h"
#include "skin/uLumSkinPlayForm.h"
#include "skin/uLumSkinRead.h"
#include "skin/uLumSkinScrollBar.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uLumUtils.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/qtmain/uQtTestMain.h"
#include "tests/skin/uTestSkin.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// A null picture gives an invalid QColor, which equals no real colour, so a control that lost its
// picture fails the comparison instead of reading a pixel that does not exist.
QColor At(const QImage& Picture, int X = 0, int Y = 0) {
    return Picture.isNull() ? QColor() : QColor(Picture.pixel(X, Y));
}

// The gallery's kinds of control on one skinned window.
struct TScene {
    // Host owns every control below through Qt's parent link, so the raw pointers are valid only
    // while the scene lives and must not be deleted by hand.
    std::unique_ptr<QWidget> Host = std::make_unique<QWidget>();
    TLumSkinPlayForm* Form = nullptr;
    TLumSkinButton* Play = nullptr;
    TLumSkinButton* Open = nullptr;
    TLumSkinButton* Common = nullptr;
    TLumSkinButton* Own = nullptr;
    TLumSkinButton* Stop = nullptr;  // the skin has no element for it
    TLumSkinTrackBar* Volume = nullptr;
    TLumSkinTrackBar* Eq1 = nullptr;
    TLumSkinTrackBar* Eq3 = nullptr;
    TLumSkinLEDDigtal* Led = nullptr;
    TLumSkinListBox* List = nullptr;
    TLumSkinListBox* Search = nullptr;
    TLumSkinListBox* PlayList = nullptr;
    TLumSkinScrollBar* Bar = nullptr;
    // Three frames of 10x10 in a colour of its own. Member initialisers run before the
    // constructor's body, so the button lambda can already use it. Keeping it here lets a test
    // compare a button's glyph with the exact picture it started with.
    QImage OwnGlyph = SolidPicture(30, 10, QColor(7, 7, 7));

    // Gives the controls a starting state that differs from what the skin will set, so a later
    // match proves that the skin was applied. No manager is involved yet; that is left to Attach,
    // so a test can still change a control first.
    TScene() {
        Host->resize(400, 300);
        Form = new TLumSkinPlayForm(Host.get());
        Form->SetSkinFormKind(fkMain);
        Form->SetGlyph(SolidPicture(50, 50, Qt::white));
        // Each button starts at 50,50 with one 10x10 frame of the own glyph. A button the skin
        // should leave alone can then be recognised by these same values.
        const auto button = [this](TSkinButtonKind kind) {
            auto* b = new TLumSkinButton(Host.get());
            b->SetSkinButtonKind(kind);
            b->SetStrip(OwnGlyph, 3);
            b->move(50, 50);
            return b;
        };
        Play = button(bkPlay);
        Open = button(bkOpen);
        Common = button(bkCommon);
        Common->SetCaption("OK");
        Own = button(bkSelf);
        Stop = button(bkStop);
        Volume = new TLumSkinTrackBar(Host.get());
        Volume->SetSkinTrackBarKind(tkVolume);
        Eq1 = new TLumSkinTrackBar(Host.get());
        Eq1->SetSkinTrackBarKind(tkEQGain1);
        Eq3 = new TLumSkinTrackBar(Host.get());
        Eq3->SetSkinTrackBarKind(tkEQGain3);
        Led = new TLumSkinLEDDigtal(Host.get());
        List = new TLumSkinListBox(Host.get());
        List->SkinListBoxKind = lbkCommon;
        Search = new TLumSkinListBox(Host.get());
        Search->SkinListBoxKind = lbkSearchResult;
        PlayList = new TLumSkinListBox(Host.get());
        PlayList->SkinListBoxKind = lbkPlayList;
        Bar = new TLumSkinScrollBar(Host.get());
    }

    // Must name the same controls as Attach. ReSkinsEveryKindOfControl compares this count with
    // the manager's and derives the expected number of successes from it, so a new control has to
    // be added in both places.
    std::vector<ILumSkinControl*> Controls() const {
        return {Form, Play, Open, Common, Own,    Stop,     Volume,
                Eq1,  Eq3,  Led,  List,   Search, PlayList, Bar};
    }
    // Registers by setting the property on each control, rather than by calling the manager, so
    // the route a form would use is the one under test.
    void Attach(TLumSkinManager& Manager) const {
        Form->SetSkinManager(&Manager);
        Play->SetSkinManager(&Manager);
        Open->SetSkinManager(&Manager);
        Common->SetSkinManager(&Manager);
        Own->SetSkinManager(&Manager);
        Stop->SetSkinManager(&Manager);
        Volume->SetSkinManager(&Manager);
        Eq1->SetSkinManager(&Manager);
        Eq3->SetSkinManager(&Manager);
        Led->SetSkinManager(&Manager);
        List->SetSkinManager(&Manager);
        Search->SetSkinManager(&Manager);
        PlayList->SetSkinManager(&Manager);
        Bar->SetSkinManager(&Manager);
    }
};

// Held by unique_ptr so that the manager keeps one address while controls point to it. The archive
// bytes end with this function, so the tests count on the manager not needing them after loading.
std::unique_ptr<TLumSkinManager> LoadedManager() {
    auto manager = std::make_unique<TLumSkinManager>();
    const std::vector<uint8_t> archive = MakeTestSkinArchive();
    manager->LoadFromArchiveBuffer(archive.data(), archive.size());
    return manager;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Because Q_OBJECT stands in a source file, the .moc include at the end is required.
class TSkinApplyTest : public QObject {
    Q_OBJECT
private slots:
    void ReSkinsEveryKindOfControl() {
        TScene scene;
        // Declared after the scene, so it is destroyed first, while the controls still exist. That
        // order relies on a dying manager clearing itself from its controls, which
        // RegistrationFollowsTheProperty checks.
        auto manager = LoadedManager();
        scene.Attach(*manager);
        QCOMPARE(manager->Controls().size(), scene.Controls().size());
        bool changeFired = false;
        scene.Form->OnChangeSkin = [&](QObject*, bool, QColor, bool) { changeFired = true; };

        // Everything but the button whose element is missing finds its element.
        QCOMPARE(manager->ApplyToAll(false, 0, true), int(scene.Controls().size()) - 1);

        // The window: glyph, title, its size, the colour number (red in the low byte).
        QCOMPARE(scene.Form->Glyph().size(), QSize(120, 90));
        QCOMPARE(At(scene.Form->Glyph()), FormColour());
        // The title picture is separate from the glyph, so its colour is checked on its own.
        QCOMPARE(At(scene.Form->TitleBmp()), QColor(200, 0, 0));
        QCOMPARE(scene.Host->size(), QSize(120, 90));
        QVERIFY(scene.Form->Stretchable());
        QCOMPARE(scene.Host->palette().color(QPalette::Window), QColor(255, 0, 0));
        QVERIFY(changeFired);

        // Buttons: the picture, one frame's size, the skin's place, the anchor.
        QCOMPARE(At(scene.Play->Glyph()), PlayColour());
        QCOMPARE(scene.Play->geometry(), QRect(200, 10, 20, 16));
        // Start values are the opposite of the expected ones, so the check passes only if
        // SkinAnchors writes both.
        bool left = true, right = false;
        SkinAnchors(scene.Play, left, right);
        QVERIFY(!left && right);
        // The element itself was found, so this button counts as a success above. Its old glyph is
        // dropped rather than kept, and the place is still applied, with a size that cannot come
        // from a picture.
        QVERIFY(scene.Open->Glyph().isNull());  // its picture is not in the archive
        QCOMPARE(scene.Open->geometry(), QRect(5, 5, 20, 20));
        QCOMPARE(At(scene.Common->Glyph()), CommonColour());
        // 50,50 and 10x10 are the values the scene gave it, although the new picture has been
        // taken over.
        QCOMPARE(scene.Common->pos(), QPoint(50, 50));  // keeps its place and size
        QCOMPARE(scene.Common->size(), QSize(10, 10));
        QVERIFY(scene.Common->ShowCaption());
        QCOMPARE(scene.Common->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        // A bkSelf button counts as applied yet keeps its own picture. The Stop button below keeps
        // its picture too, but because no element was found, and it is the one taken off the
        // expected count.
        QCOMPARE(scene.Own->Glyph(), scene.OwnGlyph);
        QCOMPARE(scene.Stop->Glyph(), scene.OwnGlyph);

        // Track bars: pictures, place, the equaliser bands upright and shifted by the interval.
        QCOMPARE(At(scene.Volume->SliderImage()), ThumbColour());
        QCOMPARE(At(scene.Volume->ProgressFill()), FillColour());
        // The skin gives no picture for this part, and the others are applied regardless.
        QVERIFY(scene.Volume->FulFill().isNull());
        QCOMPARE(scene.Volume->geometry(), QRect(10, 100, 100, 12));
        QCOMPARE(scene.Volume->Orientation(), trHorizontal);
        QCOMPARE(scene.Eq1->Orientation(), trVertical);
        QCOMPARE(scene.Eq1->geometry(), QRect(10, 10, 10, 100));
        // Eq1 stands at x 10 and Eq3 two bands further at x 40, so each band moves 15 to the right
        // while y and size stay the same.
        QCOMPARE(scene.Eq3->geometry(), QRect(40, 10, 10, 100));

        // The time display: strip and place.
        QCOMPARE(At(scene.Led->DigtalBmp()), LedColour());
        // The cell width comes from the strip; at 10 pixels a cell, the 60 pixel wide display has
        // room for six.
        QCOMPARE(scene.Led->CellWidth(), 10);
        QCOMPARE(scene.Led->geometry(), QRect(300, 5, 60, 14));

        // List boxes: the kind's element, else the common one.
        QCOMPARE(scene.List->BackgroundColor1, QColor(1, 2, 3));
        QCOMPARE(scene.List->BackgroundColor2, QColor(4, 5, 6));
        QCOMPARE(scene.List->FontColor, QColor(7, 8, 9));
        QCOMPARE(scene.List->SelectedColor1, QColor(10, 11, 12));
        QCOMPARE(scene.List->SelectedColor2, QColor(13, 14, 15));
        QCOMPARE(scene.List->SelectedFontColor, QColor(16, 17, 18));
        QCOMPARE(scene.List->HeadColor, QColor(19, 20, 21));
        QCOMPARE(scene.List->HeadBmp.size(), QSize(10, 10));
        QVERIFY(scene.List->SortBmp.isNull());
        // The search list has its own element, and that element is not merged with the common one:
        // a colour it leaves out takes the built-in default, not the common list's 7, 8, 9.
        QCOMPARE(scene.Search->BackgroundColor1, QColor(0xAA, 0, 0));
        QCOMPARE(scene.Search->FontColor, QColor(0, 0, 0));  // the default "#000000"
        // The play list has no element of its own, so it gets the common list's colour.
        QCOMPARE(scene.PlayList->BackgroundColor1, QColor(1, 2, 3));

        // The scroll bar's three pictures and centre size.
        QCOMPARE(At(scene.Bar->SliderBmp()), SliderColour());
        QCOMPARE(At(scene.Bar->BtnBmp()), ButtonsColour());
        QCOMPARE(At(scene.Bar->BackBmp()), BackColour());
        QCOMPARE(scene.Bar->CenterSliderSize(), 6);
    }

    void WithoutSetRectPlacesStay() {
        TScene scene;
        auto manager = LoadedManager();
        scene.Attach(*manager);
        // A place that matches neither the skin's 10,100 nor a fresh widget's, so a move by the
        // skin would show.
        scene.Volume->setGeometry(1, 2, 50, 12);
        // With the last argument false, pictures are still exchanged but places are not. A
        // button's size follows its picture even so, from 10x10 to 20x16, while the window keeps
        // 400x300 instead of shrinking to its glyph.
        manager->ApplyToAll(false, 0, false);
        QCOMPARE(scene.Play->pos(), QPoint(50, 50));
        QCOMPARE(scene.Play->size(), QSize(20, 16));  // one frame of the new picture
        QCOMPARE(scene.Volume->pos(), QPoint(1, 2));
        QCOMPARE(scene.Host->size(), QSize(400, 300));
    }

    void MiniModeAndHue() {
        TScene scene;
        auto manager = LoadedManager();
        scene.Attach(*manager);
        const QColor hue(0, 255, 0);
        // Pure green reads the same whichever end of the number holds red, so this value equals
        // the QColor above without any conversion.
        manager->ApplyToAll(true, 0x00FF00, true);
        QCOMPARE(scene.Led->geometry(), QRect(1, 2, 60, 14));  // miniForm's led
        QVERIFY(!scene.Form->Stretchable());                   // the compact main window
        // Pictures take the hue, as ChangeHue gives it.
        QImage expected = SolidPicture(1, 1, LedColour());
        // The expected colour is computed with the same function on a single pixel, which is
        // enough because the test pictures are of one colour. The test therefore checks that the
        // hue reaches the pictures, not the formula itself.
        ChangeHue(expected, hue);
        QCOMPARE(At(scene.Led->DigtalBmp()), At(expected));
        expected = SolidPicture(1, 1, FormColour());
        ChangeHue(expected, hue);
        QCOMPARE(At(scene.Form->Glyph()), At(expected));
        // Without this, the comparison above would also pass if ChangeHue left the colour as it
        // was.
        QVERIFY(At(scene.Form->Glyph()) != FormColour());
        // The list colours too.
        QCOMPARE(scene.List->BackgroundColor1, ChangeColorHue(QColor(1, 2, 3), hue));
    }

    void RegistrationFollowsTheProperty() {
        TLumSkinManager first;
        TLumSkinManager second;
        // Has no parent, so the test itself deletes it further down, and that deletion is part of
        // what is tested.
        auto* button = new TLumSkinButton;
        first.RegisterControl(button);
        // Registering twice must leave one entry, or the control would be skinned twice and a
        // stale pointer could stay behind after its removal.
        first.RegisterControl(button);
        QCOMPARE(first.Controls().size(), size_t(1));
        QCOMPARE(button->SkinManager(), &first);
        // Setting the property moves the control: it leaves the first list and enters the second,
        // so it is never in both.
        button->SetSkinManager(&second);
        QVERIFY(first.Controls().empty());
        QCOMPARE(second.Controls().size(), size_t(1));
        delete button;  // unregisters itself
        QVERIFY(second.Controls().empty());

        auto list = std::make_unique<TLumSkinListBox>();
        {
            // The inner block makes the manager die before the control. The control's pointer must
            // then be null, or the later ApplySkin would use a destroyed manager.
            TLumSkinManager shortLived;
            list->SetSkinManager(&shortLived);
            QCOMPARE(shortLived.Controls().size(), size_t(1));
        }
        QCOMPARE(list->SkinManager(), nullptr);
        // Without a manager nothing is found, and nothing changes.
        list->SkinListBoxKind = lbkCommon;
        const QColor before = list->BackgroundColor1;
        QVERIFY(!list->ApplySkin(false, 0, true));
        QCOMPARE(list->BackgroundColor1, before);
    }

    void AnchoredRightFollowsTheParent() {
        TScene scene;
        auto manager = LoadedManager();
        scene.Attach(*manager);
        // Qt holds back resize events for a hidden widget until it is shown, so the window must be
        // on screen before the anchoring can react to a resize.
        scene.Host->show();
        QVERIFY(QTest::qWaitForWindowExposed(scene.Host.get()));
        manager->ApplyToAll(false, 0, true);
        QCoreApplication::processEvents();
        // ApplySkin gave the host the glyph's size (120 wide); the play button sits at 200.
        QCOMPARE(scene.Host->width(), 120);
        scene.Host->resize(500, 300);
        // The button's right edge is at 220 in a window 120 wide, so the gap is -100. At a width
        // of 500 the edge must lie at 600, which puts the button's left side at 580.
        const int gap = 120 - (200 + 20);
        QCOMPARE(scene.Play->x() + scene.Play->width(), 500 - gap);
        // The volume bar is anchored left only: it stays.
        QCOMPARE(scene.Volume->geometry(), QRect(10, 100, 100, 12));
    }

    void WindowKindsChooseElementAndStretching_data() {
        // The kind travels as an int, so the enum needs no registration with Qt's type system; the
        // test casts it back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("stretchable");
        QTest::addColumn<QPoint>("split");
        // fkSelf reports success without needing an element, and the split set by the test stays.
        QTest::newRow("own look") << int(fkSelf) << true << true << QPoint(1, 1);
        QTest::newRow("dialog takes the split") << int(fkDialog) << true << true << QPoint(7, 8);
        // The element exists but carries no split, so 1,1 is kept; only the stretching changes.
        QTest::newRow("equalizer does not stretch") << int(fkEQ) << true << false << QPoint(1, 1);
        QTest::newRow("lyrics: no element") << int(fkLRC) << false << true << QPoint(1, 1);
    }
    void WindowKindsChooseElementAndStretching() {
        QFETCH(int, kind);
        QFETCH(bool, found);
        QFETCH(bool, stretchable);
        QFETCH(QPoint, split);
        QWidget host;
        auto* form = new TLumSkinPlayForm(&host);
        const QImage own = SolidPicture(20, 20, Qt::white);
        form->SetGlyph(own);
        form->SetSeparatePoint(QPoint(1, 1));
        TLumSkinManager manager;
        manager.LoadDescription(
            "<Skin><DialogForm SeperateX='7' SeperateY='8'/><equalizerForm/></Skin>");
        form->SetSkinManager(&manager);
        form->SetSkinFormKind(static_cast<TSkinFormKind>(kind));
        QCOMPARE(form->ApplySkin(false, 0, false), found);
        QCOMPARE(form->Stretchable(), stretchable);
        QCOMPARE(form->SeparatePoint(), split);
        // A found element without an "Image" leaves the window without a glyph.
        const bool emptied = found && kind != fkSelf;
        QCOMPARE(form->Glyph().isNull(), emptied);
    }

    void BadSkinsFailClearly() {
        TLumSkinListBox list;
        list.SkinListBoxKind = lbkCommon;
        TLumSkinManager manager;
        // Loading accepts the malformed colour, because values are read when a control asks for
        // them; the exception comes from ApplySkin. Broken XML, as in the unclosed text further
        // down, is refused by the load itself.
        manager.LoadDescription("<Skin><Common><ListBox BkGndColor1='#12'/></Common></Skin>");
        list.SetSkinManager(&manager);
        QVERIFY_THROWS_EXCEPTION(ESkinValueError, list.ApplySkin(false, 0, true));
        QVERIFY_THROWS_EXCEPTION(ESkinValueError, manager.LoadDescription("<Skin><Common>"));
        // A picture attribute naming bytes that are no picture empties the picture.
        TLumSkinScrollBar bar;
        // A real picture is set first, so the null check at the end proves that it was removed and
        // not merely absent all along.
        bar.SetSliderBmp(SolidPicture(3, 3, Qt::red));
        TLumSkinManager other;
        const std::string xml =
            "<Skin><Common><scrollbar ScrollbarSlider='x.png'/></Common></Skin>";
        const std::vector<uint8_t> zip = MakeZip({
            TZipSpec("skin.xml", std::vector<uint8_t>(xml.begin(), xml.end()), false),
            TZipSpec("x.png", Bytes("not a picture"), true),
        });
        other.LoadFromArchiveBuffer(zip.data(), zip.size());
        bar.SetSkinManager(&other);
        // An undecodable picture is not an error: the element was found, so the result is still
        // true.
        QVERIFY(bar.ApplySkin(false, 0, true));
        QVERIFY(bar.SliderBmp().isNull());
    }

    void GalleryLoadsASkinArchive() {
        // The variable holds the path of the gallery program. Without it the test is skipped, not
        // failed, so the suite can run where the gallery is not built.
        const QByteArray gallery = qgetenv("CELDOMO_SKIN_GALLERY");
        if (gallery.isEmpty()) QSKIP("CELDOMO_SKIN_GALLERY not set");
        TTempDir dir;
        const std::string archive = dir.Path() + "/test.skin";
        const std::vector<uint8_t> bytes = MakeTestSkinArchive();
        WriteAll(archive, bytes);
        const std::string shot = dir.Path() + "/shot.png";
        std::string output;
        const int rc =
            RunProgram({gallery.toStdString(), "--skin", archive, "--screenshot", shot}, &output);
        QVERIFY2(rc == 0, output.c_str());
        QVERIFY2(output.find("re-skinned") != std::string::npos, output.c_str());
        // Reading the file back shows that a valid picture was written, which the exit code alone
        // does not prove.
        QVERIFY(!QImage(QString::fromStdString(shot)).isNull());
        // A broken archive is refused with a message, not a crash.
        const std::string broken = dir.Path() + "/broken.skin";
        // A zip archive keeps its directory at the end, so the first 100 bytes cannot be opened as
        // one. The full archive must be at least 100 bytes long for this range to be valid.
        WriteAll(broken, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
        // Emptied so that text from the first run cannot satisfy the search for the message.
        output.clear();
        QCOMPARE(RunProgram({gallery.toStdString(), "--skin", broken}, &output), 2);
        QVERIFY2(output.find("cannot load") != std::string::npos, output.c_str());
    }
};
CELDOMO_QT_TEST(TSkinApplyTest);

#include "skinapply_test.moc"
