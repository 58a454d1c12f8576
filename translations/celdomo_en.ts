<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>celdomo</name>
    <message>
        <source>打开歌曲</source>
        <translation>Open a song</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>当前时间</source>
        <translation>Current time</translation>
    </message>
    <message>
        <source>搜索歌曲</source>
        <translation>Search songs</translation>
    </message>
    <message>
        <source>搜索</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>播放进度</source>
        <translation>Play position</translation>
    </message>
    <message>
        <source>截取段</source>
        <translation>Section</translation>
    </message>
    <message>
        <source>标记开始</source>
        <translation>Set start</translation>
    </message>
    <message>
        <source>开始分钟</source>
        <translation>Start minutes</translation>
    </message>
    <message>
        <source>开始秒</source>
        <translation>Start seconds</translation>
    </message>
    <message>
        <source>开始分钟增加</source>
        <translation>Start minutes up</translation>
    </message>
    <message>
        <source>开始分钟减少</source>
        <translation>Start minutes down</translation>
    </message>
    <message>
        <source>开始秒增加</source>
        <translation>Start seconds up</translation>
    </message>
    <message>
        <source>开始秒减少</source>
        <translation>Start seconds down</translation>
    </message>
    <message>
        <source>标记结束</source>
        <translation>Set end</translation>
    </message>
    <message>
        <source>结束分钟</source>
        <translation>End minutes</translation>
    </message>
    <message>
        <source>结束秒</source>
        <translation>End seconds</translation>
    </message>
    <message>
        <source>结束分钟增加</source>
        <translation>End minutes up</translation>
    </message>
    <message>
        <source>结束分钟减少</source>
        <translation>End minutes down</translation>
    </message>
    <message>
        <source>结束秒增加</source>
        <translation>End seconds up</translation>
    </message>
    <message>
        <source>结束秒减少</source>
        <translation>End seconds down</translation>
    </message>
    <message>
        <source>试听</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>%1格式</source>
        <translation>%1 format</translation>
    </message>
    <message>
        <source>铃声质量</source>
        <translation>Ring quality</translation>
    </message>
    <message>
        <source>WAV格式</source>
        <translation>WAV format</translation>
    </message>
    <message>
        <source>声道</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>曲首淡入</source>
        <translation>Fade in</translation>
    </message>
    <message>
        <source>曲首淡入毫秒</source>
        <translation>Fade-in length in ms</translation>
    </message>
    <message>
        <source>曲尾淡出</source>
        <translation>Fade out</translation>
    </message>
    <message>
        <source>曲尾淡出毫秒</source>
        <translation>Fade-out length in ms</translation>
    </message>
    <message>
        <source>声音增大</source>
        <translation>Louder</translation>
    </message>
    <message>
        <source>增大倍数</source>
        <translation>Gain</translation>
    </message>
    <message>
        <source>显示更多选项</source>
        <translation>More options</translation>
    </message>
    <message>
        <source>隐藏更多选项</source>
        <translation>Fewer options</translation>
    </message>
    <message>
        <source>保存铃声</source>
        <translation>Save the ring</translation>
    </message>
    <message>
        <source>发送到手机</source>
        <translation>Send to phone</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimise</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>推荐铃声</source>
        <translation>Recommended rings</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>你保存的铃声超过了1.0M，因为移动流量的限制，&#xd;
下载成功率很低，建议文件大小不超过1.0M。&#xd;
&#xd;
确定是否继续保存？</source>
        <translation>The ring you are saving is larger than 1.0M. Mobile data limits make downloads of such&#xd;
