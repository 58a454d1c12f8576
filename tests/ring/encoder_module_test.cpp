#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "ring/uEncoderModule.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

const TBytes kOldRing{'o', 'l', 'd'};
const TBytes kNewRing{'n', 'e', 'w', ' ', 'r', 'i', 'n', 'g'};

// The least encoder: its output is written at Open, its end by Close through the shared
// finishing step, which fails on request.
class TEndingEncoder : public TEncoderModule {
public:
    bool Open(TDecoderModule*, const std::string& FileName, int32_t, int32_t, int32_t, int32_t,
              int32_t) override {
        if (!OpenOutput(FileName)) return false;
        FStream->WriteBuffer(kNewRing.data(), 4);
        return true;
    }
    void Close() override {
        FinishJob([this] {
            FEndWritten = true;
            if (FFailEnd) throw EStreamError("the end cannot be written");
            FStream->WriteBuffer(kNewRing.data() + 4, 4);
        });
    }
    bool Encode(bool, uint32_t& Size) override {
        Size = 0;
        return false;
    }
    void GetSettingsText(std::string& Text) override { Text.clear(); }
    bool Streaming() const { return FStream != nullptr; }

    bool FFailEnd = false;
    bool FEndWritten = false;
    int FReleases = 0;

protected:
    void ReleaseJob() override { ++FReleases; }
};

std::vector<std::string> Entries(const TTempDir& Dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir.Path())) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

}  // namespace

// Both real encoders end their jobs through FinishJob: a good end puts the ring in place, a
// failed one leaves the old ring and no temporary file, at once rather than at destruction.
TEST(EncoderModule, FinishJobPutsTheRingInPlaceOnlyWhenTheEndIsWritten) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing end" : "good end");
        TTempDir dir;
        const std::string out = dir.File("r.mp3");
        WriteAll(out, kOldRing);
        TEndingEncoder encoder;
        encoder.FFailEnd = fail;
        ASSERT_TRUE(encoder.Open(nullptr, out, 0, 0, 0, 10000, 2));
        ASSERT_EQ(Entries(dir).size(), 2u);  // the ring and its temporary file
        if (fail) {
            EXPECT_THROW(encoder.Close(), EStreamError);
            EXPECT_EQ(ReadAll(out), kOldRing);
        } else {
            encoder.Close();
            EXPECT_EQ(ReadAll(out), kNewRing);
        }
        EXPECT_TRUE(encoder.FEndWritten);
        EXPECT_FALSE(encoder.Streaming());
        EXPECT_GE(encoder.FReleases, 1);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{"r.mp3"});
    }
}
