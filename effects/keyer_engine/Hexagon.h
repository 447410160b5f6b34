#pragma once
// A piecewise-planar height surface over a hexagon: corners P0 = (0, 0) and P1..P6 around it,
// six triangles (P0, P(s+1), P(s+2)), heights kept in 0..1 by the searches. `convergence` moves
// the three corners of the triangle under a point until the surface passes through it, choosing
// among the planes through the point the one that changes the volume under the surface least.
#include <cstdint>

#include "core/Export.h"

namespace fxx::corvale {

class FXX_EXPORT Hexagon {
public:
    enum HexDir { Include = 0, Exclude = 1 };

    Hexagon();
    virtual ~Hexagon() = default;

    void setVertexZ(int corner, double z);
    void Zshift(int corner, double z);
    void applyZshift();
    void cancelZshift();
    double vertexZ(int corner) const { return vtx[corner][2]; }
    double* vertex(int corner) { return vtx[corner]; }

    static double getRawVolume(double a, double b, double c);
    double getVolumeDiff() const;
    void getNormal(int s, double a, double b, double c, double& nx, double& ny) const;
    void convergence(double const point[3], HexDir dir);
    void includePoint(double const point[3]) { convergence(point, Include); }
    void excludePoint(double const point[3]) { convergence(point, Exclude); }

    double vtx[7][3];
    double pending_z[7];
    uint8_t touched;
};

}  // namespace fxx::corvale
