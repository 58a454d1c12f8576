/*
 * Plays songs through add-in libraries: it lists the libraries of a folder, picks one for a file
 * and passes the decoder calls on to the object that library creates. Open tries the modules
 * through TryModule, which leaves the library, the object and the stream format in the members
 * once an add-in accepts the file. Seek, GetPosition and Read then go straight to the object's
 * function table. The object's code lives in the library, so the object has to be released before
 * the library is closed or replaced.
 */
#include "decoders/uAddInDecoder.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

std::string Upper(std::string Text) {
    // The lambda takes unsigned char because toupper is undefined for negative values, which the
    // bytes of a UTF-8 name can be where char is signed.
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return Text;
}

// ".APE" for "/music/song.ape"; "" when the name has no extension.
std::string UpperExtension(const std::string& FileName) { return Upper(LowerExtension(FileName)); }

bool EndsWith(const std::string& Text, const std::string& Tail) {
    // The length test comes first: without it the subtraction would wrap around for a Text shorter
    // than Tail.
    return Text.size() >= Tail.size() &&
           Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// Gives back a library that may not be open, with the reason in the debug trace, so callers test
// IsOpen before they look up a symbol.
TSharedLibrary OpenLibrary(const std::string& FileName) {
    TSharedLibrary library;
    if (!library.Open(FileName)) DebugTrace("add-in not loaded: " + library.Error());
    return library;
}

}  // namespace

std::vector<TPluginModule> ListPluginModules(const std::string& Folder) {
    const std::string folder = WithSlash(Folder);
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, not an error.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The length test leaves out a file named just ".so"; versioned names such as "x.so.1"
            // fail the ending test.
            if (name.size() > 3 && EndsWith(name, ".so")) names.push_back(name);
        }
        closedir(dir);
    }
    // The listing order decides which add-in is asked first; make it the same on every
    // file system.
    std::sort(names.begin(), names.end());

    std::vector<TPluginModule> modules;
    for (const std::string& name : names) {
        const std::string path = folder + name;
        TSharedLibrary library = OpenLibrary(path);
        if (!library.IsOpen()) continue;
        if (auto getInfo = library.Symbol<TZnGetModuleInfo>(kZnGetModuleInfo)) {
            // The record belongs to the library, which is let go at the end of this pass, so the
            // extension list is copied into the module's own string here.
            const TZnModuleInfo* info = getInfo();
            if (info != nullptr && info->Extensions != nullptr)
                modules.push_back(TPluginModule{path, info->Extensions});
        }
    }
    return modules;
}

const std::vector<TPluginModule>& PluginModules() {
    static const std::vector<TPluginModule> modules = ListPluginModules(AppFolder() + "InExtend");
    return modules;
}

void TAddInDecoder::TInstanceDeleter::operator()(TZnDecoder* Instance) const {
    if (Instance->Table != nullptr && Instance->Table->Release != nullptr)
        Instance->Table->Release(Instance);
}

TAddInDecoder::TAddInDecoder() : FModules(nullptr) {}

TAddInDecoder::TAddInDecoder(const std::vector<TPluginModule>& Modules) : FModules(&Modules) {}

TAddInDecoder::~TAddInDecoder() {
    Close();
    FInstance.reset();
    FLibrary.Close();
}

