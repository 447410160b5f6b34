/*
 * Turns seeded draws into fan and ray shapes, one shape after another from a running generator, so
 * the order and number of draws per shape fix the layout.
 */
#include "effects/flare/Layouts.h"

#include "effects/flare/FlareRandom.h"

namespace fxx::flare {

std::vector<Fan> fanLayout(int count, float randomize, float jitter) {
    std::vector<Fan> fans;
    if (count <= 0) return fans;
    fans.reserve(std::size_t(count));
    // Two generators, so a change of jitter moves only the spoke angles.
    FlareRandom r(randomize), j(jitter);
    for (int i = 0; i < count; ++i) {
        Fan fan;
        int const n = 3 + int(r.step() & 3u);
        fan.start = r.next() * 6.2831855f;
        for (int k = 0; k < n; ++k) {
            float const u = r.next();
            fan.lengths.push_back(k == 0 || k == n - 1 ? 0.1f + 0.15f * u : 0.5f + 0.5f * u);
        }
        float a = fan.start;
        for (int k = 0; k < n; ++k) {
            // Stepped before it is stored, so even the first spoke lies 10 to 30 degrees past
            // start.
            a = a + 0.17453294f + 0.34906584f * j.next();
            fan.angles.push_back(a);
        }
        fans.push_back(std::move(fan));
    }
    return fans;
}

std::vector<Ray> rayLayout(int count, float randomize) {
    std::vector<Ray> rays;
    if (count <= 0) return rays;
    rays.reserve(std::size_t(count));
    FlareRandom r(randomize);
    for (int i = 0; i < count; ++i) {
        float const u1 = r.next(), u2 = r.next(), u3 = r.next();
        Ray ray;
        ray.theta = u1 * 6.2831855f;
        ray.length = u2 * 0.75f + 0.25f;
        float const w = u3 * 0.26179942f + 0.34906587f;
        // Shorter rays are narrower too: length 0.5 with u3 = 0 gives 0.5 * 0.349 * 0.5, about
        // 0.087 radians.
        ray.halfSpread = ray.length * w * 0.5f;
        rays.push_back(ray);
    }
    return rays;
}

}  // namespace fxx::flare
