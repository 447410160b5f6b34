// Colour detection by clustering: pixels are binned by quantised luma and chroma in YUV, the bins
// become nodes, the nodes are merged into a main backing, further backing shades and ranked
// foreground colours. Merges relabel pixels through a table of label forwards that is resolved
// into the label map before anything reads it by pixel.
#include "effects/keyer_engine/Clustering.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// Label ranges must not overlap. Greys have luma 7 to 248, at most 242 labels, so they end at 244,
// below the first colour label. Label 0 belongs to no pixel and marks an empty entry.
constexpr int kWhite = 2, kBlack = 1, kFirstGrey = 3, kFirstColour = 259;

int nodeDistance(ColorNode const& a, ColorNode const& b) {
    return std::abs(int(a.y) - b.y) + std::abs(int(a.u) - b.u) + std::abs(int(a.v) - b.v);
}
int chromaDistance(ColorNode const& a, ColorNode const& b) { return std::abs(int(a.u) - b.u) + std::abs(int(a.v) - b.v); }

// Count-weighted mean rounded to nearest: luma 100 with 3 pixels and 110 with 1 give (300 + 110 +
// 2) / 4 = 103. Products are 64-bit because counts can be large. Label and chroma of j stay, so
// callers must also forward the label of k.
void mergeInto(ColorNode& j, ColorNode const& k) {
    int64_t const cj = j.count, ck = k.count, sum = cj + ck;
    if (sum != 0) {
        j.y = uint8_t((int64_t(j.y) * cj + int64_t(k.y) * ck + sum / 2) / sum);
        j.u = uint8_t((int64_t(j.u) * cj + int64_t(k.u) * ck + sum / 2) / sum);
        j.v = uint8_t((int64_t(j.v) * cj + int64_t(k.v) * ck + sum / 2) / sum);
    }
    j.count = int32_t(sum);
}

// 16-bit fixed point. The luma weights add up to 65536, so white gives 255, and each chroma row
// adds up to zero, so any grey gives 128. Results stay within 0 to 255 for byte input, which lets
// callers narrow them and use them as indexes.
void toYuv(int r, int g, int b, int& y, int& u, int& v) {
    y = (19595 * r + 38470 * g + 7471 * b) >> 16;
    u = ((32768 * b - 11059 * r - 21709 * g) >> 16) + 128;
    v = ((32768 * r - 27439 * g - 5329 * b) >> 16) + 128;
}

// Label forwards: a merged label points at the label it was merged into.
struct Labels {
    std::vector<int> forward;
    // Follows forwards to the root, a label that points at itself, then points every label on the
    // way straight at it to keep later lookups short. Labels outside the table come back
    // unchanged.
    int find(int l) {
        if (l < 0 || l >= int(forward.size())) return l;
        int root = l;
        while (forward[size_t(root)] != root) root = forward[size_t(root)];
        while (forward[size_t(l)] != root) {
            int const next = forward[size_t(l)];
            forward[size_t(l)] = root;
            l = next;
        }
        return root;
    }
    // Joins the roots rather than the labels given, so earlier merges into either one are carried
    // along. The direction matters: the label of the surviving node must be the second argument.
    void relabel(int from, int to) {
        int const a = find(from), b = find(to);
        if (a != b && a >= 0 && a < int(forward.size())) forward[size_t(a)] = b;
    }
    void resolve(int* map, size_t n) {
        for (size_t i = 0; i < n; ++i) map[i] = find(map[i]);
    }
};

bool byCount(ColorNode const& a, ColorNode const& b) { return a.count > b.count; }

// An entry that no pixel carries: reported as (0, 0, 0) with count 0.
ColorNode emptyNode() { return ColorNode{0, 127, 127, 0, 0, 0, 0, 0}; }

