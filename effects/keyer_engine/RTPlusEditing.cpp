// Editing the RT Plus surfaces (`rtp_adjust`: per hexagon corner base, key, col): defaults around a
// backing, sample-driven moves through the hexagon model, repairs of base <= key <= col, steps
// near a colour, fine-tune sliders and the blend of two records.
#include <algorithm>
#include <cmath>

#include "effects/keyer_engine/CorvaleInternal.h"
#include "effects/keyer_engine/Hexagon.h"

namespace fxx::corvale {

namespace {
// Moves the three heights kept for each of seven hexagon corners, corner 0 being the centre.
// Sample edits push one surface through the Hexagon model, steps add a small amount weighted by
// where the colour lies, and sliders offset a registered copy of the surfaces. Most edits then
// repair the order base <= key <= col, and the repair chosen decides which surface gives way. The
// weights in tune_w are shared by the steps and the sliders, so the latest get_contribute call
// governs both.
enum RtpSurface { RtpBase = 0, RtpKey = 1, RtpCol = 2 };
constexpr double kRtpStep = 0.04;
}  // namespace

void CorvaleRTPlus::set_center_backing(float r, float g, float b, fixcoef* k) {
    if (!k) return;
    k->center[0] = r;
    k->center[1] = g;
    k->center[2] = b;
    regist_bw(k);
    // The centre corner takes the height at factor 1.0 and the six outer ones at 0.5. Key and col
    // start out equal, with base at a fixed 0.05.
    float const centre = corvBackingHeight(k, bw_mode, 1.0), outer = corvBackingHeight(k, bw_mode, 0.5);
    for (int c = 0; c < 7; ++c) {
        float o = c == 0 ? centre : outer;
        k->rtp_adjust[c][RtpBase] = 0.05f;
        k->rtp_adjust[c][RtpKey] = o;
        k->rtp_adjust[c][RtpCol] = o;
    }
}

// Loads one surface into the model, lets each sample pull on it in turn, and writes the seven
// heights back. k is not checked here, so callers must do it. Without samples the heights only
// pass through the model.
void CorvaleRTPlus::editSurface(pixeli const* s, int n, fixcoef* k, int surface, int dir) {
    Hexagon hexagon;
    for (int c = 0; c < 7; ++c) hexagon.setVertexZ(c, k->rtp_adjust[c][surface]);
    translate(k);
    for (int i = 0; s && i < n; ++i) {
        float o1, o2, o3;
        transfer(s[i].r / 65535.0f, s[i].g / 65535.0f, s[i].b / 65535.0f, o1, o2, o3);
        double const point[3] = {o1, o2, o3};
        hexagon.convergence(point, Hexagon::HexDir(dir));
    }
    for (int c = 0; c < 7; ++c) k->rtp_adjust[c][surface] = float(hexagon.vertexZ(c));
}

// The edited surface keeps its new shape and the repair moves the other two; the dent and jut
// methods below follow the same pattern for their own surface.
void CorvaleRTPlus::csm_dent_key(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    editSurface(s, n, k, RtpKey, Hexagon::Exclude);
    csm_remove_inconsistency_obey_key(k);
}

void CorvaleRTPlus::csm_dent_base(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    editSurface(s, n, k, RtpBase, Hexagon::Exclude);
    csm_remove_inconsistency_obey_base(k);
}

void CorvaleRTPlus::csm_dent_col(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    editSurface(s, n, k, RtpCol, Hexagon::Exclude);
    csm_remove_inconsistency_obey_col(k);
}

void CorvaleRTPlus::csm_jut_out(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    editSurface(s, n, k, RtpCol, Hexagon::Include);
    csm_remove_inconsistency_obey_col(k);
}

void CorvaleRTPlus::csm_ljut_out(pixeli* s, int n, fixcoef* k) { csm_jut_out(s, n, k); }

void CorvaleRTPlus::csm_jut_base(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    editSurface(s, n, k, RtpBase, Hexagon::Include);
    csm_remove_inconsistency_obey_base(k);
}

void CorvaleRTPlus::csm_jut_in_out(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    editSurface(s, n, k, RtpKey, Hexagon::Include);
    csm_remove_inconsistency_obey_key(k);
}

void CorvaleRTPlus::csm_remove_inconsistency(fixcoef* k) { csm_remove_inconsistency_obey_base(k); }

// Base stands and the others are raised. Key must be settled before col: base 0.6, key 0.4, col
// 0.5 becomes 0.6, 0.6, 0.6, while the reverse order would leave col at 0.5 under the new key.
void CorvaleRTPlus::csm_remove_inconsistency_obey_base(fixcoef* k) {
    if (!k) return;
    for (auto& c : k->rtp_adjust) {
        c[RtpKey] = std::max(c[RtpBase], c[RtpKey]);
        c[RtpCol] = std::max(c[RtpKey], c[RtpCol]);
    }
}

void CorvaleRTPlus::csm_remove_inconsistency_obey_key(fixcoef* k) {
    if (!k) return;
    for (auto& c : k->rtp_adjust) {
        c[RtpBase] = std::min(c[RtpKey], c[RtpBase]);
        c[RtpCol] = std::max(c[RtpKey], c[RtpCol]);
    }
}

// Col stands and the others are lowered, key first so that base is measured against the new key.
// Base 0.3, key 0.4, col 0.2 ends as 0.2 three times.
void CorvaleRTPlus::csm_remove_inconsistency_obey_col(fixcoef* k) {
    if (!k) return;
    for (auto& c : k->rtp_adjust) {
        c[RtpKey] = std::min(c[RtpCol], c[RtpKey]);
        c[RtpBase] = std::min(c[RtpKey], c[RtpBase]);
    }
}

// t = 0 gives a and t = 1 gives b; t is not clamped. Only rtp_adjust is written, and out may be
// the same record as a or b, since each value is read before it is replaced.
void CorvaleRTPlus::weightave(fixcoef* out, fixcoef const* a, fixcoef const* b, float t) {
    if (!out || !a || !b) return;
    for (int c = 0; c < 7; ++c)
        for (int j = 0; j < 3; ++j) out->rtp_adjust[c][j] = a->rtp_adjust[c][j] * (1.0f - t) + b->rtp_adjust[c][j] * t;
}

// Sets how strongly each corner follows an edit near the average sample colour. Without samples
// all weights stay 0.
void CorvaleRTPlus::get_contribute(pixeli const* s, int n) {
    for (float& w : tune_w) w = 0.0f;
    if (!s || n < 1) return;
    float sum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        sum[0] += float(s[i].r);
        sum[1] += float(s[i].g);
        sum[2] += float(s[i].b);
    }
    float r = sum[0] / float(n) / 65535.0f, g = sum[1] / float(n) / 65535.0f, b = sum[2] / float(n) / 65535.0f;
    float x = pix_gain * (r + g + b) + pix_offset / 65535.0f;
    float y = pix_row2[0] * r + pix_row2[1] * g + pix_row2[2] * b;
    // A colour within 0.2 of the middle of the hexagon plane moves the centre corner alone.
    if (double(x) * x + double(y) * y < 0.04) {
        tune_w[0] = 1.0f;
        return;
    }
    tune_w[0] = 0.3f;
    int first, second;
    // Finds the sector from the sign of y and the lines y = 2x and y = -2x, going round from
    // corners 1 and 2 to 6 and 1. The point x = 0.3, y = 0.1 has 0.6 > 0.1, so corners 1 and 2 get
    // weight 1, the centre 0.3 and the rest 0.
    if (y > 0.0f && 2.0f * x > y) {
        first = 1, second = 2;
    } else if (y > 0.0f && y > -2.0f * x) {
        first = 2, second = 3;
    } else if (y > 0.0f) {
        first = 3, second = 4;
    } else if (y > 2.0f * x) {
        first = 4, second = 5;
    } else if (y < -2.0f * x) {
        first = 5, second = 6;
    } else {
        first = 1, second = 6;
    }
    tune_w[first] = 1.0f;
    tune_w[second] = 1.0f;
}

