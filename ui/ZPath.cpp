/*
 * Stores a path as one vector of tagged points and replays it to a visitor. The Add methods append
 * elements without checking their order, so a line before the first move is recorded as given.
 * Iterate later regroups a curve's control element with the plain points behind it and makes a
 * single visitor call of them.
 */
#include "ui/ZPath.h"

namespace fxx {

ZPath::ZPath() { elements_.reserve(16); }

ZPath::~ZPath() = default;

void ZPath::AddMoveTo(ZPoint p) { push(p, kMove); }

void ZPath::AddLineTo(ZPoint p) { push(p, kLine); }

void ZPath::AddCurveTo(ZPoint control, ZPoint end) {
    push(control, kQuadratic);
    push(end, kPoint);
}

void ZPath::AddCurveTo(ZPoint control1, ZPoint control2, ZPoint end) {
    push(control1, kCubic);
    push(control2, kPoint);
    push(end, kPoint);
}

void ZPath::AddArcTo(ZPoint, ZPoint, float, int) {}

void ZPath::AddClose() {
    if (!elements_.empty()) push(elements_.front().point, kClose);
}

void ZPath::AddEnd() {
    if (!elements_.empty()) push(elements_.front().point, kEnd);
}

void ZPath::MakeEmpty() { elements_.clear(); }

bool ZPath::IsLine() const {
    // A trailing close or end element raises the count to three, so such a path no longer passes
    // as a line.
    return elements_.size() == 2 && elements_[0].kind == kMove && elements_[1].kind == kLine;
}

bool ZPath::IsClosed() const { return !elements_.empty() && elements_.back().kind == kClose; }

ZPath& ZPath::operator+=(ZPath const& other) {
    if (&other == this) {
        // Inserting a vector's own range into itself is undefined, because growth can move the
        // elements being read; hence the copy.
        std::vector<Element> const copy = elements_;
        elements_.insert(elements_.end(), copy.begin(), copy.end());
    } else {
        elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    }
    return *this;
}

void ZPath::Add(ZPath const& other) {
    if (other.elements_.size() < 2) return;
    // The copy keeps path.Add(path) valid; the size test above keeps begin() + 1 inside the list.
    std::vector<Element> const copy(other.elements_.begin() + 1, other.elements_.end());
    elements_.insert(elements_.end(), copy.begin(), copy.end());
}

void ZPath::Iterate(Iterator* it) const {
    if (!it) return;
    it->Init();
    std::size_t const n = elements_.size();
    for (std::size_t i = 0; i < n; ++i) {
        Element const& e = elements_[i];
        switch (e.kind) {
        case kMove: it->MoveTo(e.point); break;
        case kLine: it->LineTo(e.point); break;
        case kQuadratic:
            // A curve cut short by the end of the list ends the walk.
            if (i + 1 >= n) return;
            it->CurveTo(e.point, elements_[i + 1].point);
            // Steps over the end point already passed on; a stray plain point elsewhere is skipped
            // below.
            i += 1;
            break;
        case kCubic:
            if (i + 2 >= n) return;
            it->CurveTo(e.point, elements_[i + 1].point, elements_[i + 2].point);
            i += 2;
            break;
        case kClose: it->Close(); break;
        case kPoint:
        case 5: break;
        default: return;  // end, or an unknown kind
        }
    }
}

}  // namespace fxx
