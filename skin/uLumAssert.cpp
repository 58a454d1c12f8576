/*
 * Builds and throws the exception behind LUM_ASSERT, naming the source file without its folders.
 */
#include "skin/uLumAssert.h"

namespace celdomo {

namespace {

std::string BaseName(const char* File) {
    std::string s(File ? File : "");
    // Accepts both separators: "skin/a.cpp" gives "a.cpp", a bare name stays whole, and null gives
    // an empty name.
    const auto slash = s.find_last_of("/\\");
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

EAssertionFailed::EAssertionFailed(const char* File, int Line)
    : std::logic_error("Assertion failure (" + BaseName(File) + ", line " + std::to_string(Line) +
                       ")"),
      FFile(BaseName(File)),
      FLine(Line) {}

void AssertionFailure(const char* File, int Line) { throw EAssertionFailed(File, Line); }

}  // namespace celdomo
