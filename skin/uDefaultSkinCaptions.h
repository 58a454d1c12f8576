#pragma once
// The texts drawn into the default skin's pictures, per language, and the room each picture
// has for its text. tools/skin-gen draws from this table (one picture set per language), and
// the tests check that every text fits. No Qt here, so the generator needs only this header.
#include <cstddef>
#include <cstring>

namespace celdomo::DefaultSkin {

struct TPictureCaption {
    const char* Picture;  // picture name, as DefaultSkin::Picture takes it
    const char* Chinese;  // UTF-8
    const char* English;
    int PixelSize;  // font size the caption is drawn in
    bool Bold;
    int TextRoom;  // pixels of one frame the text may take (the icon and margins left out)
};

// The large buttons are 99-pixel frames with a 16-pixel icon and a 6-pixel gap: 8 pixels
// stay free each side. The small text buttons keep 6 pixels each side (and their icon, 20).
inline constexpr TPictureCaption kPictureCaptions[] = {
    {"btnOpen", "打开", "Open", 13, false, 99 - 16 - 22},
    {"btnPlay", "播放", "Play", 13, false, 99 - 16 - 22},
    {"btnPause", "暂停", "Pause", 13, false, 99 - 16 - 22},
    {"btnCutStart", "标记开始", "Set start", 13, false, 99 - 16 - 22},
    {"btnCutEnd", "标记结束", "Set end", 13, false, 99 - 16 - 22},
    {"btnListenRing", "试听", "Preview", 13, false, 99 - 16 - 22},
    {"btnSaveRing", "保存铃声", "Save ring", 13, false, 99 - 16 - 22},
    {"btnSendToPhone", "发到手机", "To phone", 13, false, 99 - 16 - 22},
    {"btnSearch", "搜索", "Find", 12, false, 60 - 12 - 20},
    {"btnOK", "确定", "OK", 12, false, 76 - 12},
    {"btnCancel", "取消", "Cancel", 12, false, 76 - 12},
    // The main window's title, left in the title band up to the window buttons.
    {"frmMain", "Celdomo铃声制作软件", "Celdomo Ringtone Maker", 13, true, 499 - 34 - 100},
    // The export window's title picture, centred on its 390-pixel title band.
    {"titleExport", "铃声导出进度", "Ringtone export", 13, true, 390 - 24 - 60},
};

// The entry of a picture, or nullptr for pictures without a caption.
inline const TPictureCaption* PictureCaption(const char* Picture) {
    for (const TPictureCaption& c : kPictureCaptions) {
        if (std::strcmp(c.Picture, Picture) == 0) return &c;
    }
    return nullptr;
}

// The caption languages; "zh" is the source and the default.
inline constexpr const char* kCaptionLanguages[] = {"zh", "en"};

inline const char* CaptionText(const TPictureCaption& Caption, const char* Language) {
    return std::strcmp(Language, "en") == 0 ? Caption.English : Caption.Chinese;
}

}  // namespace celdomo::DefaultSkin