files likely to fail; keep a ring under 1.0M.&#xd;
&#xd;
Save it anyway?</translation>
    </message>
    <message>
        <source>无法打开网页%1，请检查系统中是否安装了网页浏览器！</source>
        <translation>Cannot open the web page %1. Please check that a web browser is installed.</translation>
    </message>
    <message>
        <source>没有打开文件或者音频文件不能被识别！</source>
        <translation>No file is open, or the audio file is not recognised.</translation>
    </message>
    <message>
        <source>截取段错误，请在播放的过程中重新标记结束点。</source>
        <translation>The section is wrong. Please mark the end again while the song plays.</translation>
    </message>
    <message>
        <source>播放/暂停</source>
        <translation>Play/pause</translation>
    </message>
    <message>
        <source>下一个控件</source>
        <translation>Next control</translation>
    </message>
    <message>
        <source>关闭窗口（取消）</source>
        <translation>Close the window (cancel)</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>重做</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>空格</source>
        <translation>Space</translation>
    </message>
    <message>
        <source>截取段上：选中的标记移动0.1秒</source>
        <translation>On the section bar: move the chosen mark by 0.1 s</translation>
    </message>
    <message>
        <source>截取段上：选中的标记移动1秒</source>
        <translation>On the section bar: move the chosen mark by 1 s</translation>
    </message>
    <message>
        <source>截取段上：选中的标记移动歌曲的十分之一</source>
        <translation>On the section bar: move the chosen mark by a tenth of the song</translation>
    </message>
    <message>
        <source>截取段上：选中的标记移到歌曲的开头或结尾</source>
        <translation>On the section bar: move the chosen mark to the song's start or end</translation>
    </message>
    <message>
        <source>快捷键</source>
        <translation>Keyboard shortcuts</translation>
    </message>
    <message>
        <source>推荐铃声列表获取失败！</source>
        <translation>The recommended rings could not be loaded.</translation>
    </message>
    <message>
        <source>铃声导出进度</source>
        <translation>Saving the ring</translation>
    </message>
    <message>
        <source>正在保存铃声......</source>
        <translation>Saving the ring...</translation>
    </message>
    <message>
        <source>铃声保存成功！</source>
        <translation>The ring is saved.</translation>
    </message>
    <message>
        <source>导出铃声失败，请重新制作！</source>
        <translation>The ring could not be saved. Please make it again.</translation>
    </message>
    <message>
        <source>请输入你要搜索的歌曲名/歌手</source>
        <translation>Song or singer to search for</translation>
    </message>
    <message>
        <source>铃声源文件正在编辑使用中，无法替换！&#xd;
如需保存铃声，请重新选择保存路径和文件名。</source>
        <translation>The ring's source song is open for editing and cannot be replaced.&#xd;