// Adds the weighted delta to one surface without any repair, which is left to the caller. With
// 0.04, the two nearest corners move by 0.04 and the centre by 0.012.
int CorvaleRTPlus::step(pixeli const* s, int n, fixcoef* k, int surface, double delta) {
    if (n < 1 || !s || !k) return -1;
    get_contribute(s, n);
    for (int c = 0; c < 7; ++c) k->rtp_adjust[c][surface] = float(double(tune_w[c]) * delta + k->rtp_adjust[c][surface]);
    return 1;
}

// Raising col cannot break the order, so no repair follows.
int CorvaleRTPlus::spillMinus(pixeli* s, int n, fixcoef* k) { return step(s, n, k, RtpCol, kRtpStep); }

int CorvaleRTPlus::spillPlus(pixeli* s, int n, fixcoef* k) {
    int result = step(s, n, k, RtpCol, -kRtpStep);
    // Obeying key stops the lowered col at key instead of dragging key down.
    if (result == 1) csm_remove_inconsistency_obey_key(k);
    return result;
}

int CorvaleRTPlus::matteMinus(pixeli* s, int n, fixcoef* k) {
    int result = step(s, n, k, RtpKey, kRtpStep);
    // Obeying key lets the raised key push col up where it overtakes it.
    if (result == 1) csm_remove_inconsistency_obey_key(k);
    return result;
}

