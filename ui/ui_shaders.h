#pragma once
// The interface pipeline's SPIR-V code, compiled by the build from ui/shaders and linked in.

#include <cstddef>

namespace kt::ui {

extern const unsigned char kUiVertexShader[];
extern const std::size_t kUiVertexShaderSize;
extern const unsigned char kUiFragmentShader[];
extern const std::size_t kUiFragmentShaderSize;

}  // namespace kt::ui