To save the ring, choose another folder or file name.</translation>
    </message>
    <message>
        <source>(原始)</source>
        <translation>(original)</translation>
    </message>
    <message>
        <source>倍</source>
        <translation>x</translation>
    </message>
    <message>
        <source>单</source>
        <translation>mono</translation>
    </message>
    <message>
        <source>双</source>
        <translation>stereo</translation>
    </message>
    <message>
        <source>Celdomo铃声制作软件</source>
        <translation>Celdomo Ringtone Maker</translation>
    </message>
    <message>
        <source>所有音频文件|*.WMA;*.WAV;*.MP1;*.MP2;*.MP3;*.OGG;*.APE;*.FLAC;*.CDA;*.MP4;*.M4A;*.AAC;*.OPUS;*.MKV;*.WEBM;*.MOV|所有文件|*.*|MP3音乐文件(*.mp3)|*.mp3|WMA文件(*.wma)|*.wma|波形文件(*.wav)|*.wav|APE无损音频文件(*.ape)|*.ape|OGG(*.ogg)|*.ogg|FLAC无损音频文件(*.flac)|*.flac|CD音轨文件(*.cda)|*.cda|M4A/AAC音乐文件(*.m4a;*.aac)|*.m4a;*.aac|Opus音乐文件(*.opus)|*.opus|视频文件，取其声音(*.mp4;*.mkv;*.webm;*.mov)|*.mp4;*.mkv;*.webm;*.mov|</source>
        <translation>All audio files|*.WMA;*.WAV;*.MP1;*.MP2;*.MP3;*.OGG;*.APE;*.FLAC;*.CDA;*.MP4;*.M4A;*.AAC;*.OPUS;*.MKV;*.WEBM;*.MOV|All files|*.*|MP3 music (*.mp3)|*.mp3|WMA files (*.wma)|*.wma|Wave files (*.wav)|*.wav|APE lossless audio (*.ape)|*.ape|OGG (*.ogg)|*.ogg|FLAC lossless audio (*.flac)|*.flac|CD tracks (*.cda)|*.cda|M4A/AAC music (*.m4a;*.aac)|*.m4a;*.aac|Opus music (*.opus)|*.opus|Videos, their sound (*.mp4;*.mkv;*.webm;*.mov)|*.mp4;*.mkv;*.webm;*.mov|</translation>
    </message>
    <message>
        <source>铃声信息：未截取</source>
        <translation>Ring: no section cut</translation>
    </message>
    <message>
        <source>歌曲名称：未读取</source>
        <translation>Song: none open</translation>
    </message>
    <message>
        <source>歌曲信息：未读取</source>
        <translation>Song details: none</translation>
    </message>
    <message>
        <source>推荐铃声列表获取中...</source>
        <translation>Loading the recommended rings...</translation>
    </message>
    <message>
        <source>每次只能打开一个文件，请重新操作！</source>
        <translation>Only one file can be opened at a time. Please try again.</translation>
    </message>
    <message>
        <source>歌曲名称：</source>
        <translation>Song: </translation>
    </message>
    <message>
        <source>歌曲信息：%1，%2，%3声道，%4 kbps，%5 Hz</source>
        <translation>Song details: %1, %2, %3, %4 kbps, %5 Hz</translation>
    </message>
    <message>
        <source>歌曲信息：打开文件失败！</source>
        <translation>Song details: the file could not be opened.</translation>
    </message>
    <message>
        <source>铃声</source>
        <translation>ringtone</translation>
    </message>
    <message>
        <source>没有找到Zarnu播放器，无法搜索铃声！</source>
        <translation>The Zarnu player was not found, so rings cannot be searched.</translation>
    </message>
    <message>
        <source>铃声信息：时长 %1，大小 %2KB</source>
        <translation>Ring: length %1, size %2KB</translation>
    </message>
    <message>
        <source>保存成功，铃声输出的路径为%1。</source>
        <translation>Saved. The ring is %1.</translation>
    </message>
    <message>
        <source>MP3音乐文件(*.mp3)|*.mp3</source>
        <translation>MP3 music (*.mp3)|*.mp3</translation>
    </message>
    <message>
        <source>波形文件(*.wav)|*.wav</source>
        <translation>Wave files (*.wav)|*.wav</translation>
    </message>
    <message>
        <source>%1已存在。要替换它吗？</source>
        <translation>%1 already exists. Replace it?</translation>
    </message>
    <message>
        <source>当前时间：</source>
        <translation>Time:</translation>
    </message>
    <message>
        <source>（提示：建议铃声大小不超过1.0M）</source>
        <translation>(Tip: keep a ring under 1.0M)</translation>
    </message>
    <message>
        <source>，铃声质量：</source>
        <translation>, quality:</translation>
    </message>
    <message>
        <source>（提示：质量越高，输出铃声文件越大。）</source>
        <translation>(Tip: higher quality, larger file.)</translation>
    </message>
    <message>
        <source>声道：</source>
        <translation>Chan.:</translation>
    </message>
    <message>
        <source>单声道</source>
        <translation>Mono</translation>
    </message>
    <message>
        <source>双声道</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <source>毫秒</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>&gt;&gt;&gt;点击进入Celdomo</source>
        <translation>&gt;&gt;&gt;Visit Celdomo</translation>
    </message>
    <message>
        <source>Zarnu手机铃声</source>
        <translation>Zarnu phone rings</translation>
    </message>
    <message>
        <source>铃声上传失败，无法读取铃声文件！</source>
        <translation>Upload failed: the ring file cannot be read.</translation>
    </message>
    <message>
        <source>铃声上传失败，无法连接铃声服务器，请检查网络连接后重试！</source>
        <translation>Upload failed: the ring server cannot be reached. Check the network and try again.</translation>
    </message>
    <message>
        <source>铃声上传失败，铃声服务器拒绝了上传（错误%1），请稍后重试！</source>
        <translation>Upload failed: the ring server refused it (error %1). Please try again later.</translation>
    </message>
    <message>
        <source>铃声上传失败，铃声服务器的回复无法识别，请稍后重试！</source>
        <translation>Upload failed: the ring server's reply is not understood. Please try again later.</translation>
    </message>
    <message>
        <source>铃声上传失败！</source>
        <translation>Upload failed.</translation>
    </message>
    <message>
        <source>发送铃声到手机</source>
        <translation>Send the ring to a phone</translation>
    </message>
    <message>
        <source>正在上传铃声......</source>
        <translation>Uploading the ring...</translation>
    </message>
    <message>
        <source>铃声上传成功！</source>
        <translation>The ring is uploaded.</translation>
    </message>
    <message>
        <source>默认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>语音</source>
        <translation>Voice</translation>
    </message>
    <message>
        <source>中等</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>良好</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>很好</source>
        <translation>Best</translation>
    </message>
    <message>
        <source>（没有最近打开的歌曲）</source>
        <translation>(No recent songs)</translation>
    </message>
    <message>
        <source>恢复默认设置</source>
        <translation>Restore default settings</translation>
    </message>
    <message>
        <source>推荐片段</source>
        <translation>Suggest</translation>
    </message>
    <message>
        <source>把片段设为歌曲里最常重复的一段并试听</source>
        <translation>Set the section to the song's most repeated passage and preview it</translation>
    </message>
    <message>
        <source>换下一个推荐片段并试听（点波形上的小旗也可直接选用）</source>
        <translation>Take the next suggested section and preview it (or click a flag on the waveform to take that one)</translation>
    </message>
    <message>
        <source>正在寻找推荐片段…… %1%</source>
        <translation>Finding suggested sections... %1%</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>停止寻找推荐片段</source>
        <translation>Stop finding suggested sections</translation>
    </message>
    <message>
        <source>循环试听</source>
        <translation>Loop</translation>
    </message>
    <message>
        <source>按铃声效果试听</source>
        <translation>Hear as the ring</translation>
    </message>
    <message>
        <source>试听时带上淡入淡出、音量和单声道，听到的就是铃声的样子</source>
        <translation>Preview with the fades, volume and mono applied: it sounds as the ring will</translation>
    </message>
    <message>
        <source>对齐静音点</source>
        <translation>Quiet point</translation>
    </message>
    <message>
        <source>把选中的标记移到附近最安静的地方</source>
        <translation>Move the selected mark to the quietest place nearby</translation>
    </message>
    <message>
        <source>加1秒</source>
        <translation>Plus 1 second</translation>
    </message>
    <message>
        <source>减1秒</source>
        <translation>Minus 1 second</translation>
    </message>
    <message>
        <source>格式：</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>预设：</source>
        <translation>Preset:</translation>
    </message>
    <message>
        <source>自定义</source>
        <translation>Custom</translation>
    </message>
    <message>
        <source>小文件</source>
        <translation>Small file</translation>
    </message>
    <message>
        <source>响度标准化</source>
        <translation>Normalise</translation>
    </message>
    <message>
        <source>质量 %1</source>
        <translation>quality %1</translation>
    </message>
    <message>
        <source>（会削波）</source>
        <translation> (will clip)</translation>
    </message>
    <message>
        <source>（提示：iPhone铃声最长%1秒，保存时截取前%1秒）</source>
        <translation>(Tip: an iPhone ring lasts at most %1 s; the first %1 s are saved)</translation>
    </message>
    <message>
        <source>iPhone铃声(*.m4r)|*.m4r</source>
        <translation>iPhone ring (*.m4r)|*.m4r</translation>
    </message>
    <message>
        <source>AAC音乐文件(*.m4a)|*.m4a</source>
        <translation>AAC music (*.m4a)|*.m4a</translation>
    </message>
    <message>
        <source>Ogg Vorbis音乐文件(*.ogg)|*.ogg</source>
        <translation>Ogg Vorbis music (*.ogg)|*.ogg</translation>
    </message>
    <message>
        <source>Opus音乐文件(*.opus)|*.opus</source>
        <translation>Opus music (*.opus)|*.opus</translation>
    </message>
    <message>
        <source>iPhone铃声最长%1秒，截取段已缩短为前%1秒。</source>
        <translation>An iPhone ring lasts at most %1 s: the section was shortened to its first %1 s.</translation>
    </message>
    <message>
        <source>为使铃声不超过%1KB，码率定为%2 kbps。</source>
        <translation>The bit rate is %2 kbps, so the ring stays within %1KB.</translation>
    </message>
    <message>
        <source>截取段太长，即使以最低码率%1 kbps保存，铃声也超过%2KB。请缩短截取段。</source>
        <translation>The section is too long: even at the lowest rate, %1 kbps, the ring is larger than %2KB. Please shorten the section.</translation>
    </message>
    <message>
        <source>铃声格式</source>
        <translation>Ring format</translation>
    </message>
    <message>
        <source>手机预设</source>
        <translation>Phone preset</translation>
    </message>
    <message>
        <source>铃声信息：时长 %1，大小约 %2KB</source>
        <translation>Ring: length %1, size about %2KB</translation>
    </message>
    <message>
        <source>%1所在的磁盘已满，铃声还需要%2 KB空间。&#xd;
