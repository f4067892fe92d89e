#pragma once

// The lensed view of the preview window: the still that the current settings
// would save, drawn 1:1 (or scaled down when it does not fit on the screen),
// redrawn as the bars move; the Einstein ring over it on request; the lens
// centre placed by pointing; and a running job's frames as they are made.
// The key L, the right-click menu and `vastrel --lensed` switch it on; until
// then the preview shows the source picture as it always has.

namespace vastrel {

class RasterImage;
struct FrameLens;

// Installs the view's GLUT callbacks (keys, mouse, the right-click menu), the
// panel's change action and the render job's watcher, and switches to the
// lensed view at once when `start_lensed`. Call after the preview window and
// the control panel are made.
void install_lensed_view(bool start_lensed);

// Whether the preview shows the lensed view.
bool lensed_view_shown();

// Draws the lensed view into the preview window, which the caller has
// cleared: the running job's newest frame, or else the lensed picture,
// rendered first when the settings have changed.
void draw_lensed_view();

// The render job's watcher. While a job runs the view renders nothing of
// its own: a redraw shows the job's newest frame, or before its first the
// picture the view holds. A frame the job has just computed (the job's own
// buffer, blue-green-red for an animation) is shown at once when the lensed
// view is shown and the pacing allows. Once the job ends the view follows
// the settings again.
void start_job_frames();
void show_job_frame(const RasterImage& frame, bool blue_first, const FrameLens& lens);
void end_job_frames();

// Gives the preview the title of the view it shows (preview_title).
void show_preview_title();

// While dropped, the preview's keys, clicks and drags do nothing (the job
// input guard, job_input.h, drops what came during a job).
void set_preview_input_dropped(bool dropped);

// Called after every use of the load button. The lensed picture is made anew
// from the picture now loaded; when the lensed view is shown it keeps the
// window at the output's size and draws at once, and true is returned: the
// source view's own fitting is then skipped.
bool lensed_view_takes_loaded_picture();

}  // namespace vastrel