// Splits the remaining nodes into shades resembling the estimate and foreground candidates, then
// fills bk[1] onwards with the shades. The caller must have set bk[0], whose label is skipped
// here.
void foundBkColorN(ColorNode const& estimate, ColorNode* bk, std::vector<ColorNode> const& nodes, int nb,
                   Labels& labels, std::vector<ColorNode>& fg) {
    int er, eg, eb;
    yuvToRgb(estimate.y, estimate.u, estimate.v, er, eg, eb);
    YUVVal const est = {estimate.y, estimate.u, estimate.v};
    RGBVal const estRgb = {uint8_t(er), uint8_t(eg), uint8_t(eb), 0, 0};
    std::vector<ColorNode> cands;
    for (ColorNode const& n : nodes) {
        if (n.label == bk[0].label) continue;
        if (CheckColorIsEqual(n, est, estRgb, 0))
            cands.push_back(n);
        else
            fg.push_back(n);
    }
    // Comes after the split because the foreground list is needed even when one backing is wanted.
    // Nodes resembling the backing are then in neither result, which keeps them out of the
    // foreground.
    if (nb < 2) return;
    std::stable_sort(cands.begin(), cands.end(), byCount);
    int const c = int(cands.size());
    if (c < nb) {
        // Too few candidates: the last is repeated. With nb = 4 and two candidates the entries are
        // the first, the second and the second again.
        for (int i = 1; i < nb; ++i) bk[i] = c > 0 ? cands[size_t(std::min(i - 1, c - 1))] : emptyNode();
        return;
    }
    // Each round folds the smallest candidate into another until nb - 1 are left: six candidates
    // and nb = 3 take four rounds. At least two remain in each round, so the last is never merged
    // into itself.
    for (int rep = 0; rep < c - nb + 1; ++rep) {
        int const remaining = int(cands.size());
        ColorNode const L = cands.back();
        int target = 0, t = nodeDistance(L, cands[0]);
        // The biggest candidate is the default target. A search for a nearer one of the same
        // chroma kind runs only if that default is 3 or more away or of the other kind.
        if ((t >= 3 || L.chroma != cands[0].chroma) && remaining >= 3) {
            for (int i = 1; i <= remaining - 2; ++i) {
                if (cands[size_t(i)].chroma != L.chroma) continue;
                int const d = nodeDistance(L, cands[size_t(i)]);
                if (d < t) {
                    target = i;
                    t = d;
                    // A distance under 3 counts as close enough and ends the search.
                    if (d < 3) break;
                }
            }
        }
        mergeInto(cands[size_t(target)], L);
        labels.relabel(L.label, cands[size_t(target)].label);
        cands.pop_back();
    }
    for (int i = 1; i < nb; ++i) bk[i] = cands[size_t(i - 1)];
}

