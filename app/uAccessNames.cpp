/*
 * Gives the main window's controls their accessible names and marks the paired picture buttons as
 * check boxes, so assistive software can tell what each one is and whether it is on. A single pass
 * does it all: a table of controls and texts is applied first, then a few widgets are named
 * outside the table, and last the button pairs get their role and state. Nothing is kept between
 * calls, as the results are stored in the widgets themselves.
 */
#include "app/uAccessNames.h"

#include <QLabel>
#include <QLineEdit>

#include "app/uMainControls.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinLEDDigtal.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uSectionTrackBar.h"
#include "skin/uSkinCombobox.h"
#include "translations/uLanguage.h"

namespace celdomo {

// The table takes every control as a plain QWidget pointer, a conversion that needs the complete
// class, hence the skin and Qt widget headers above. Both buttons of a pair carry the same text:
// btnHeadFadeCheck and btnHeadFadeUnCheck are both "曲首淡入", so swapping one for the other changes
// the state heard and not the name.
void NameMainControls(QWidget& Window, const TMainControls& F) {
    // Most skinned controls show their caption as a picture: their names are said here.
    const std::pair<QWidget*, const char*> names[] = {{F.btnOpen, "打开歌曲"},
                                                      {F.btnPlay, "播放"},
                                                      {F.btnPause, "暂停"},
                                                      {F.ldPlayTime, "当前时间"},
                                                      {F.edtSearch, "搜索歌曲"},
                                                      {F.btnSearch, "搜索"},
                                                      {F.tbProgress, "播放进度"},
                                                      {F.tbSelectSection, "截取段"},
                                                      {F.btnCutStart, "标记开始"},
                                                      {F.edtCutStartMin, "开始分钟"},
                                                      {F.edtCutStartSec, "开始秒"},
                                                      {F.btnCutStartMinUp, "开始分钟增加"},
                                                      {F.btnCutStartMinDown, "开始分钟减少"},
                                                      {F.btnCutStartSecUp, "开始秒增加"},
                                                      {F.btnCutStartSecDown, "开始秒减少"},
                                                      {F.btnCutEnd, "标记结束"},
                                                      {F.edtCutEndMin, "结束分钟"},
                                                      {F.edtCutEndSec, "结束秒"},
                                                      {F.btnCutEndMinUp, "结束分钟增加"},
                                                      {F.btnCutEndMinDown, "结束分钟减少"},
                                                      {F.btnCutEndSecUp, "结束秒增加"},
                                                      {F.btnCutEndSecDown, "结束秒减少"},
                                                      {F.btnListenRing, "试听"},
                                                      {F.cbxRingQuality, "铃声质量"},
                                                      {F.btnWavEnable, "WAV格式"},
                                                      {F.btnWavUnEnable, "WAV格式"},
                                                      {F.cbxChannel, "声道"},
                                                      {F.cbxFormat, "铃声格式"},
                                                      {F.cbxPreset, "手机预设"},
                                                      {F.btnHeadFadeCheck, "曲首淡入"},
                                                      {F.btnHeadFadeUnCheck, "曲首淡入"},
                                                      {F.edtHeadFade, "曲首淡入毫秒"},
                                                      {F.btnTailFadeCheck, "曲尾淡出"},
                                                      {F.btnTailFadeUnCheck, "曲尾淡出"},
                                                      {F.edtTailFade, "曲尾淡出毫秒"},
                                                      {F.btnAmplifyVolumeCheck, "声音增大"},
                                                      {F.btnAmplifyVolumeUnCheck, "声音增大"},
                                                      {F.tbAmplifyVolume, "增大倍数"},
                                                      {F.btnNormalizeCheck, "响度标准化"},
                                                      {F.btnNormalizeUnCheck, "响度标准化"},
                                                      {F.btnShowExConfig, "显示更多选项"},
                                                      {F.btnHideExConfig, "隐藏更多选项"},
                                                      {F.btnSaveRing, "保存铃声"},
                                                      {F.btnSendToPhone, "发送到手机"},
                                                      {F.btnMin, "最小化"},
                                                      {F.btnExit, "关闭"}};
    // Pointers are used without a null test, so each control in the table must exist by now. The
    // texts are set once here: a name does not follow later changes unless this function runs
    // again.
    for (const auto& [control, name] : names) control->setAccessibleName(Utf8Text(name));
    if (auto* list = Window.findChild<QWidget*>(QStringLiteral("lbRing")))
        list->setAccessibleName(Utf8Text("推荐铃声"));
    // The panel shares its name with the lbRing list, but is reached through F and so must exist,
    // while the list may be absent.
    F.pnlHot->setAccessibleName(Utf8Text("推荐铃声"));
    // Looked up by object name at any depth under Window. If no widget has that name the step is
    // skipped silently, so renaming the object would lose its accessible name without a build
    // error.
    if (auto* preview = Window.findChild<QWidget*>(QStringLiteral("chkRingPreview")))
        preview->setAccessibleName(Utf8Text("按铃声效果试听"));

    // One of each pair is shown: it tells the box's state.
    for (TLumSkinButton* on : {F.btnMp3Enable, F.btnWavEnable, F.btnHeadFadeCheck,
                               F.btnTailFadeCheck, F.btnAmplifyVolumeCheck, F.btnNormalizeCheck})
        on->SetCheckBoxRole(true, true);
    // The second argument is the state, fixed per button: btnNormalizeCheck holds true and
    // btnNormalizeUnCheck false, so showing the other button is enough to change what is reported.
    // A new pair needs an entry in both lists.
    for (TLumSkinButton* off :
         {F.btnMp3UnEnable, F.btnWavUnEnable, F.btnHeadFadeUnCheck, F.btnTailFadeUnCheck,
          F.btnAmplifyVolumeUnCheck, F.btnNormalizeUnCheck})
        off->SetCheckBoxRole(true, false);
}

}  // namespace celdomo
