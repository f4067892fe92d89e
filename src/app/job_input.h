#pragma once

// What becomes of the user's input while a render job runs. The job takes
// none while it computes; between frames, and once more at its end, the
// input that came meanwhile is taken and dropped, so that nothing given
// during the job acts after it (a click on a greyed button, a bar, the
// preview). Two things are kept, and act at the frame's end: the panel's
// exit button, whose question's yes ends the program after that frame, and
// the preview's close box, which ends it so without asking. A movie ended
// this way is left as a signal leaves it (base/interruption.h).

namespace vastrel {

// Wraps the render job's watcher in place. Call after install_lensed_view()
// and after the panel is made.
void install_job_input_guard();

// GLUT's close callback of the preview.
void on_preview_close();

}  // namespace vastrel