// Merges close candidates, measures where the pixels of each survivor lie, and returns the nf best
// scores. The label map is read by pixel, so it must be resolved after merging and before
// measuring.
void foundFgColorN(std::vector<ColorNode>& cands, ColorNode* fgList, int nf, int* map, Labels& labels, int width,
                   int height, int mergeDistance) {
    std::stable_sort(cands.begin(), cands.end(), byCount);
    int const c = int(cands.size());
    if (nf >= c) {
        // With no more candidates than requested there is nothing to rank: they go out by size,
        // the last one repeated, and the map is left unresolved for the caller.
        for (int j = 0; j < nf; ++j) fgList[j] = c > 0 ? cands[size_t(std::min(j, c - 1))] : emptyNode();
        return;
    }
    int merges = 0;
    // Sweeps repeat until one passes without a merge, because every merge shifts a mean and may
    // bring other nodes into range. Each merge retires a node, so the loop ends.
    for (bool merged = true; merged;) {
        merged = false;
        for (int G = 0; G < c;) {
            int g = G;
            while (g < c && cands[size_t(g)].count == 0) ++g;
            if (g >= c) break;
            for (int i = 0; i < c; ++i) {
                if (i == g || cands[size_t(i)].count == 0) continue;
                if (nodeDistance(cands[size_t(i)], cands[size_t(g)]) < mergeDistance) {
                    mergeInto(cands[size_t(g)], cands[size_t(i)]);
                    labels.relabel(cands[size_t(i)].label, cands[size_t(g)].label);
                    // A zero count marks the node as absorbed. Both loops skip such nodes, and the
                    // next sort moves them behind the live ones.
                    cands[size_t(i)].count = 0;
                    ++merges;
                    merged = true;
                }
            }
            G = g + 1;
        }
    }
    std::stable_sort(cands.begin(), cands.end(), byCount);
    int const survivors = c - merges;
    size_t const N = size_t(width) * height;
    labels.resolve(map, N);
    // Per survivor: sums and bounding box in one pass, then the anchor, then the spread.
    int maxLabel = 0;
    for (int i = 0; i < survivors; ++i) maxLabel = std::max(maxLabel, cands[size_t(i)].label);
    // Maps a label directly to its survivor's index, with -1 for labels that are not survivors, so
    // the passes below need no search per pixel.
    std::vector<int> slot(size_t(maxLabel) + 1, -1);
    for (int i = 0; i < survivors; ++i)
        if (cands[size_t(i)].label >= 0) slot[size_t(cands[size_t(i)].label)] = i;
    struct Stat {
        int64_t centre = 0, spread = 0;
        // The extreme starting values make the first pixel of a survivor set all four bounds.
        int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
        int best = 2000000, ax = 0, ay = 0;
    };
    std::vector<Stat> st(size_t(std::max(survivors, 0)));
    auto slotOf = [&](size_t i) { return map[i] >= 0 && map[i] <= maxLabel ? slot[size_t(map[i])] : -1; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int const s = slotOf(size_t(y) * width + x);
            if (s < 0) continue;
            Stat& a = st[size_t(s)];
            a.centre += std::abs(x - width / 2) + std::abs(y - height / 2);
            a.minX = std::min(a.minX, x);
            a.maxX = std::max(a.maxX, x);
            a.minY = std::min(a.minY, y);
            a.maxY = std::max(a.maxY, y);
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int const s = slotOf(size_t(y) * width + x);
            if (s < 0) continue;
            Stat& a = st[size_t(s)];
            int const d = std::abs(x - (a.maxX - a.minX) / 2) + std::abs(y - (a.maxY - a.minY) / 2);
            if (d < a.best) {
                a.best = d;
                a.ax = x;
                a.ay = y;
            }
        }
    // Needs a pass of its own: an anchor is final only once the whole frame has been scanned.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int const s = slotOf(size_t(y) * width + x);
            if (s < 0) continue;
            Stat& a = st[size_t(s)];
            a.spread += std::abs(x - a.ax) + std::abs(y - a.ay);
        }
    // The size of the nf-th largest candidate sets the bar. With K = 5000 a candidate of 4900
    // pixels is still scored, while one of 4899 gets the worst score.
    int const K = cands[size_t(nf - 1)].count;
    for (int i = 0; i < survivors; ++i) {
        ColorNode& n = cands[size_t(i)];
        int const r = n.count;
        if (K - r > 100 || r <= 0) {
            n.score = 1000000;
            continue;
        }
        Stat const& a = st[size_t(i)];
        int64_t centre = a.centre / r;
        if (centre < 6) centre = 1000000;
        int64_t const spread = a.spread / r;
        double const chroma = std::abs(int(n.v) - 127) + std::abs(int(n.u) - 127) + std::abs(int(n.v) - int(n.u));
        // A frame narrower than 4 pixels has no size term.
        double const size = width / 4 > 0 ? double(r / (width / 4)) : 0.0;
        // Lower is better: closeness to the frame centre, compactness, strong colour and size all
        // reduce the score. At width 400, centre 100, spread 40, chroma 60 and 5000 pixels give 80
        // + 20 - 120 - 50 = -70. Below width 200 the chroma weight is zero by integer division.
        n.score = int32_t(0.8 * double(centre) + 0.5 * double(spread) - double(width / 200) * chroma - size);
    }
    // Only the live front part is sorted by score, since absorbed nodes behind it were never
    // scored.
    std::stable_sort(cands.begin(), cands.begin() + survivors,
                     [](ColorNode const& a, ColorNode const& b) { return a.score < b.score; });
    for (int j = 0; j < nf; ++j) fgList[j] = cands[size_t(j)];
}

}  // namespace

// Clamping is needed because many YUV triples have no RGB equivalent: y = 255 with v = 255 would
// give a red of 433.
void yuvToRgb(int y, int u, int v, int& r, int& g, int& b) {
    auto c = [](int x) { return std::clamp(x, 0, 255); };
    r = c((65536 * y + 91881 * (v - 128)) >> 16);
    g = c((65536 * y - 22554 * (u - 128) - 46802 * (v - 128)) >> 16);
    b = c((65536 * y + 116130 * (u - 128)) >> 16);
}

// The length is in bytes, three per pixel in blue, green, red order. One or two bytes left over at
// the end are ignored.
void RGB2YUV444(unsigned char const* bgr, unsigned char* Y, unsigned char* U, unsigned char* V, int length) {
    if (!bgr || !Y || !U || !V || length < 3) return;
    int const n = length / 3;
    for (int i = 0; i < n; ++i) {
        int y, u, v;
        toYuv(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i], y, u, v);
        Y[i] = uint8_t(y);
        U[i] = uint8_t(u);
        V[i] = uint8_t(v);
    }
}

