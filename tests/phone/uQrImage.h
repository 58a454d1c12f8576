#pragma once
// Reads back a QR code printed for a terminal and hands it to zbarimg as a picture.
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/uFixtures.h"

namespace celdomo::test {

// Light modules from half-block text: '█' both, '▀' top, '▄' bottom, ' ' neither (escape
// sequences skipped). Rows of the result, true where light.
inline std::vector<std::vector<bool>> LightFromTerminal(const std::string& Text) {
    std::vector<std::vector<bool>> rows;
    std::vector<bool> top, bottom;
    for (size_t i = 0; i < Text.size();) {
        const unsigned char c = Text[i];
        if (c == 0x1b) {  // ESC [ ... letter
            i += 2;
            while (i < Text.size() && !std::isalpha(static_cast<unsigned char>(Text[i]))) ++i;
            ++i;
        } else if (c == '\n') {
            rows.push_back(top);
            rows.push_back(bottom);
            top.clear();
            bottom.clear();
            ++i;
        } else if (c == ' ') {
            top.push_back(false);
            bottom.push_back(false);
            ++i;
        } else if (Text.compare(i, 3, "\u2588") == 0 || Text.compare(i, 3, "\u2580") == 0 ||
                   Text.compare(i, 3, "\u2584") == 0) {
            const std::string glyph = Text.substr(i, 3);
            top.push_back(glyph != "\u2584");
            bottom.push_back(glyph != "\u2580");
            i += 3;
        } else {
            return {};  // not a code
        }
    }
    return rows;
}

// What zbarimg reads from the picture (light modules white, Scale pixels each, with a
// quiet zone); empty when it finds no code.
inline std::string DecodeWithZbar(const std::vector<std::vector<bool>>& Light,
                                  const std::string& Picture, int Scale = 4) {
    const int quiet = 4;
    const int height = static_cast<int>(Light.size());
    const int width = height ? static_cast<int>(Light[0].size()) : 0;
    const int w = (width + 2 * quiet) * Scale, h = (height + 2 * quiet) * Scale;
    std::ofstream out(Picture, std::ios::binary);
    out << "P5\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int mx = x / Scale - quiet, my = y / Scale - quiet;
            const bool inside = mx >= 0 && my >= 0 && my < height && mx < width &&
                                mx < static_cast<int>(Light[my].size());
            out.put(static_cast<char>(!inside || Light[my][mx] ? 255 : 0));
        }
    }
    out.close();
    std::string text;
    if (RunProgram({"zbarimg", "--raw", "-q", Picture}, &text) != 0) return {};
    // Its messages share the output (it may complain about a missing system bus): the code
    // is the last line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t lineStart = text.rfind('\n');
    return lineStart == std::string::npos ? text : text.substr(lineStart + 1);
}

}  // namespace celdomo::test
