#include "app/program_state.h"

namespace vastrel {

// Defined together, so that they are destroyed in the reverse order at exit:
// the writer finishes a movie it still holds while everything else is there.
RasterImage source_image;
LensParameters lens_parameters;
RenderMode render_mode = RenderMode::Still;
AnimationKind animation_kind = AnimationKind::GrowingLens;

PathBuffer source_clip_path;
PathBuffer source_path;
PathBuffer still_output_path;
PathBuffer default_open_folder;
PathBuffer default_save_path;
PathBuffer load_start_folder;
PathBuffer loaded_source_path;

PreviewWindow preview_window;
ws::Window control_panel_window = ws::kNoWindow;
PreviewChoices preview_choices;
LensedPicture lensed_picture;
ProgressWindow progress_window;
AviWriter avi_writer;

}  // namespace vastrel
