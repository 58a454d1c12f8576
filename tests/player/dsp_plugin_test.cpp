/*
 * Checks the DSP plug-in list from folder scan to sample processing, using small libraries built
 * for the tests. Setting a directory loads the usable plug-ins as items, and an item changes sound
 * only once it is enabled and has an active module. Process then works on the caller's block in
 * place and returns a length that may differ from the one passed in. The last test sends a block
 * through TPlayerModule to show that the player's own chain reaches the same list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/uDebugTrace.h"
#include "platform/uDispatcher.h"
#include "player/uDSPWrapper.h"
#include "player/uPcmAccess.h"
#include "player/uPlayerModule.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

const std::string kPluginDir = CELDOMO_TEST_PLUGIN_DIR;

// A folder with the test plug-in, a too-old one, a text file named like a plug-in and a
// library of another name.
struct TPluginFolder {
    TTempDir Dir;
    TPluginFolder() {
        namespace fs = std::filesystem;
        // copy_file throws when its source is missing, so a plug-in that was not built fails the
        // test here and not later as a wrong count.
        fs::copy_file(kPluginDir + "/dsp_celdomo_test.so", Dir.File("dsp_celdomo_test.so"));
        fs::copy_file(kPluginDir + "/dsp_old_header.so", Dir.File("dsp_old_header.so"));
        // A good plug-in under a name without the dsp_ prefix, to show that the scan also goes by
        // name.
        fs::copy_file(kPluginDir + "/dsp_celdomo_test.so", Dir.File("other_celdomo.so"));
        WriteAll(Dir.File("dsp_text.so"), {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    }
};

std::vector<uint8_t> Block16(const std::vector<int16_t>& Samples) {
    std::vector<uint8_t> b(Samples.size() * 2);
    for (size_t i = 0; i < Samples.size(); ++i) StoreSample(&b[2 * i], 16, Samples[i]);
    return b;
}

// Collects debug traces for as long as it lives. The sink holds a pointer to this object, so the
// object must not be copied or moved.
struct TTraceCapture {
    // Plug-ins have threads of their own, so a trace may arrive while the test is reading Texts.
    std::mutex Lock;
    std::vector<std::string> Texts;
    TDebugSink Previous;
    TTraceCapture() {
        Previous = SetDebugTraceSink([this](const std::string& t) {
            std::lock_guard<std::mutex> guard(Lock);
            Texts.push_back(t);
        });
    }
    // Puts the earlier sink back, so that no trace reaches this object once it is gone.
    ~TTraceCapture() { SetDebugTraceSink(Previous); }
    bool Has(const std::string& T) {
        std::lock_guard<std::mutex> guard(Lock);
        return std::find(Texts.begin(), Texts.end(), T) != Texts.end();
    }
};

}  // namespace

TEST(DSPPlugins, FolderScanListsOnlyUsablePlugins) {
    TPluginFolder folder;
    EXPECT_TRUE(TDSPThreadedPluginList::IsPlugin(folder.Dir.File("dsp_celdomo_test.so")));
    EXPECT_FALSE(TDSPThreadedPluginList::IsPlugin(folder.Dir.File("dsp_old_header.so")));
    EXPECT_FALSE(TDSPThreadedPluginList::IsPlugin(folder.Dir.File("dsp_text.so")));
    EXPECT_FALSE(TDSPThreadedPluginList::IsPlugin(folder.Dir.File("missing.so")));

    TDSPThreadedPluginList list;
    list.SetDirectory(folder.Dir.Path());  // no trailing '/'
    EXPECT_EQ(list.Directory(), folder.Dir.Path() + "/");
    // Of the four files in the folder, only one has both the right name and a usable header.
    ASSERT_EQ(list.Count(), 1);
    TDSPThreadedPluginItem* item = list.Items(0);
    EXPECT_EQ(item->Filename(), folder.Dir.File("dsp_celdomo_test.so"));
    EXPECT_FALSE(item->Enabled.load());
    ASSERT_NE(item->Thread(), nullptr);
    EXPECT_TRUE(item->Thread()->Running());
    EXPECT_TRUE(item->Thread()->Loaded());
    EXPECT_EQ(item->Thread()->Description(), "Celdomo test DSP");
    EXPECT_EQ(item->Thread()->ModuleNames(),
              (std::vector<std::string>{"Negate samples", "Double the block"}));
    // -1 means that no module is active; loading a plug-in does not start one.
    EXPECT_EQ(item->Thread()->ModuleIndex(), -1);
    EXPECT_EQ(list.Items(1), nullptr);

    // The same folder again keeps the items; another one replaces them.
    list.SetDirectory(folder.Dir.Path() + "/");
    // The path is compared after the '/' is added, so both spellings are the same folder and the
    // pointer stays valid.
    EXPECT_EQ(list.Items(0), item);
    TTempDir empty;
    list.SetDirectory(empty.Path());
    EXPECT_EQ(list.Count(), 0);
}

TEST(DSPPlugins, ActiveModuleChangesTheBlock) {
    // Declared before the list, so the list is destroyed first, while the plug-in files are still
    // in place.
    TPluginFolder folder;
    TDSPThreadedPluginList list;
    list.SetDirectory(folder.Dir.Path());
    ASSERT_EQ(list.Count(), 1);
    TDSPThreadedPluginItem* item = list.Items(0);
    const std::vector<uint8_t> original = Block16({100, -200, 300, -400});
    std::vector<uint8_t> block = original;

    // Nothing acts until the item is enabled and a module is active.
    EXPECT_EQ(list.Process(block.data(), 8, 44100, 2, 16, false), 8u);
    EXPECT_EQ(block, original);
    item->Enabled = true;
    EXPECT_EQ(list.Process(block.data(), 8, 44100, 2, 16, false), 8u);
    EXPECT_EQ(block, original);

    item->ActivateModule(0);
    EXPECT_EQ(item->Thread()->ModuleIndex(), 0);
    EXPECT_EQ(list.Process(block.data(), 8, 44100, 2, 16, false), 8u);
    EXPECT_EQ(block, Block16({-100, 200, -300, 400}));
    // Float data and zero channels are left alone.
    block = original;
    EXPECT_EQ(list.Process(block.data(), 8, 44100, 2, 32, true), 8u);
    EXPECT_EQ(block, original);

    item->DeactivateModule();
    EXPECT_EQ(item->Thread()->ModuleIndex(), -1);
    EXPECT_EQ(list.Process(block.data(), 8, 44100, 2, 16, false), 8u);
    EXPECT_EQ(block, original);

    // The plug-in has modules 0 and 1 only; an index beyond them leaves none active.
    item->ActivateModule(5);  // no such module
    EXPECT_EQ(item->Thread()->ModuleIndex(), -1);
}

TEST(DSPPlugins, ALengthenedBlockKeepsItsLength) {
    // Declared first and so destroyed last: the sink is still valid while the list shuts down.
    TTraceCapture trace;
    TPluginFolder folder;
    TDSPThreadedPluginList list;
    list.SetDirectory(folder.Dir.Path());
    ASSERT_EQ(list.Count(), 1);
    list.Items(0)->Enabled = true;
    list.Items(0)->ActivateModule(1);  // claims twice the frames
    // Guard bytes behind the block: the module's extra frames must not land there.
    std::vector<uint8_t> buffer = Block16({1, 2, 3, 4, 7777, 7777, 7777, 7777});
    // The claimed length, 16, is returned although only 8 bytes were passed in, so a caller must
    // not take the result as bytes written to its block.
    EXPECT_EQ(list.Process(buffer.data(), 8, 44100, 2, 16, false), 16u);
    EXPECT_EQ(buffer, Block16({1, 2, 3, 4, 7777, 7777, 7777, 7777}));
    EXPECT_TRUE(trace.Has("16"));
}

TEST(DSPPlugins, PlayerChainRunsThePlugins) {
    TQueueDispatcher dispatcher;
    TPluginFolder folder;
    TPlayerModule player;
    player.DSPPlugins()->SetDirectory(folder.Dir.Path());
    ASSERT_EQ(player.DSPPlugins()->Count(), 1);
    player.DSPPlugins()->Items(0)->Enabled = true;
    player.DSPPlugins()->Items(0)->ActivateModule(0);
    std::vector<uint8_t> block = Block16({5, -6});
    uint32_t len = 4;
    // The last argument is the room in the block, here exactly one frame, and len is updated
    // through a reference.
    player.ProcessPCM(nullptr, block.data(), len, 22050, 2, 16, 4);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(block, Block16({-5, 6}));
}