请腾出空间或换一个保存位置后再保存。</source>
        <translation>The disk of %1 is full: the ring needs %2 KB more.&#xd;
Free some space or choose another folder, then save again.</translation>
    </message>
    <message>
        <source>%1所在的磁盘已满。&#xd;
请腾出空间或换一个保存位置后再保存。</source>
        <translation>The disk of %1 is full.&#xd;
Free some space or choose another folder, then save again.</translation>
    </message>
    <message>
        <source>歌曲文件%1已不存在（已删除、移走或所在的磁盘已移除），无法保存铃声。&#xd;
请重新打开歌曲后再保存。</source>
        <translation>The song %1 is no longer there (deleted, moved, or its disk removed), so no ring can be saved.&#xd;
Open the song again, then save.</translation>
    </message>
    <message>
        <source>歌曲文件%1无法读取，无法保存铃声。&#xd;
请检查文件后重新打开歌曲。</source>
        <translation>The song %1 cannot be read, so no ring can be saved.&#xd;
Check the file and open the song again.</translation>
    </message>
    <message>
        <source>保存位置%1不是可用的文件夹。&#xd;
请换一个保存位置。</source>
        <translation>%1 is not a folder a ring can be saved in.&#xd;
Choose another folder.</translation>
    </message>
    <message>
        <source>没有权限在%1中保存文件。&#xd;