int comparebyUV(void const* pa, void const* pb) {
    auto const* a = static_cast<uint8_t const*>(pa);
    auto const* b = static_cast<uint8_t const*>(pb);
    int const du = int(a[1]) - b[1], dv = int(a[2]) - b[2];
    // Differences of opposite sign are added as absolute values so they cannot cancel: 3 and -3
    // give 6, not 0. Zero is therefore returned only for equal chroma.
    if ((du < 0) != (dv < 0) && du != 0 && dv != 0) return std::abs(du) + std::abs(dv);
    return du + dv;
}

int comparebyYUV(void const* pa, void const* pb) {
    auto const* a = static_cast<uint8_t const*>(pa);
    auto const* b = static_cast<uint8_t const*>(pb);
    int const d[3] = {int(a[0]) - b[0], int(a[1]) - b[1], int(a[2]) - b[2]};
    int const negative = (d[0] < 0) + (d[1] < 0) + (d[2] < 0);
    // Mixed signs again use absolute values, so that zero means all three bytes are equal.
    if (negative == 0 || negative == 3) return d[0] + d[1] + d[2];
    return std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]);
}

int comparebyNodesCount(void const* a, void const* b) {
    return static_cast<ColorNode const*>(b)->count - static_cast<ColorNode const*>(a)->count;
}

int comparebyNodesPlacement(void const* a, void const* b) {
    return static_cast<ColorNode const*>(a)->score - static_cast<ColorNode const*>(b)->score;
}

// Greys never match. A colour matches if both chroma values are within 19, whatever its luma, or
// if the same primary leads both colours by more than 20: node (10, 90, 30) matches backing (40,
// 180, 60) through green. The last argument is ignored.
bool CheckColorIsEqual(ColorNode const& node, YUVVal const& backing, RGBVal const& rgb, int) {
    if (node.chroma == 0) return false;
    if (std::abs(int(node.u) - backing.u) <= 19 && std::abs(int(node.v) - backing.v) <= 19) return true;
    int r, g, b;
    yuvToRgb(node.y, node.u, node.v, r, g, b);
    auto dominant = [](int x, int o1, int o2) { return o1 + 20 < x && o2 + 20 < x; };
    int const br = rgb.r, bg = rgb.g, bb = rgb.b;
    if (dominant(r, g, b) && dominant(br, bg, bb)) return true;
    if (dominant(g, r, b) && dominant(bg, br, bb)) return true;
    if (dominant(b, r, g) && dominant(bb, br, bg)) return true;
    return false;
}

// Groups nodes in two passes and returns the number of clusters. The input must be sorted by
// falling count, and the output array needs room for one entry per node, the case where nothing
// merges.
int FoundBkColor(ColorNode* clusters, ColorNode* nodes, int count, int a, int b) {
    if (!clusters || !nodes || count < 1) return 0;
    std::vector<ColorNode> cl;
    cl.push_back(nodes[0]);
    for (int i = 1; i < count; ++i) {
        // Because of the sort order, the first node under 30 pixels ends the pass. The first node
        // is taken before this test, so there is at least one cluster even in a tiny image.
        if (nodes[i].count < 30) break;
        int best = 0, bestD = nodeDistance(nodes[i], cl[0]);
        for (size_t j = 1; j < cl.size(); ++j) {
            int const d = nodeDistance(nodes[i], cl[j]);
            if (d < bestD) {
                bestD = d;
                best = int(j);
            }
        }
        if (bestD < a) {
            mergeInto(cl[size_t(best)], nodes[i]);
            cl[size_t(best)].distance += bestD;
        } else {
            cl.push_back(nodes[i]);
        }
    }
    // The second pass joins clusters of similar chroma whose luma differs by less than b. After a
    // merge it starts again from the first cluster, because the changed mean may now be close to
    // one already checked.
    for (size_t k = 0; k < cl.size();) {
        // Removals are only marked during the scan, so the indexes j and k stay valid until the
        // list is rebuilt.
        std::vector<bool> removed(cl.size(), false);
        bool any = false;
        for (size_t j = 0; j < cl.size(); ++j) {
            if (j == k) continue;
            int const d = chromaDistance(cl[k], cl[j]);
            if (d < a && std::abs(int(cl[k].y) - cl[j].y) < b) {
                mergeInto(cl[k], cl[j]);
                cl[k].distance += d;
                removed[j] = true;
                any = true;
            }
        }
        if (any) {
            std::vector<ColorNode> kept;
            for (size_t j = 0; j < cl.size(); ++j)
                if (!removed[j]) kept.push_back(cl[j]);
            cl.swap(kept);
            k = 0;
        } else {
            ++k;
        }
    }
    std::stable_sort(cl.begin(), cl.end(), byCount);
    for (ColorNode const& c : cl)
        if (c.chroma == 1) {
            // The largest coloured cluster takes the front place, so entry 0 is a grey only when
            // no coloured cluster exists. It is written over the entry there, not inserted before
            // it.
            cl[0] = c;
            break;
        }
    std::copy(cl.begin(), cl.end(), clusters);
    return int(cl.size());
}