// Loads one add-in and offers it FFileName, which Open must have set. True leaves FLibrary,
// FInstance, FModule and FInfo describing the open song; false lets Open go on to the next module.
// FModule points into the module list, so that list may not change while the decoder uses it.
bool TAddInDecoder::TryModule(const TPluginModule& Module) {
    FModule = &Module;
    TSharedLibrary library = OpenLibrary(Module.FileName);
    if (!library.IsOpen()) return false;
    auto getDecoder = library.Symbol<TZnGetDecoderInterface>(kZnGetDecoderInterface);
    if (getDecoder == nullptr) {
        FModule = nullptr;
        return false;
    }
    // The previous object goes before the library it came from.
    FInstance.reset();
    FLibrary = std::move(library);
    FInstance.reset(getDecoder());
    if (!FInstance) return false;
    const TZnDecoderTable* table = FInstance->Table;
    // Every entry is checked once here, so the other methods can call through the table without
    // testing for null.
    if (table == nullptr || table->Release == nullptr || table->OpenFile == nullptr ||
        table->CloseFile == nullptr || table->SeekTo == nullptr || table->ReadData == nullptr ||
        table->GetPos == nullptr || table->GetInfo == nullptr) {
        if (table == nullptr || table->Release == nullptr)
            (void)FInstance.release();  // nothing can free it
        FInstance.reset();
        return false;
    }
    // Zero means the add-in does not take this file; its object is released at once.
    if (table->OpenFile(FInstance.get(), FFileName.c_str()) == 0) {
        FInstance.reset();
        return false;
    }
    // Zeroed first, so a field the add-in does not fill in reads as 0.
    TZnAudioInfo info{};
    table->GetInfo(FInstance.get(), &info);
    FInfo =
        TAudioInfo{info.Duration, info.BitRate, info.SampleRate, info.Channels, info.BitsPerSample};
    char text[512];
    // A long extension list is cut to fit the buffer; only the trace is shortened.
    std::snprintf(text, sizeof text, "Decoder: %s, FileLenSecs: %d!", Module.Extensions.c_str(),
                  FInfo.Duration);
    DebugTrace(text);
    return true;
}

bool TAddInDecoder::Open(const std::string& FileName, bool OpenShared) {
    (void)OpenShared;
    Close();
    FInfo = TAudioInfo{};
    FFileName = FileName;
    const std::string ext = UpperExtension(FileName);

    const std::vector<TPluginModule>& modules = FModules != nullptr ? *FModules : PluginModules();
    // The extension only decides who is asked first. When no list names it, or the preferred
    // add-in refuses the file, the second loop still offers the song to the others.
    const TPluginModule* preferred = nullptr;
    if (!ext.empty()) {
        for (const TPluginModule& module : modules) {
            std::string list = Upper(module.Extensions);
            // The extension is searched for with its dot, so a list that starts without one gets
            // it: "ape" becomes ".APE" and matches "song.ape".
            if (list.empty() || list.front() != '.') list.insert(list.begin(), '.');
            if (list.find(ext) != std::string::npos) {
                preferred = &module;
                break;
            }
        }
    }
    if (preferred != nullptr && TryModule(*preferred)) return true;
    for (const TPluginModule& module : modules) {
        // Comparing addresses keeps the preferred add-in from being asked a second time.
        if (&module != preferred && TryModule(module)) return true;
    }
    FInfo = TAudioInfo{};
    return false;
}

// Closes the file only. The object and its library stay loaded until TryModule replaces them or
// the decoder is destroyed.
void TAddInDecoder::Close() {
    if (FInstance) FInstance->Table->CloseFile(FInstance.get());
}

void TAddInDecoder::Seek(double Percent) {
    if (FInstance) FInstance->Table->SeekTo(FInstance.get(), static_cast<float>(Percent));
}

int32_t TAddInDecoder::GetPosition() {
    return FInstance ? FInstance->Table->GetPos(FInstance.get()) : 0;
}

bool TAddInDecoder::Read(void* Buffer, uint32_t& Size) {
    if (!FInstance) {
        Size = 0;
        return false;
    }
    // The add-in writes its count into a copy, so Size still holds the amount asked for when the
    // two are compared: 4096 asked and 5000 reported gives 4096.
    uint32_t count = Size;
    if (FInstance->Table->ReadData(FInstance.get(), Buffer, &count) != 0) {
        // An add-in may not claim more than it was asked for.
        Size = std::min(count, Size);
        return true;
    }
    Size = 0;
    return false;
}

std::string TAddInDecoder::ModuleExtensions() const {
    return FInstance && FModule ? FModule->Extensions : "";
}

std::string TAddInDecoder::GetTypeName() const {
    if (!FInstance || !FModule) return "";
    // The list names every format the add-in knows; the song is of one of them.
    std::string type = UpperExtension(FFileName);
    if (type.empty()) {
        const std::string& list = FModule->Extensions;
        // Without a ';' find returns npos and substr takes the whole list; ".ape;.flac" gives
        // ".ape", which ends up as "ape".
        type = list.substr(0, list.find(';'));
    }
    if (!type.empty() && type.front() == '.') type.erase(0, 1);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

}  // namespace celdomo
