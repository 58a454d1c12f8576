#pragma once
#include <stdexcept>
#include <string>

namespace celdomo {

// A programming error in the skin library (a split point outside its picture, an index out of
// range): raised, never silently ignored, and named by source file and line so the caller's
// mistake can be found.
class EAssertionFailed : public std::logic_error {
public:
    EAssertionFailed(const char* File, int Line);
    const std::string& SourceFile() const { return FFile; }
    int SourceLine() const { return FLine; }

private:
    std::string FFile;
    int FLine;
};

[[noreturn]] void AssertionFailure(const char* File, int Line);

}  // namespace celdomo

#define LUM_ASSERT(cond)                                              \
    do {                                                              \
        if (!(cond)) ::celdomo::AssertionFailure(__FILE__, __LINE__); \
    } while (0)