// Labels each pixel by its bin, merges bins into backings and foregrounds, then reports true pixel
// means. The map must hold width * height entries, and bkOut and fgOut, when given, nb and nf
// entries.
int MakeDetection(unsigned char const* bgr, int width, int height, unsigned char* outImage, int* map,
                  RGBVal const* backing, RGBVal* bkOut, RGBVal* fgOut, int nb, int nf, int mergeDistance, int h,
                  int fgMergeDistance) {
    if (!bgr || !map || width < 1 || height < 1 || long(width) * height > 0x7fffffffL) return 1;
    nb = std::max(nb, 0);
    nf = std::max(nf, 0);
    if (h < 1 || h > 8) h = 1;
    size_t const N = size_t(width) * height;
    int const shift = 8 - h, round = h == 8 ? 0 : 1 << (7 - h);
    // One extra luma row is needed because rounding can go past the top: with h = 3 the shift is 5
    // and the rounding 16, so luma 248 gives 264 >> 5 = 8, the ninth row.
    size_t const histSize = (size_t(1) << h) + 1;
    struct Entry {
        int32_t count, label;
    };
    std::vector<Entry> hist(histSize * 65536, Entry{0, 0});
    Entry grey[256] = {};
    int nextGrey = kFirstGrey, nextColour = kFirstColour;
    for (size_t i = 0; i < N; ++i) {
        int y, u, v;
        toYuv(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i], y, u, v);
        Entry* e;
        // The order of the tests matters: near-white and near-black are taken out before chroma is
        // looked at, so faint tints at either end do not create colour bins.
        if (y >= 249) {
            e = &grey[255];
            e->label = kWhite;
        } else if (y <= 6) {
            e = &grey[0];
            e->label = kBlack;
        } else if (std::abs(u - 127) <= 2 && std::abs(v - 127) <= 2) {
            e = &grey[y];
            // A label is handed out when the first pixel falls into the bin, so the numbers follow
            // scan order and unused bins get none.
            if (!e->count) e->label = nextGrey++;
        } else {
            int const yq = (y + round) >> shift;
            e = &hist[size_t(yq) * 65536 + size_t(u) * 256 + size_t(v)];
            if (!e->count) e->label = nextColour++;
        }
        ++e->count;
        map[i] = e->label;
    }
    std::vector<ColorNode> nodes;
    for (size_t idx = 0; idx < hist.size(); ++idx) {
        if (!hist[idx].count) continue;
        int const yq = int(idx >> 16), u = int((idx >> 8) & 255), v = int(idx & 255);
        nodes.push_back({uint8_t((yq << shift) & 255), uint8_t(u), uint8_t(v), hist[idx].count, 0, hist[idx].label, 0, 1});
    }
    for (int j = 0; j < 256; ++j) {
        if (!grey[j].count) continue;
        int const lab = grey[j].label;
        uint8_t const y = uint8_t(lab == kBlack || lab == kWhite ? j : j - 3);
        nodes.push_back({y, 127, 127, grey[j].count, 0, lab, 0, 0});
    }
    std::stable_sort(nodes.begin(), nodes.end(), byCount);
    Labels labels;
    // Sized to cover every label handed out, and each label starts as its own root.
    labels.forward.resize(size_t(nextColour) + 1);
    for (size_t i = 0; i < labels.forward.size(); ++i) labels.forward[i] = int(i);

    ColorNode estimate = emptyNode();
    if (backing) {
        int y, u, v;
        toYuv(backing->r, backing->g, backing->b, y, u, v);
        estimate.y = uint8_t(y);
        estimate.u = uint8_t(u);
        estimate.v = uint8_t(v);
    } else {
        std::vector<ColorNode> scratch(nodes.size());
        // Luma bits 8 leave no step below the top: the luma limit is then the whole range.
        int const limit = shift > 0 ? 256 / shift : 256;
        FoundBkColor(scratch.data(), nodes.data(), int(nodes.size()), mergeDistance, limit);
        estimate = scratch[0];
        // With only the main backing wanted, the cluster's colour is returned at once. Only r, g
        // and b of the first entry are set; its count and label, and the output image, are not
        // touched.
        if (nb == 1 && nf == 0) {
            int r, g, b;
            yuvToRgb(estimate.y, estimate.u, estimate.v, r, g, b);
            if (bkOut) {
                bkOut[0].r = uint8_t(r);
                bkOut[0].g = uint8_t(g);
                bkOut[0].b = uint8_t(b);
            }
            return 1;
        }
    }
    // Picks the first node nearer to the estimate than the biggest one. As nodes are sorted by
    // size, that is the biggest of those nearer, not necessarily the nearest. If none is nearer,
    // the biggest node is used.
    size_t J = 0;
    int const d0 = nodeDistance(nodes[0], estimate);
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodeDistance(nodes[i], estimate) < d0) {
            J = i;
            break;
        }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i == J || nodes[i].count <= 0) continue;
        if (nodeDistance(nodes[i], nodes[J]) < mergeDistance) {
            mergeInto(nodes[J], nodes[i]);
            labels.relabel(nodes[i].label, nodes[J].label);
            // Marks the node as absorbed, so that it is left out of the remaining nodes collected
            // below.
            nodes[i].count = -1;
        }
    }
    // Holds at least one entry even when no backing was requested, because the main backing is
    // always stored in bk[0] and used by the later steps.
    std::vector<ColorNode> bk(size_t(std::max(nb, 1)), emptyNode());
    bk[0] = nodes[J];
    std::vector<ColorNode> rest;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (i != J && nodes[i].count != -1) rest.push_back(nodes[i]);
    std::vector<ColorNode> fgCands;
    foundBkColorN(estimate, bk.data(), rest, nb, labels, fgCands);
    // Merged shades can outgrow the main backing, so entry 0 is the largest one from here on, and
    // the output image below keeps that one.
    std::stable_sort(bk.begin(), bk.begin() + std::max(nb, 1), byCount);
    std::vector<ColorNode> fg(size_t(nf), emptyNode());
    if (nf > 0) foundFgColorN(fgCands, fg.data(), nf, map, labels, width, height, fgMergeDistance);
    // Has to run after all merges and cannot rely on foundFgColorN, which may be skipped or return
    // before resolving the map.
    labels.resolve(map, N);

    // Means of the pixels that carry each reported label.
    std::vector<int> wanted;
    for (int i = 0; i < nb; ++i) wanted.push_back(bk[size_t(i)].label);
    for (int i = 0; i < nf; ++i) wanted.push_back(fg[size_t(i)].label);
    int maxLabel = 0;
    for (int l : wanted) maxLabel = std::max(maxLabel, l);
    struct Sum {
        int64_t r = 0, g = 0, b = 0, n = 0;
    };
    std::vector<Sum> sums(size_t(maxLabel) + 1);
    for (size_t i = 0; i < N; ++i) {
        int const l = map[i];
        // Skips labels above the largest one reported, which have no slot in the table.
        if (l < 1 || l > maxLabel) continue;
        Sum& s = sums[size_t(l)];
        s.b += bgr[3 * i];
        s.g += bgr[3 * i + 1];
        s.r += bgr[3 * i + 2];
        ++s.n;
    }
    // Reports the mean of the original pixels instead of the node's colour, which was quantised
    // and rounded through the merges. An empty entry has label 0 and comes out as zeros.
    auto report = [&](ColorNode const& n, RGBVal& out) {
        Sum const s = n.label >= 1 && n.label <= maxLabel ? sums[size_t(n.label)] : Sum{};
        out.r = s.n ? uint8_t(s.r / s.n) : 0;
        out.g = s.n ? uint8_t(s.g / s.n) : 0;
        out.b = s.n ? uint8_t(s.b / s.n) : 0;
        out.count = uint32_t(s.n);
        out.label = uint32_t(n.label);
    };
    if (bkOut)
        for (int i = 0; i < nb; ++i) report(bk[size_t(i)], bkOut[i]);
    if (fgOut)
        for (int i = 0; i < nf; ++i) report(fg[size_t(i)], fgOut[i]);
    if (outImage) {
        int const main = bk[0].label;
        // Keeps the pixels of the main backing and paints everything else white.
        for (size_t i = 0; i < N; ++i) {
            bool const keep = map[i] == main;
            for (int c = 0; c < 3; ++c) outImage[3 * i + c] = keep ? bgr[3 * i + c] : 255;
        }
    }
    return 1;
}

