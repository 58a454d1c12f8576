/*
 * Checks how add-in libraries are listed from a folder and how a decoder picks one of them for a
 * song. Each test copies prepared libraries into a temporary folder, lists it, and hands the list
 * to a TAddInDecoder, which opens small text files whose "accept:" line names the add-ins that
 * take them. The extension list of the chosen add-in then tells which one won. Two tests also ask
 * dlopen whether a library is still in the process.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "decoders/uAddInDecoder.h"
#include "decoders/uDecoderChoice.h"
#include "platform/uDebugTrace.h"
#include "tests/fixtures/uFixtures.h"

namespace celdomo {
namespace {

using test::TTempDir;

// An add-in folder with the named test add-ins copied in under the given names (the names
// set the listing order).
struct TAddInFolder {
    TTempDir Dir;
    explicit TAddInFolder(const std::vector<std::pair<std::string, std::string>>& AddIns) {
        for (const auto& [variant, name] : AddIns)
            std::filesystem::copy_file(std::string(CELDOMO_TEST_ADDIN_DIR) + "/" + variant + ".so",
                                       Dir.File(name));
    }
};

// A song file that the add-ins with these tags accept.
std::string Song(const TTempDir& Dir, const std::string& Name, const std::string& AcceptedBy) {
    // An existing file of that name is overwritten, so one name can serve several cases with
    // different tags. A folder within Name must already exist.
    const std::string path = Dir.File(Name);
    // The stream is a temporary, so the file is written and closed before its path is returned to
    // be opened.
    std::ofstream(path) << "accept: " << AcceptedBy << "\n";
    return path;
}

std::string ModuleName(const std::string& Path) {
    return std::filesystem::path(Path).filename().string();
}

TEST(PluginList, KeepsOnlyUsableAddInsInNameOrder) {
    // Copied in an order that is not the name order, so the sorted result cannot come from the
    // order of copying.
    TAddInFolder folder({{"other", "5other.so"},
                         {"nulllist", "1nulllist.so"},
                         {"nullrecord", "2nullrecord.so"},
                         {"noinfo", "3noinfo.so"},
                         {"nodecoder", "4nodecoder.so"},
                         {"apemac", "0apemac.so"}});
    // The ending is right but the content is no library, so loading it fails.
    test::WriteAll(folder.Dir.File("6junk.so"), {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    test::WriteAll(folder.Dir.File("7notes.txt"), {'x'});
    // This one is a working library, so only its ending can keep it off the list.
    std::filesystem::copy_file(std::string(CELDOMO_TEST_ADDIN_DIR) + "/apeflac.so",
                               folder.Dir.File("8apeflac.so.bak"));

    const std::vector<TPluginModule> modules = ListPluginModules(folder.Dir.Path());
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(ModuleName(modules[0].FileName), "0apemac.so");
    EXPECT_EQ(modules[0].Extensions, ".ape;.mac");
    EXPECT_EQ(modules[0].FileName, folder.Dir.File("0apemac.so"));
    // An add-in without a decoder export is still listed; that it cannot decode only shows when a
    // song is opened.
    EXPECT_EQ(ModuleName(modules[1].FileName), "4nodecoder.so");
    EXPECT_EQ(ModuleName(modules[2].FileName), "5other.so");
    // Listing released every library again.
    for (const auto& m : modules) {
        // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the
        // process. Such a handle adds a reference, which is why it is closed again.
        void* handle = dlopen(m.FileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(handle, nullptr) << m.FileName;
        if (handle != nullptr) dlclose(handle);
    }
}

TEST(PluginList, MissingOrEmptyFolderGivesNoAddIns) {
    TTempDir empty;
    EXPECT_TRUE(ListPluginModules(empty.Path()).empty());
    EXPECT_TRUE(ListPluginModules(empty.File("none")).empty());
    const std::vector<TPluginModule> modules = ListPluginModules(empty.Path());
    TAddInDecoder decoder(modules);
    for (const char* name : {"a.ape", "a.flac", "a", "a.mac"}) {
        EXPECT_FALSE(decoder.Open(Song(empty, name, "apemac apeflac other"), false)) << name;
        // Read takes the buffer size in bytes here and gives back the number delivered, so it must
        // be set before each call.
        uint32_t size = 16;
        char buffer[16];
        EXPECT_FALSE(decoder.Read(buffer, size));
        EXPECT_EQ(decoder.GetPosition(), 0);
    }
}

TEST(AddInDecoder, PrefersTheAddInNamingTheExtensionThenAsksTheOthers) {
    // The ".wv" add-in stands first, so it wins every song it accepts unless another add-in is
    // preferred for the extension.
    TAddInFolder folder(
        {{"other", "1other.so"}, {"apemac", "2apemac.so"}, {"apeflac", "3apeflac.so"}});
    const std::vector<TPluginModule> modules = ListPluginModules(folder.Dir.Path());
    ASSERT_EQ(modules.size(), 3u);
    TTempDir songs;
    // The accepting tags stand in no special order; the list order decides. For song.wv the
    // preferred ".wv" add-in refuses, so the next in the list, ".ape;.mac", takes it.
    const struct {
        const char* Name;
        const char* AcceptedBy;
        const char* Chosen;  // its extension list; nullptr: Open fails
        const char* Type;    // the song's type shown to the user (its own extension)
    } cases[] = {
        // ".ape;.mac" is preferred for both of its extensions, in any letter case.
        {"song.APE", "other apemac apeflac", ".ape;.mac", "ape"},
        {"song.mac", "other apemac apeflac", ".ape;.mac", "mac"},
        {"song.Mac", "other apemac", ".ape;.mac", "mac"},
        // The preferred add-in for .ape (the first naming it) refuses: the others are asked
        // in list order.
        {"song.ape", "other apeflac", ".wv", "ape"},
        // "ape;flac" is not preferred for .flac: the first in list order that accepts it.
        {"song.flac", "other apeflac", ".wv", "flac"},
        {"song.flac", "apeflac", "ape;flac", "flac"},
        {"song.ape", "apeflac", "ape;flac", "ape"},
        {"song.wv", "apemac apeflac", ".ape;.mac", "wv"},
        // No extension: every add-in in list order; the type is the add-in's first.
        {"song", "apeflac apemac other", ".wv", "wv"},
        {"song", "apeflac", "ape;flac", "ape"},
        {"dir.ape/song", "apemac", ".ape;.mac", "ape"},
        {"song.ogg", "nobody", nullptr, nullptr},
    };
    // Song does not create folders, and one case writes to dir.ape/song.
    std::filesystem::create_directory(songs.File("dir.ape"));
    for (const auto& c : cases) {
        // A new decoder for each case, so a failed Open cannot show values left by the case
        // before.
        TAddInDecoder decoder(modules);
        const bool opened = decoder.Open(Song(songs, c.Name, c.AcceptedBy), false);
        EXPECT_EQ(opened, c.Chosen != nullptr) << c.Name << " / " << c.AcceptedBy;
        EXPECT_EQ(decoder.ModuleExtensions(), c.Chosen != nullptr ? c.Chosen : "")
            << c.Name << " / " << c.AcceptedBy;
        EXPECT_EQ(decoder.GetTypeName(), c.Chosen != nullptr ? c.Type : "")
            << c.Name << " / " << c.AcceptedBy;
        // The window shows the add-in's word for the song's type.
        EXPECT_EQ(ShownTypeName(dtExtend, decoder.FormatName()), c.Chosen != nullptr ? c.Type : "")
            << c.Name << " / " << c.AcceptedBy;
        EXPECT_EQ(decoder.FInfo.Duration, opened ? 1000 : 0);
    }
}

TEST(AddInDecoder, DotlessListIsPreferredForItsFirstExtension) {
    TAddInFolder folder({{"other", "1other.so"}, {"apeflac", "2apeflac.so"}});
    const std::vector<TPluginModule> modules = ListPluginModules(folder.Dir.Path());
    TTempDir songs;
    TAddInDecoder decoder(modules);
    ASSERT_TRUE(decoder.Open(Song(songs, "song.ape", "other apeflac"), false));
    EXPECT_EQ(decoder.ModuleExtensions(), "ape;flac");
    // Same decoder, same accepting tags: "flac" is only the second extension of "ape;flac", so the
    // list order decides and ".wv" comes first.
    ASSERT_TRUE(decoder.Open(Song(songs, "song.flac", "other apeflac"), false));
    EXPECT_EQ(decoder.ModuleExtensions(), ".wv");
}

TEST(AddInDecoder, ForwardsTheDecoderCallsAndKeepsTheLibraryLoaded) {
    TAddInFolder folder({{"nodecoder", "1nodecoder.so"}, {"apemac", "2apemac.so"}});
    const std::vector<TPluginModule> modules = ListPluginModules(folder.Dir.Path());
    ASSERT_EQ(modules.size(), 2u);
    TTempDir songs;
    std::vector<std::string> traces;
    // The sink holds a reference to the local traces, so the previous sink must be back before
    // this test returns.
    TDebugSink previous = SetDebugTraceSink([&](const std::string& t) { traces.push_back(t); });
    {
        // The block ends the decoder's life while the sink is still set, so traces from its
        // closing are caught too.
        TAddInDecoder decoder(modules);
        // The preferred add-in (".xyz") has no decoder export: the next one opens it.
        ASSERT_TRUE(decoder.Open(Song(songs, "song.xyz", "apemac"), false));
        EXPECT_EQ(decoder.ModuleExtensions(), ".ape;.mac");
        EXPECT_EQ(decoder.FInfo.SampleRate, 44100);
        EXPECT_EQ(decoder.FInfo.Channels, 2);
        EXPECT_EQ(decoder.FInfo.BitsPerSample, 16);
        // 44100 frames * 2 channels * 16 bits = 1411200 bits a second, in whole kilobits 1411.
        EXPECT_EQ(decoder.FInfo.BitRate, 1411);
        void* handle = dlopen(modules[1].FileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr) << "the add-in in use stays loaded";
        if (handle != nullptr) dlclose(handle);

        std::vector<int16_t> pcm(4096);
        // A stereo 16-bit frame is 4 bytes, so 4097 is cut to 4096, which is 1024 frames.
        uint32_t size = 4097;  // the add-in delivers whole frames only
        ASSERT_TRUE(decoder.Read(pcm.data(), size));
        EXPECT_EQ(size, 4096u);
        // Index 2 and 3 are the left and right samples of frame 1: the left holds the frame
        // number, the right its negative.
        EXPECT_EQ(pcm[2], 1);
        EXPECT_EQ(pcm[3], -1);
        // Milliseconds rounded down: 1024 frames give 23.
        EXPECT_EQ(decoder.GetPosition(), 1024 * 1000 / 44100);
        decoder.Seek(0.5);
        EXPECT_EQ(decoder.GetPosition(), 500);
        size = 8;
        ASSERT_TRUE(decoder.Read(pcm.data(), size));
        // Half of 44100 frames: the left sample shows that reading goes on at exactly that frame.
        EXPECT_EQ(pcm[0], 22050);
        // To the end: the last bytes come with True, then False with nothing.
        uint32_t total = 0;
        for (;;) {
            // Read changes size to what it delivered, so the full request is set again each time
            // round.
            size = 4096;
            if (!decoder.Read(pcm.data(), size)) break;
            total += size;
        }
        EXPECT_EQ(size, 0u);
        // The seek went to frame 22050 and the 8 bytes read since were 2 frames, so 44100 - 22052
        // = 22048 frames remain, 88192 bytes.
        EXPECT_EQ(total, (44100u - 22052u) * 4);
        decoder.Close();
        size = 16;
        EXPECT_FALSE(decoder.Read(pcm.data(), size));
        // A second Close in a row must do no harm.
        decoder.Close();
    }
    SetDebugTraceSink(previous);
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Decoder: .ape;.mac, FileLenSecs: 1000!"),
              traces.end());
}

TEST(AddInDecoder, ANewOpenReplacesTheAddInObject) {
    TAddInFolder folder({{"apeflac", "1apeflac.so"}, {"apemac", "2apemac.so"}});
    const std::vector<TPluginModule> modules = ListPluginModules(folder.Dir.Path());
    TTempDir songs;
    TAddInDecoder decoder(modules);
    ASSERT_TRUE(decoder.Open(Song(songs, "a.mac", "apemac"), false));
    ASSERT_TRUE(decoder.Open(Song(songs, "b.flac", "apeflac"), false));
    EXPECT_EQ(decoder.ModuleExtensions(), "ape;flac");
    // No add-in has the tag "none", so this Open fails. It must also drop the song opened before:
    // extensions, duration and data are all gone.
    EXPECT_FALSE(decoder.Open(Song(songs, "c.mac", "none"), false));
    EXPECT_EQ(decoder.ModuleExtensions(), "");
    EXPECT_EQ(decoder.FInfo.Duration, 0);
    uint32_t size = 16;
    char buffer[16];
    EXPECT_FALSE(decoder.Read(buffer, size));
}

TEST(AddInDecoder, TheProcessListComesFromTheProgramFolder) {
    // The test program lives in the program folder, beside InExtend/ with our add-in.
    bool found = false;
    // Other add-ins may stand in the folder too, so the list is searched for ours instead of being
    // compared as a whole.
    for (const TPluginModule& m : PluginModules())
        if (ModuleName(m.FileName) == "libzn_ffdecode.so") found = true;
    EXPECT_TRUE(found);
    EXPECT_NE(CreateDecoder(dtExtend), nullptr);
}

}  // namespace
}  // namespace celdomo
