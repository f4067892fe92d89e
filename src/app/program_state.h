#pragma once

// The program-wide state, all in one place: what the panel sets, what the
// render job, the preview and the load and save flows read and write.
// Everything lives for the whole process and starts at its built-in default.
// Nothing below app/ knows these objects; the command-line renderer has its
// own.

#include "app/lensed_picture.h"
#include "app/preview_choices.h"
#include "app/preview_window.h"
#include "app/progress_window.h"
#include "base/path_buffer.h"
#include "image/raster_image.h"
#include "lens/lens_parameters.h"
#include "movie/avi_writer.h"

namespace vastrel {

enum class RenderMode : int { Still = 0, Animation = 1 };

// What an animation does with the lens: grows it where it is set (neither
// of the panel's ＢＨ出現 / ＢＨ通過 buttons chosen, or ＢＨ出現), or passes it
// across the picture at full strength (ＢＨ通過).
enum class AnimationKind { GrowingLens, PassingLens };

extern RasterImage source_image;  // empty until a picture is loaded
extern LensParameters lens_parameters;
extern RenderMode render_mode;
extern AnimationKind animation_kind;

// The clip whose first frame source_image is, when a movie was loaded (the
// load dialog's movie filter); empty for a picture.
extern PathBuffer source_clip_path;

// The path buffers, each empty at start. The render job rewrites
// source_path when it proposes output names.
extern PathBuffer source_path;
extern PathBuffer still_output_path;
extern PathBuffer default_open_folder;
extern PathBuffer default_save_path;
// The program's folder before each load; the load dialog starts there.
extern PathBuffer load_start_folder;
// The file source_image was loaded from; empty until a load succeeds. Unlike
// source_path, which the job rewrites and a failed load changes, it names
// the picture shown.
extern PathBuffer loaded_source_path;

// The program's movie writer; its frames_per_second is set by the panel.
extern AviWriter avi_writer;
extern ProgressWindow progress_window;
extern PreviewWindow preview_window;
// The control panel MAINCTRL, once start-up has made it.
extern ws::Window control_panel_window;

// What the preview shows, and the lensed picture it shows in its lensed view.
extern PreviewChoices preview_choices;
extern LensedPicture lensed_picture;

}  // namespace vastrel