// Does no checks of its own: sizes and pointers must have been validated, as corv_analyze does.
int corvAnalyzeCounted(pixeli const* image, int width, int height, int nb, int nf, pixeli* bkOut, pixeli* fgOut,
                       uint32_t* bkCount, uint32_t* fgCount) {
    nb = std::max(nb, 0);
    nf = std::max(nf, 0);
    size_t const N = size_t(width) * height;
    bool wide = false;
    // Guesses the depth from the content. One channel above 255 makes the image 16-bit; otherwise
    // the values are taken as bytes, so a 16-bit image that is almost black is read as 8-bit.
    for (size_t i = 0; i < N && !wide; ++i) wide = image[i].r > 255 || image[i].g > 255 || image[i].b > 255;
    std::vector<unsigned char> bgr(N * 3);
    for (size_t i = 0; i < N; ++i) {
        auto byte = [wide](uint16_t v) { return uint8_t(wide ? v >> 8 : v & 255); };
        bgr[3 * i] = byte(image[i].b);
        bgr[3 * i + 1] = byte(image[i].g);
        bgr[3 * i + 2] = byte(image[i].r);
    }
    std::vector<int> map(N);
    std::vector<RGBVal> bk(size_t(std::max(nb, 1)), RGBVal{0, 0, 0, 0, 0}), fg(size_t(nf), RGBVal{0, 0, 0, 0, 0});
    // The null backing makes the detection estimate one itself. The distances are 40 for the
    // backing and 10 for foregrounds, with 3 bits of luma.
    MakeDetection(bgr.data(), width, height, nullptr, map.data(), nullptr, bk.data(), fg.data(), nb, nf, 40, 3, 10);
    // Results return in the input's scale: 51400 is analysed as 200 and comes back as 200 << 8 =
    // 51200.
    int const s = wide ? 8 : 0;
    for (int i = 0; i < nb; ++i) {
        bkOut[i] = {uint16_t(bk[size_t(i)].r << s), uint16_t(bk[size_t(i)].g << s), uint16_t(bk[size_t(i)].b << s), 0};
        // When a single backing and no foreground is asked for, the detection returns early
        // without a count, and the zero set at creation is what is reported.
        if (bkCount) bkCount[i] = bk[size_t(i)].count;
    }
    for (int i = 0; i < nf; ++i) {
        fgOut[i] = {uint16_t(fg[size_t(i)].r << s), uint16_t(fg[size_t(i)].g << s), uint16_t(fg[size_t(i)].b << s), 0};
        if (fgCount) fgCount[i] = fg[size_t(i)].count;
    }
    return 0;
}

int corv_analyze(pixeli const* image, int width, int height, int nb, int nf, pixeli* backing, pixeli* foreground) {
    if ((nb < 1 && nf < 1) || !image || width < 1 || height < 1 || long(width) * height > 0x7fffffffL) return -1;
    if ((nb > 0 && !backing) || (nf > 0 && !foreground)) return -1;
    // The work vectors grow with the image, so an allocation can throw. Any exception becomes -1
    // here and does not reach the caller.
    try {
        return corvAnalyzeCounted(image, width, height, nb, nf, backing, foreground, nullptr, nullptr);
    } catch (...) {
        return -1;
    }
}

int corv_analyze_guide(pixeli const* image, pixeli const* guide, int width, int height, int nb, int nf,
                       pixeli* backing, pixeli* foreground) {
    if (nb < 1 || !guide || !backing) return -1;
    return corv_analyze(image, width, height, nb, nf, backing, foreground);
}

}  // namespace fxx::corvale
