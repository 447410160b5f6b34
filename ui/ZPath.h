#pragma once
// The path container of the vector library and its visitor. A path is a flat list of elements,
// each a point and a kind; curves take one control element followed by plain point elements:
//
//   move 1        start of a subpath
//   line 2        end of a straight segment from the current point
//   quadratic 3   control point; the next element (kind 0) holds the end
//   cubic 4       first control point; the next two (kind 0) hold the second control and the end
//   close 6       closes the current subpath (carries the path's very first point)
//   end 7         ends the path for readers that scan until it (carries the first point too)
//
// Iterate walks the elements through an Iterator (Init first, then one call per element) and
// stops at an end element or at the end of the list.
#include <cstdint>
#include <vector>

#include "ui/ZMatrix.h"

namespace fxx {

class ZPath {
public:
    enum Kind : std::uint8_t {
        kPoint = 0,
        kMove = 1,
        kLine = 2,
        kQuadratic = 3,
        kCubic = 4,
        kClose = 6,
        kEnd = 7,
    };

    struct Element {
        ZPoint point;
        std::uint8_t kind = kPoint;
        constexpr bool operator==(Element const&) const noexcept = default;
    };

    // The visitor Iterate drives. Curves arrive as CurveTo; nothing in a path produces ArcTo.
    // Evaluate is a subdivision step that flatteners use for quadratic curves.
    class Iterator {
    public:
        virtual void Init() = 0;
        virtual void MoveTo(ZPoint p) = 0;
        virtual void LineTo(ZPoint p) = 0;
        virtual void CurveTo(ZPoint control, ZPoint end) = 0;
        virtual void CurveTo(ZPoint control1, ZPoint control2, ZPoint end) = 0;
        virtual void ArcTo(ZPoint radii, ZPoint end, float unused, int direction) = 0;
        virtual void Close() = 0;
        virtual ~Iterator() = default;
        virtual void Evaluate(ZPoint start, ZPoint control, ZPoint end) = 0;
    };

    ZPath();
    ZPath(ZPath const& other) = default;
    ZPath& operator=(ZPath const& other) = default;
    virtual ~ZPath();

    void AddMoveTo(ZPoint p);
    void AddLineTo(ZPoint p);
    void AddCurveTo(ZPoint control, ZPoint end);
    void AddCurveTo(ZPoint control1, ZPoint control2, ZPoint end);
    // Records nothing: paths hold no arcs.
    void AddArcTo(ZPoint radii, ZPoint end, float unused, int direction);
    // Append a close or end element carrying the path's first point; nothing on an empty path.
    void AddClose();
    void AddEnd();
    // Removes every element, keeping the reserved room.
    void MakeEmpty();

    // Exactly a move followed by a line.
    bool IsLine() const;
    // The last element is a close element (only the last one is looked at).
    bool IsClosed() const;

    // Appends all elements of the other path.
    ZPath& operator+=(ZPath const& other);
    // Appends all but the other path's first element, so its first segment continues from this
    // path's current point.
    void Add(ZPath const& other);

    // Walks the elements through `it`; a null iterator does nothing.
    void Iterate(Iterator* it) const;

    std::vector<Element> const& Elements() const { return elements_; }
    bool IsEmpty() const { return elements_.empty(); }
    std::size_t Count() const { return elements_.size(); }

private:
    void push(ZPoint p, std::uint8_t kind) { elements_.push_back(Element{p, kind}); }

    std::vector<Element> elements_;
};

}  // namespace fxx
