// What an upload form must satisfy before anything is stored.
#include <gtest/gtest.h>

#include "tests/ringservice/uServiceHarness.h"
#include "tools/ringservice/uRingService.h"

using namespace celdomo;

namespace {

// A row changes at most one field of a valid form, so a refusal can be traced to that field.
// Remove takes precedence over Value.
struct TFormCase {
    const char* What;
    const char* Field;      // nullptr: the valid form unchanged
    std::string Value;      // the field's new value
    bool Remove = false;    // drop the field instead
    const char* Complaint;  // "" when acceptable, else a word of the reason
};

// Must stay above kCases, whose rows hash it: globals in one source file are initialised from top
// to bottom. Its 3000 bytes are what makes "2999" off by one.
const std::string kAudio = test::RandomBytes(3000, 7);

std::string Upper(std::string Text) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (char& c : Text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Text;
}

// Limits are tested on both sides: 256 bytes pass and 257 fail. The upper-case hash has the right
// digits and is still refused, so the comparison is by exact text.
const TFormCase kCases[] = {
    {"valid form", nullptr, "", false, ""},
    {"song of 256 bytes", "Song", std::string(256, 'a'), false, ""},
    {"song of 257 bytes", "Song", std::string(257, 'a'), false, "Song"},
    {"singer of 256 bytes", "Singer", std::string(256, 'b'), false, ""},
    {"singer of 8 MB", "Singer", std::string(8u << 20, 'b'), false, "Singer"},
    {"empty singer", "Singer", "", false, ""},
    {"song time with letters", "SongTime", "3s", false, "SongTime"},
    {"negative tone", "SongTone", "-128", false, "SongTone"},
    {"empty zarnu id", "ZarnuID", "", false, "ZarnuID"},
    {"ten-digit song time", "SongTime", "1234567890", false, "SongTime"},
    {"size off by one", "SongSize", "2999", false, "SongSize"},
    {"size missing", "SongSize", "", true, "SongSize"},
    {"size with a sign", "SongSize", "+3000", false, "SongSize"},
    {"hash of other bytes", "HashName", test::Md5Hex("other"), false, "HashName"},
    {"hash in upper case", "HashName", Upper(test::Md5Hex(kAudio)), false, "HashName"},
    {"hash missing", "HashName", "", true, "HashName"},
    {"optional numbers missing", "SongTone", "", true, ""},
};

}  // namespace

TEST(UploadFormTest, TableOfFieldRules) {
    for (const TFormCase& c : kCases) {
        test::TUploadForm form = test::TUploadForm::For(kAudio, "晴天", "周杰伦");
        if (c.Field != nullptr) {
            if (c.Remove) {
                form.Fields.erase(c.Field);
            } else {
                form.Fields[c.Field] = c.Value;
            }
        }
        // An empty reason means the form is accepted.
        const std::string reason = CheckUploadForm(form.Fields, form.Audio);
        if (std::string(c.Complaint).empty()) {
            EXPECT_EQ(reason, "") << c.What;
        } else {
            // A form accepted by mistake fails here too, since no word is found in an empty
            // reason.
            EXPECT_NE(reason.find(c.Complaint), std::string::npos) << c.What << ": " << reason;
        }
    }
}

TEST(UploadFormTest, EmptyAudioIsRefused) {
    const test::TUploadForm form = test::TUploadForm::For("", "a", "b");
    // Any reason will do; its wording is left open.
    EXPECT_NE(CheckUploadForm(form.Fields, form.Audio), "");
}
