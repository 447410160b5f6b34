#pragma once
// The integer histogram of the keyer's statistics and the helpers of the histogram analysis.
#include "effects/keyer_engine/Corvale.h"

namespace fxx::corvale {

class FXX_EXPORT hgram {
public:
    explicit hgram(int n);
    hgram(hgram const& other);
    // Copies size and entries; the storage is made anew when the sizes differ.
    hgram& operator=(hgram const& other);
    ~hgram();

    void smooth();
    void diff();
    void normalize_180x120();
    int search_pinnacle_from(int start) const;
    int diff_detect_forward_increase_from(int index) const;
    int diff_detect_reverse_increase_from(int index) const;
    bool find(int& secondLow, int& secondTop, int& firstTop, int& firstEnd, int& threshold) const;
    void get_info(int& min, int& max, int& first, int& last) const;
    void reverse_entry();
    void report() const {}

    int* entry = nullptr;
    int size = 0;

private:
    int capacity = 0;
};

// Cuts a list of collected samples to what one shape edit receives: at most 10000 entries, entry k
// (k < 9999) sample k x (count / 10000) and the last sample 9999. Returns the new count.
FXX_EXPORT int corvThinSamples(pixeli* samples, int count);

// The backing dominance test of the spill analysis.
FXX_EXPORT bool corvBackingDominant(int r, int g, int b, pixeli const& backing, float ratio);

// Distance bin 0..128 of a key distance, -1 when it is not counted (above 65599).
inline int corvDistanceBin(int t) {
    if (t < 0) t = 0;
    if (t > 65599) return -1;
    return (1024 - (t >> 6)) >> 3;
}

}  // namespace fxx::corvale
