#pragma once
// Layout: boxes for every element below a root (a context's documents), recomputed only below
// elements whose style or content changed.

#include "rml/element.h"

namespace Rml {

class Renderer;

// Brings the box of every dirty element below `root` up to date for a viewport of `dimensions`;
// images are fetched through `renderer`.
void LayoutDocuments(Element* root, Vector2i dimensions, Renderer& renderer);

}  // namespace Rml
