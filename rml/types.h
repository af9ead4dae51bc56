/*
 * Gives the library and its render back ends one set of plain structs, handle aliases and enums.
 * The structs own no resources, and Vertex and Matrix4f fix a memory layout that a back end can
 * upload as it is. The handle aliases are all the same integer type, so the compiler does not
 * notice when one kind is passed for another.
 */
#pragma once
// Value types shared by the document library and the back ends that draw it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Rml {

using String = std::string;
using byte = unsigned char;
template <typename T>
using Span = std::span<T>;

// Handles a render interface gives out; 0 always means "none".
using TextureHandle = std::uintptr_t;
using CompiledGeometryHandle = std::uintptr_t;
using CompiledFilterHandle = std::uintptr_t;
using CompiledShaderHandle = std::uintptr_t;
using LayerHandle = std::uintptr_t;
// Stops the build on targets with 32-bit pointers, where uintptr_t is narrower.
static_assert(sizeof(TextureHandle) == 8, "handles are 64-bit");

struct Vector2f {
    float x = 0.0f;
    float y = 0.0f;
    Vector2f() = default;
    Vector2f(float x_, float y_) : x(x_), y(y_) {}
    Vector2f operator+(Vector2f o) const { return {x + o.x, y + o.y}; }
    Vector2f operator-(Vector2f o) const { return {x - o.x, y - o.y}; }
    Vector2f operator*(float s) const { return {x * s, y * s}; }
    Vector2f& operator+=(Vector2f o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    bool operator==(const Vector2f&) const = default;
};

struct Vector2i {
    int x = 0;
    int y = 0;
    Vector2i() = default;
    Vector2i(int x_, int y_) : x(x_), y(y_) {}
    bool operator==(const Vector2i&) const = default;
};

// An integer rectangle from its top-left corner p0 to its bottom-right corner p1 (exclusive).
struct Rectanglei {
    Vector2i p0;
    Vector2i p1;
    // The corners are taken as given: `a` must be the top-left one, or Width() and Height() come
    // out negative.
    static Rectanglei FromCorners(Vector2i a, Vector2i b) { return {a, b}; }
    static Rectanglei FromPositionSize(Vector2i pos, Vector2i size) {
        return {pos, {pos.x + size.x, pos.y + size.y}};
    }
    int Left() const { return p0.x; }
    int Top() const { return p0.y; }
    int Right() const { return p1.x; }
    int Bottom() const { return p1.y; }
    int Width() const { return p1.x - p0.x; }
    int Height() const { return p1.y - p0.y; }
    Vector2i Position() const { return p0; }
    Vector2i Size() const { return {Width(), Height()}; }
    bool operator==(const Rectanglei&) const = default;
};

// A column-major 4 x 4 matrix, laid out as a back end uploads it.
struct Matrix4f {
    float data[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static Matrix4f Identity() { return {}; }
    // Row comes first in the call, but storage runs column by column: element (0, 3) is data[3 * 4
    // + 0] = data[12].
    float& operator()(int row, int col) { return data[col * 4 + row]; }
    float operator()(int row, int col) const { return data[col * 4 + row]; }
    const float* data_ptr() const { return data; }
};

struct Colourb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    Colourb() = default;
    Colourb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
        : red(r), green(g), blue(b), alpha(a) {}
    bool operator==(const Colourb&) const = default;
};
using ColourbPremultiplied = Colourb;

// One vertex as the back end's pipeline reads it: 20 bytes.
struct Vertex {
    Vector2f position;
    // ColourbPremultiplied is an alias of Colourb, so the compiler does not catch a colour stored
    // here without premultiplying.
    ColourbPremultiplied colour;
    Vector2f tex_coord;
};
// 8 bytes of position, 4 of colour and 8 of tex_coord, without padding; adding or reordering
// members breaks the build here.
static_assert(sizeof(Vertex) == 20, "vertex layout is fixed by the back end");
static_assert(offsetof(Vertex, colour) == 8 && offsetof(Vertex, tex_coord) == 12);

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };

namespace Style {
enum class FontStyle : std::uint8_t { Normal, Italic };
// Needs 16 bits, since 400 and 700 do not fit in a uint8_t.
enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };
}  // namespace Style

// Forward declarations are enough for ElementList, which stores plain pointers; clearing such a
// list destroys no element.
class Element;
class ElementDocument;
class Context;
using ElementList = std::vector<Element*>;

}  // namespace Rml
