#pragma once
#include <memory>
#include <string>
#include <vector>

#include "decoders/uAddInInterface.h"
#include "decoders/uDecoderModule.h"
#include "platform/uSharedLibrary.h"

namespace celdomo {

// One usable add-in library.
struct TPluginModule {
    std::string FileName;    // full path of the library
    std::string Extensions;  // the extension list it declares, unchanged
};

// The usable add-ins of a folder: every "*.so" in it, by file name, that exports
// znGetModuleInfo returning a record with an extension list. Libraries are loaded only to
// ask, and released again.
std::vector<TPluginModule> ListPluginModules(const std::string& Folder);

// The process-wide list, from AppFolder() + "InExtend/", built on first use and fixed for
// the run. Threading: safe to call from any thread.
const std::vector<TPluginModule>& PluginModules();

// The decoder of the formats the add-ins declare. Picks an add-in for a file (the first
// whose extension list names the file's extension, then every other in list order) and
// forwards the decoder calls to the object it returns. The library stays loaded while its
// object lives.
// Threading: not thread-safe, no lock of its own (see TDecoderModule).
class TAddInDecoder : public TDecoderModule {
public:
    // Uses the process-wide list.
    TAddInDecoder();
    // Uses Modules, which must outlive the decoder (tests give their own folder's list).
    explicit TAddInDecoder(const std::vector<TPluginModule>& Modules);
    ~TAddInDecoder() override;

    bool Open(const std::string& FileName, bool OpenShared) override;
    void Close() override;
    void Seek(double Percent) override;
    int32_t GetPosition() override;
    bool Read(void* Buffer, uint32_t& Size) override;

    // The song's type as the song information shows it: its own extension in lower case
    // without the dot ("flac"), like the built-in types; the add-in's first declared
    // extension when the name has none. "" when no add-in has the song open.
    virtual std::string GetTypeName() const;
    std::string FormatName() const override { return GetTypeName(); }
    // The whole extension list of the add-in in use ("" when none).
    std::string ModuleExtensions() const;

private:
    struct TInstanceDeleter {
        void operator()(TZnDecoder* Instance) const;
    };
    bool TryModule(const TPluginModule& Module);

    // The add-ins, or nullptr for the process-wide list, asked for at the first Open: listing
    // them loads each one, FFmpeg's among them.
    const std::vector<TPluginModule>* FModules;
    // Declared before FInstance so that the object is released before its library.
    TSharedLibrary FLibrary;
    std::unique_ptr<TZnDecoder, TInstanceDeleter> FInstance;
    const TPluginModule* FModule = nullptr;
};

}  // namespace celdomo
