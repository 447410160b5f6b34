// The hexagon height surface and its least-volume-change search.
#include "effects/keyer_engine/Hexagon.h"

#include <algorithm>
#include <cmath>

namespace fxx::corvale {

namespace {
// Keeps two height sets over a fixed hexagon: accepted ones in vtx and proposed ones in pending_z,
// with bit s of touched marking triangle s as possibly changed. Zshift proposes a height,
// getVolumeDiff measures the effect, and applyZshift or cancelZshift makes the two sets equal
// again. convergence borrows pending_z for its trial planes, then commits. Corners 1 to 6 run
// counterclockwise and triangle 5 closes the ring with P6 and P1.
constexpr double kHexCorners[7][2] = {{0, 0}, {1, 0}, {0.5, 1}, {-0.5, 1}, {-1, 0}, {-0.5, -1}, {0.5, -1}};
// Second and third corner of triangle s (its first is P0).
int hexSecond(int s) { return s + 1; }
int hexThird(int s) { return s >= 5 ? 1 : s + 2; }
}  // namespace

Hexagon::Hexagon() : pending_z{}, touched(0) {
    for (int i = 0; i < 7; ++i) {
        vtx[i][0] = kHexCorners[i][0];
        vtx[i][1] = kHexCorners[i][1];
        vtx[i][2] = 0.0;
    }
}

// Commits every pending height, not just this corner's, even when corner is out of range and
// nothing new is stored.
void Hexagon::setVertexZ(int corner, double z) {
    if (unsigned(corner) <= 6u) pending_z[corner] = z < 0.0 ? 0.0 : std::min(1.0, z);
    touched = 0;
    for (int i = 0; i < 7; ++i) vtx[i][2] = pending_z[i];
}

// Stores z unclamped and marks the triangles sharing the corner: all six for the centre, two for a
// rim corner. Corner 3, for example, sets bits 1 and 2.
void Hexagon::Zshift(int corner, double z) {
    if (unsigned(corner) > 6u) return;
    pending_z[corner] = z;
    if (corner == 0)
        touched = 0x3f;
    else if (corner == 1)
        touched |= 0x21;
    else
        touched |= uint8_t((1u << (corner - 2)) | (1u << (corner - 1)));
}

void Hexagon::applyZshift() {
    for (int i = 0; i < 7; ++i) vtx[i][2] = pending_z[i];
    touched = 0;
}

void Hexagon::cancelZshift() {
    for (int i = 0; i < 7; ++i) pending_z[i] = vtx[i][2];
    touched = 0;
}

double Hexagon::getRawVolume(double a, double b, double c) {
    double lo = std::min({a, b, c}), hi = std::max({a, b, c});
    double mid = a + b + c - lo - hi;
    double r = hi - lo;
    // Works out to the mean of the three heights; the 0.5 below is each triangle's base area.
    // Heights 0, 0.5 and 1 give 0.25.
    double V = r > 0.0 ? lo + ((mid - lo) / r + 1.0) * r * 0.33333333 : lo;
    return V * 0.5;
}

double Hexagon::getVolumeDiff() const {
    double sum = 0.0;
    for (int s = 0; s < 6; ++s) {
        if (!(touched & (1u << s))) continue;
        int f = hexSecond(s), r = hexThird(s);
        sum += getRawVolume(pending_z[0], pending_z[f], pending_z[r]) - getRawVolume(vtx[0][2], vtx[f][2], vtx[r][2]);
    }
    // The sign is dropped only after summing, so a rise in one triangle can cancel a fall in
    // another.
    return std::fabs(sum);
}

// Returns the negated slopes: the plane is z = a - nx * dx - ny * dy, the form heightAt uses.
void Hexagon::getNormal(int s, double a, double b, double c, double& nx, double& ny) const {
    int f = hexSecond(s), r = hexThird(s);
    double dx1 = vtx[f][0] - vtx[0][0], dy1 = vtx[f][1] - vtx[0][1];
    double dx2 = vtx[r][0] - vtx[0][0], dy2 = vtx[r][1] - vtx[0][1];
    double det = dx1 * dy2 - dx2 * dy1;
    nx = ((c - a) * dy1 - dy2 * (b - a)) / det;
    ny = (dx2 * (b - a) - (c - a) * dx1) / det;
}

void Hexagon::convergence(double const point[3], HexDir dir) {
    double x = point[0], y = point[1], z = point[2];
    int s;
    if (y > 0.0 && 2.0 * x > y)
        s = 0;
    else if (y > 0.0)
        s = y > -2.0 * x ? 1 : 2;
    else if (y > 2.0 * x)
        s = 3;
    else
        s = y < -2.0 * x ? 4 : 5;
    int const f = hexSecond(s), r = hexThird(s);
    int const corners[3] = {0, f, r};
    double const z0 = vtx[0][2], zf = vtx[f][2], zr = vtx[r][2];
    double nx, ny;
    getNormal(s, z0, zf, zr, nx, ny);
    // Surface height minus point height: Include acts only when the surface is too low, Exclude
    // only when it is too high.
    double w = z0 - z - nx * (x - vtx[0][0]) - ny * (y - vtx[0][1]);
    if (w > -0.001 && w < 0.001) return;
    if ((w > 0.0 && dir == Include) || (w <= 0.0 && dir == Exclude)) return;

    double const current[3] = {z0, zf, zr};
    double F = 0.0, E = 0.0;
    double candidate[3] = {z0, zf, zr};
    auto heightAt = [&](int corner, double slopeX, double slopeY) {
        return z - slopeX * (vtx[corner][0] - x) - slopeY * (vtx[corner][1] - y);
    };
    for (int iteration = 0; iteration < 500; ++iteration) {
        double h[3];
        bool outside = false;
        for (int j = 0; j < 3; ++j) {
            h[j] = heightAt(corners[j], F, E);
            if (h[j] > 1.0 || h[j] < 0.0) outside = true;
        }
        if (outside) {
            for (int j = 0; j < 3; ++j) candidate[j] = std::clamp(h[j], 0.0, 1.0);
            getNormal(s, candidate[0], candidate[1], candidate[2], F, E);
            continue;
        }
        // Include can only raise corners and Exclude only lower them.
        for (int j = 0; j < 3; ++j) candidate[j] = w > 0.0 ? std::min(current[j], h[j]) : std::max(current[j], h[j]);
        double S, T;
        getNormal(s, candidate[0], candidate[1], candidate[2], S, T);
        double const tries[4][2] = {{S - 0.017, T}, {S + 0.017, T}, {S, T - 0.017}, {S, T + 0.017}};
        double volume[4];
        for (int t = 0; t < 4; ++t) {
            for (int j = 0; j < 3; ++j) pending_z[corners[j]] = heightAt(corners[j], tries[t][0], tries[t][1]);
            touched = 0x3f;
            volume[t] = getVolumeDiff();
        }
        // Steps against the central difference of the volume change.
        F = S + volume[0] - volume[1];
        E = T + volume[2] - volume[3];
    }
    for (int j = 0; j < 3; ++j) pending_z[corners[j]] = candidate[j];
    touched = 0;
    for (int i = 0; i < 7; ++i) vtx[i][2] = pending_z[i];
}

}  // namespace fxx::corvale