请换一个保存位置。</source>
        <translation>You have no permission to save files in %1.&#xd;
Choose another folder.</translation>
    </message>
    <message>
        <source>铃声超过了%1允许的文件大小。&#xd;
请缩短截取段、降低码率或换一个保存位置。</source>
        <translation>The ring is larger than %1 allows for a file.&#xd;
Shorten the section, lower the bit rate or choose another folder.</translation>
    </message>
    <message>
        <source>截取段中没有可保存的声音。&#xd;
请重新标记截取段。</source>
        <translation>The section holds no sound to save.&#xd;
Mark the section again.</translation>
    </message>
    <message>
        <source>没有找到推荐片段：歌曲无法读取。</source>
        <translation>No recommended section: the song cannot be read.</translation>
    </message>
    <message>
        <source>没有找到推荐片段：歌曲中没有音乐。</source>
        <translation>No recommended section: the song holds no music.</translation>
    </message>
    <message>
        <source>没有找到推荐片段：歌曲中没有重复的段落。</source>
        <translation>No recommended section: no passage of the song repeats.</translation>
    </message>
    <message>
        <source>录音</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>从麦克风录一段声音，录完即可截取为铃声</source>
        <translation>Record a sound from the microphone, then cut it into a ring</translation>
    </message>
    <message>
        <source>循环无缝</source>
        <translation>Seamless loop</translation>
    </message>
    <message>
        <source>铃声结尾与开头交叉淡化，手机反复播放时接缝处没有咔嗒声</source>
        <translation>The end of the ring crossfades into its start, so a phone playing it again and again has no click at the join</translation>
    </message>
    <message>
        <source>闹钟重复次数：</source>
        <translation>Alarm repeats:</translation>
    </message>
    <message>
        <source>闹钟重复次数</source>
        <translation>Alarm repeats</translation>
    </message>
    <message>
        <source>闹钟把截取段连播几遍，最后一遍按曲尾淡出的长度淡出（不勾选曲尾淡出时整遍淡出）</source>
        <translation>How many times the alarm plays the section; the last pass fades out over the fade-out length (over the whole pass while Fade out is off)</translation>
    </message>
    <message>
        <source>铃声照截取段保存；通知音最长5秒、不超过100KB、响度标准化；闹钟把截取段重复几遍，最后一遍淡出</source>
        <translation>A ringtone keeps the section as it is; a notification is at most 5 s and 100 KB, loudness normalised; an alarm repeats the section and fades out in its last pass</translation>
    </message>
    <message>
        <source>铃声类型</source>
        <translation>Ring type</translation>
    </message>
    <message>
        <source>淡入曲线</source>
        <translation>Fade-in curve</translation>
    </message>
    <message>
        <source>淡出曲线</source>
        <translation>Fade-out curve</translation>
    </message>
    <message>
        <source>淡化的曲线：线性、对数（先快后慢）、指数（先慢后快）、S形或等功率</source>
        <translation>The fade's curve: linear, logarithmic (fast, then slow), exponential (slow, then fast), S-curve or equal power</translation>
    </message>
    <message>
        <source>（提示：通知音最长%1秒，保存时截取前%1秒）</source>
        <translation>(Tip: a notification keeps its first %1 s)</translation>
    </message>
    <message>
        <source>（提示：iPhone铃声最长%1秒，每遍截取前%2秒）</source>
        <translation>(Tip: iPhone rings: %1 s in all, %2 s a pass)</translation>
    </message>
    <message>
        <source>（提示：最低码率也超过%1，请缩短截取段）</source>
        <translation>(Tip: over %1 even at the lowest rate; shorten the section)</translation>
    </message>
    <message>
        <source>（提示：建议铃声大小不超过%1）</source>
        <translation>(Tip: keep a ring under %1)</translation>
    </message>
    <message>
        <source>录音时长</source>
        <translation>Recording time</translation>
    </message>
    <message>
        <source>音量</source>
        <translation>Level</translation>
    </message>
    <message>
        <source>左</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>右</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>声音过大，已削波！请离麦克风远一点或调低录音音量</source>
        <translation>Too loud, the sound clips! Move away from the microphone or turn the recording level down</translation>
    </message>
    <message>
        <source>开始录音</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>停止并截取</source>
        <translation>Stop and cut</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>录音设备：%1。最长%2分钟。</source>
        <translation>Recording device: %1. At most %2 minutes.</translation>
    </message>
    <message>
        <source>无法创建录音文件夹%1</source>
        <translation>Cannot create the recordings folder %1</translation>
    </message>
    <message>
        <source>录音 %1.wav</source>
        <translation>Recording %1.wav</translation>
    </message>
    <message>
        <source>无法录音：%1</source>
        <translation>Cannot record: %1</translation>
    </message>
    <message>
        <source>正在录音……</source>
        <translation>Recording...</translation>
    </message>
    <message>
        <source>录音失败：%1</source>
        <translation>The recording failed: %1</translation>
    </message>
    <message>
        <source>已录好：%1</source>
        <translation>Recorded: %1</translation>
    </message>
    <message>
        <source>线性</source>
        <translation>Linear</translation>
    </message>
    <message>
        <source>对数</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>指数</source>
        <translation>Exp</translation>
    </message>
    <message>
        <source>S形</source>
        <translation>S-curve</translation>
    </message>
    <message>
        <source>等功率</source>
        <translation>Equal power</translation>
    </message>
    <message>
        <source>通知音</source>
        <translation>Notification</translation>
    </message>
    <message>
        <source>闹钟</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>本网络中的任何手机（二维码）</source>
        <translation>Any phone on this network (QR code)</translation>
    </message>
    <message>
        <source>铃声服务</source>
        <translation>Ring service</translation>
    </message>
    <message>
        <source>手机已下载铃声！</source>
        <translation>The phone has downloaded the ring.</translation>
    </message>
    <message>
        <source>铃声已交给手机连接服务发送！</source>
        <translation>The ring is handed to the phone link to send.</translation>
    </message>
    <message>
        <source>铃声已发送到手机！</source>
        <translation>The ring is on the phone.</translation>
    </message>
    <message>
        <source>没有找到手机！</source>
        <translation>No phone found.</translation>
    </message>
    <message>
        <source>手机已锁定或未处于文件传输模式！</source>
        <translation>The phone is locked or not in file-transfer mode.</translation>
    </message>
    <message>
        <source>设备忙！</source>
        <translation>Device busy.</translation>
    </message>
    <message>
        <source>手机空间不足！</source>
        <translation>Not enough space on the phone.</translation>
    </message>
    <message>
        <source>手机没有接收铃声文件！</source>
        <translation>The phone did not take the file.</translation>
    </message>
    <message>
        <source>无法读取铃声文件！</source>
        <translation>The ring file cannot be read.</translation>
    </message>
    <message>
        <source>没有手机及时下载铃声！</source>
        <translation>No phone downloaded the ring in time.</translation>
    </message>
    <message>
        <source>铃声发送已取消！</source>
        <translation>Sending was cancelled.</translation>
    </message>
    <message>
        <source>铃声发送失败！</source>
        <translation>Sending failed.</translation>
    </message>
    <message>
        <source>正在制作铃声......</source>
        <translation>Making the ring...</translation>
    </message>
    <message>
        <source>正在发送铃声......</source>
        <translation>Sending the ring...</translation>
    </message>
    <message>
        <source>安卓手机：打开下载的铃声即可设为铃声。iPhone：请发送.m4r铃声，下载后在库乐队中共享为电话铃声。</source>
        <translation>Android: open the download to set it as the ringtone. iPhone: send an .m4r ring, then share it from GarageBand as a ringtone.</translation>
    </message>
    <message>
        <source>请用手机扫描二维码下载铃声（10分钟内有效）</source>
        <translation>Scan the code with the phone to download the ring (10 minutes).</translation>
    </message>
    <message>
        <source>（iPhone铃声只取前%1秒）</source>
        <translation>(iPhone: first %1 s only)</translation>
    </message>
    <message>
        <source>起点对齐：</source>
        <translation>Start snaps to:</translation>
    </message>
    <message>
        <source>过零点</source>
        <translation>Zero crossing</translation>
    </message>
    <message>
        <source>节拍</source>
        <translation>The beat</translation>
    </message>
    <message>
        <source>小节</source>
        <translation>The bar</translation>
    </message>
    <message>
        <source>拖动起点松开时，起点移到最近的过零点、节拍或小节的第一拍</source>
        <translation>When you drop the start mark it moves to the nearest zero crossing, beat or first beat of a bar</translation>
    </message>
    <message>
        <source>去掉首尾静音</source>
        <translation>Trim silence</translation>
    </message>
    <message>
        <source>把片段的起点移过开头的静音，终点移到结尾的静音之前</source>
        <translation>Move the section&apos;s start past its leading silence and its end before its trailing silence</translation>
    </message>
    <message>
        <source>，速度 %1 BPM</source>
        <translation>, tempo %1 BPM</translation>
    </message>
    <message>
        <source>没有去掉静音：</source>
        <translation>Nothing trimmed: </translation>
    </message>
    <message>
        <source>片段首尾没有静音</source>
        <translation>No silence at the section&apos;s ends</translation>
    </message>
    <message>
        <source>已去掉静音：开头 %1 秒，结尾 %2 秒</source>
        <translation>Trimmed silence: %1 s at the start, %2 s at the end</translation>
    </message>
    <message>
        <source>推荐片段 %1：%2:%3 - %4:%5，点击选用</source>
        <translation>Suggested section %1: %2:%3 - %4:%5, click to take it</translation>
    </message>
    <message>
        <source>只能打开本机上的文件，%1不是本机文件。请先把它下载或复制到电脑上。</source>
        <translation>Only files on this computer can be opened; %1 is not one. Download or copy it to the computer first.</translation>
    </message>
    <message>
        <source>通知音最长%1秒，截取段已缩短为前%1秒。</source>
        <translation>A notification is at most %1 s: the section was shortened to its first %1 s.</translation>
    </message>
    <message>
        <source>iPhone铃声最长%1秒（各遍合计），每遍截取段已缩短为%2秒。</source>
        <translation>An iPhone ring is at most %1 s, all passes together: each pass was shortened to %2 s.</translation>
    </message>
    <message>
        <source>（通知音只取前%1秒）</source>
        <translation>(notification: first %1 s only)</translation>
    </message>
    <message>
        <source>（iPhone铃声每遍只取前%1秒）</source>
        <translation>(iPhone: first %1 s of each pass)</translation>
    </message>
    <message>
        <source>（超过%1，请缩短截取段）</source>
        <translation>(over %1: shorten it)</translation>
    </message>
    <message>
        <source>（建议不超过%1）</source>
        <translation>(keep under %1)</translation>
    </message>
    <message>
        <source>没有找到推荐片段：已取消。</source>
        <translation>No recommended section: cancelled.</translation>
    </message>
    <message>
        <source>所有铃声选项都将恢复为默认值，确定吗？</source>
        <translation>Every ring option goes back to its default. Continue?</translation>
    </message>
    <message>
        <source>声音增大后波峰超出范围，请减小声音增大的倍数</source>
        <translation>Made this loud, the peaks go past full scale and are cut off: move Louder down.</translation>
    </message>
</context>
</TS>
