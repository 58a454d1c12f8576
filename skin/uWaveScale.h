#pragma once
#include <vector>

namespace celdomo {

// How loud a stretch of the song is drawn: a share (0..1) of the half band on a decibel scale
// whose top is the song's own loudest peak and whose floor lies kRangeDb under it. The top
// kKneeDb, where a mastered song's loudness lives, take the upper half, so that its beats and
// its louder parts show; the rest of the range takes the lower half, so that a quiet passage
// (-24 dB: a third of the height) stays well apart from silence. On a linear scale a loud song
// is one solid bar and a passage at -24 dB a hairline.
class TWaveScale {
public:
    static constexpr double kRangeDb = 48.0;
    static constexpr double kKneeDb = 12.0;

    // Takes the loudest sample of the slices (Min > Max: not known yet) as the top.
    void Fit(const std::vector<float>& Mins, const std::vector<float>& Maxs);
    // The share for an amplitude (a fraction of full scale, its sign ignored): 1 at the top,
    // 0 at the floor, silence and anything under the floor.
    double Level(double Amplitude) const;
    double TopDb() const { return FTopDb; }

private:
    double FTopDb = 0.0;
    bool FSilent = true;
};

// The RMS of column Column of Columns over equal runs of slices, as their energies add
// (slices with Rms <= 0 that hold no peaks are left out); false when none is known.
bool ColumnRms(const std::vector<float>& Rms, const std::vector<float>& Mins,
               const std::vector<float>& Maxs, int Column, int Columns, float& Value);

}  // namespace celdomo
