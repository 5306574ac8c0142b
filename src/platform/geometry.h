// Points and rectangles in global display coordinates: points, origin at the main display's
// top-left corner, y growing downward.
#pragma once

namespace platform {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    Point origin;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline double rectMinX(const Rect& r) {
    return r.origin.x;
}
inline double rectMinY(const Rect& r) {
    return r.origin.y;
}
inline double rectWidth(const Rect& r) {
    return r.width;
}
inline double rectHeight(const Rect& r) {
    return r.height;
}

}  // namespace platform
