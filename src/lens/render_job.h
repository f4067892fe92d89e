#pragma once

// The render job: one still picture offered for saving, or an animation
// written frame by frame into an AVI movie, with progress shown throughout.

#include <cstdint>

namespace vastrel {

// Runs one job for the current render_mode. True when it reached its end
// (including a still whose save was abandoned), false when it gave up before
// the first frame or a frame write failed.
bool run_render_job();

// Bytes of the output picture and accumulation buffer that a running job
// holds; 0 between jobs.
std::int64_t render_job_buffer_bytes();

}  // namespace vastrel
