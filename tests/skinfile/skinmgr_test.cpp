/*
 * Checks how values are read from a skin description and how controls are tied to their manager.
 * The value tests load kSkin directly, while the picture test packs it with MakeZip and goes
 * through the archive loader. ReadSkinValue answers through two outputs, a found flag and a
 * TSkinValue, and each check reads the member that fits the kind asked for. Both outputs are
 * reused from call to call, so a check refers to the call just before it.
 */
#include <gtest/gtest.h>

#include "skin/uLumSkinMgr.h"
#include "tests/skinfile/uZipWriter.h"

using namespace celdomo;
using test::Bytes;

namespace {

// The odd attributes are there for the error paths: AnchorLeft is not a number, Bad has five
// digits, Worse has digits that are not hexadecimal, and Missing names a picture that is not
// packed.
const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Skin>
  <PlayerForm>
    <Play Position="5,6,7" Image="play.png" AnchorLeft="x" Missing="nothing.png"/>
    <Volume position="" vertical="true"/>
    <LED Color="#1BB4F5" Bare="94EAF1" Bad="#12345" Worse="#GG0000"/>
  </PlayerForm>
  <Common><Button FontColor="FFFFFF"/></Common>
  <playerFormTop Interval="12"/>
</Skin>)";

struct TFakeControl : ILumSkinControl {
    bool ApplySkin(bool, uint32_t, bool) override {
        ++Applied;
        return true;
    }
    bool HasSkinManagerProperty() const override { return true; }
    // Registering a control calls this setter, which registers the control again. The manager has
    // to recognise the repeated call, or the two would call each other without end.
    void SetSkinManager(TLumSkinManager* m) override {
        Manager = m;
        if (m != nullptr) m->RegisterControl(this);  // as a property setter would
    }
    TLumSkinManager* Manager = nullptr;
    int Applied = 0;
};

}  // namespace

TEST(SkinValues, RectanglesColoursIntegersAndStrings) {
    TLumSkinManager m;
    m.LoadDescription(kSkin);
    bool found = false;
    TSkinValue v;
    // Section, element and attribute names are matched without regard to case. The text has only
    // three numbers, so the last one is repeated and the result is {5, 6, 7, 7}.
    m.ReadSkinValue("playerform", "PLAY", found, v, "", svRect, "position");
    EXPECT_TRUE(found);
    EXPECT_EQ(v.Rect, (TSkinRect{5, 6, 7, 7}));
    m.ReadSkinValue("PlayerForm", "Volume", found, v, "", svRect, "Position");
    EXPECT_EQ(v.Rect, TSkinRect{});
    m.ReadSkinValue("PlayerForm", "Volume", found, v, "", svRect, "nope");
    // The flag tells whether the element exists, not the attribute: a missing attribute still
    // reports true and falls back to the default.
    EXPECT_TRUE(found);
    EXPECT_EQ(v.Rect, TSkinRect{});
    m.ReadSkinValue("PlayerForm", "LED", found, v, "", svColor, "color");
    EXPECT_EQ(v.Color, 0x1BB4F5u);
    m.ReadSkinValue("PlayerForm", "LED", found, v, "", svColor, "bare");
    EXPECT_EQ(v.Color, 0x94EAF1u);
    m.ReadSkinValue("PlayerForm", "LED", found, v, "#102030", svColor, "absent");
    EXPECT_EQ(v.Color, 0x102030u);
    m.ReadSkinValue("PlayerForm", "LED", found, v, "", svColor, "absent");
    EXPECT_EQ(v.Color, 0u);
    for (const char* bad : {"bad", "worse"}) {
        try {
            m.ReadSkinValue("PlayerForm", "LED", found, v, "", svColor, bad);
            FAIL() << bad;
        } catch (const ESkinValueError& e) {
            EXPECT_STREQ(e.what(), "Invalid Color string");
        }
    }
    m.ReadSkinValue("PlayerForm", "Play", found, v, "1", svInteger, "AnchorLeft");
    EXPECT_EQ(v.Integer, 1);  // unreadable: the default
    m.ReadSkinValue("", "playerformtop", found, v, "0", svInteger, "interval");
    EXPECT_TRUE(found);  // an empty section names the root
    EXPECT_EQ(v.Integer, 12);
    m.ReadSkinValue("PlayerForm", "Volume", found, v, "false", svString, "Vertical");
    EXPECT_EQ(v.String, "true");
    m.ReadSkinValue("PlayerForm", "Nothing", found, v, "", svExists, "");
    EXPECT_FALSE(found);
    m.ReadSkinValue("NoSection", "Play", found, v, "", svExists, "");
    EXPECT_FALSE(found);
}

// Missing numbers repeat the last one given, so "9" becomes four nines, and empty text gives
// zeros. An unreadable part counts as 0, spaces are ignored and a fifth number is dropped.
TEST(SkinValues, RectangleTextTable) {
    struct Case {
        const char* text;
        TSkinRect rect;
    };
    for (const Case& c : {Case{"1,2,3,4", {1, 2, 3, 4}}, Case{"5,6,7", {5, 6, 7, 7}},
                          Case{"9", {9, 9, 9, 9}}, Case{"", {0, 0, 0, 0}},
                          Case{"a,2,b,4", {0, 2, 0, 4}}, Case{" 3 , -4,5,6,99", {3, -4, 5, 6}}}) {
        EXPECT_EQ(ParseSkinRect(c.text), c.rect) << c.text;
    }
}

// The entry names differ in case from the names asked for, and the content is no real PNG, so the
// bytes must come back undecoded. An attribute naming an absent entry leaves the picture empty but
// the element found.
TEST(SkinManager, ReadsPicturesFromTheArchive) {
    const auto png = Bytes("\x89PNG fake picture");
    const auto zip = test::MakeZip({{"Skin.XML", Bytes(kSkin), true}, {"PLAY.png", png, true}});
    TLumSkinManager m;
    m.LoadFromArchiveBuffer(zip.data(), zip.size());
    bool found = false;
    TSkinValue v;
    m.ReadSkinValue("PlayerForm", "Play", found, v, "", svPicture, "image");
    ASSERT_TRUE(v.Picture.has_value());
    EXPECT_EQ(*v.Picture, png);
    m.ReadSkinValue("PlayerForm", "Play", found, v, "", svPicture, "missing");
    EXPECT_TRUE(found);
    EXPECT_FALSE(v.Picture.has_value());
}

TEST(SkinManager, MalformedDescriptionsAreRefused) {
    TLumSkinManager m;
    EXPECT_THROW(m.LoadDescription("<skin><a></skin>"), ESkinValueError);
    const auto noXml = test::MakeZip({{"a.png", Bytes("x"), false}});
    EXPECT_THROW(m.LoadFromArchiveBuffer(noXml.data(), noXml.size()), ESkinValueError);
}

// The control outlives the manager, whose destructor must clear the control's pointer. It is
// registered again just before the block ends so that the destructor has a control to release.
TEST(SkinManager, RegistersOnceAndClearsTheControlsManager) {
    TFakeControl control;
    {
        TLumSkinManager m;
        m.RegisterControl(&control);
        m.RegisterControl(&control);
        ASSERT_EQ(m.Controls().size(), 1u);
        EXPECT_EQ(control.Manager, &m);
        EXPECT_EQ(m.ApplyToAll(false, 0, true), 1);
        EXPECT_EQ(control.Applied, 1);
        m.UnregisterControl(&control);
        EXPECT_TRUE(m.Controls().empty());
        m.RegisterControl(&control);
    }
    EXPECT_EQ(control.Manager, nullptr);
}