int CorvaleRTPlus::mattePlus(pixeli* s, int n, fixcoef* k) {
    int result = step(s, n, k, RtpKey, -kRtpStep);
    // Obeying base stops the lowered key at base.
    if (result == 1) csm_remove_inconsistency_obey_base(k);
    return result;
}

int CorvaleRTPlus::detailMinus(pixeli* s, int n, fixcoef* k) {
    int result = step(s, n, k, RtpBase, kRtpStep);
    if (result == 1) csm_remove_inconsistency_obey_base(k);
    return result;
}

int CorvaleRTPlus::detailPlus(pixeli* s, int n, fixcoef* k) {
    int result = step(s, n, k, RtpBase, -kRtpStep);
    if (result == 1)
        for (auto& c : k->rtp_adjust) c[RtpBase] = std::max(c[RtpBase], 0.0f);
    return result;
}

// Takes the copy that the sliders start from. Until this has run once, the modify_col, modify_key
// and modify_base sliders do nothing.
void CorvaleRTPlus::regist_offset_shape(fixcoef* k) {
    if (!k) return;
    for (int c = 0; c < 7; ++c) {
        tune_base[c] = k->rtp_adjust[c][RtpBase];
        tune_key[c] = k->rtp_adjust[c][RtpKey];
        tune_col[c] = k->rtp_adjust[c][RtpCol];
    }
    tune_registered = true;
}

int CorvaleRTPlus::registerTuneColor(pixeli c, fixcoef* k) {
    if (!k) return -1;
    get_contribute(&c, 1);
    regist_offset_shape(k);
    return 1;
}

namespace {
// Works from the registered height, not the current one, so repeated slides do not add up and x =
// 0.5 restores it. With weight 1, height 0.4 and x = 0.75 the result is 0.65. Negative results
// become 0.
void rtpSlide(fixcoef* k, int surface, float const* weights, float const* registered, float x) {
    for (int c = 0; c < 7; ++c)
        k->rtp_adjust[c][surface] =
            float(std::max(0.0, double(weights[c]) * (double(x) - 0.5) + double(registered[c])));
}
}  // namespace

void CorvaleRTPlus::modify_col(float x, fixcoef* k) {
    if (!k || !tune_registered) return;
    rtpSlide(k, RtpCol, tune_w, tune_col, x);
    // Col cannot slide below key. The slid surface is limited by the current heights of the
    // others, not by their registered ones.
    csm_remove_inconsistency_obey_key(k);
}

void CorvaleRTPlus::modify_key(float x, fixcoef* k) {
    if (!k || !tune_registered) return;
    rtpSlide(k, RtpKey, tune_w, tune_key, x);
    // Key stops at base on the way down and pushes col up on the way up. Sliding back does not
    // bring col down again, as only key is recomputed.
    csm_remove_inconsistency_obey_base(k);
}

void CorvaleRTPlus::modify_base(float x, fixcoef* k) {
    if (!k || !tune_registered) return;
    rtpSlide(k, RtpBase, tune_w, tune_base, x);
    // Base stops at key on the way up.
    csm_remove_inconsistency_obey_key(k);
}

namespace {
// Sets one corner as given, with neither a range check on the value nor a repair of the order.
// Corners run from 0 to 6.
int rtpSetCorner(fixcoef* k, int corner, int surface, float v) {
    if (!k || corner < 0 || corner > 6) return -1;
    k->rtp_adjust[corner][surface] = v;
    return 1;
}
}  // namespace

int CorvaleRTPlus::modifyCol(float v, int corner, fixcoef* k) { return rtpSetCorner(k, corner, RtpCol, v); }
int CorvaleRTPlus::modifyKey(float v, int corner, fixcoef* k) { return rtpSetCorner(k, corner, RtpKey, v); }
int CorvaleRTPlus::modifyBase(float v, int corner, fixcoef* k) { return rtpSetCorner(k, corner, RtpBase, v); }

}  // namespace fxx::corvale
