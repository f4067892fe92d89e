/*
 * Holds the single definition of each variable the header declares extern.
 */
#include "lens/program_state.h"

namespace vastrel {

RasterImage source_image;
LensParameters lens_parameters;
RenderMode render_mode = RenderMode::Still;

}  // namespace vastrel
