#pragma once

// The filter graph that turns a decoder's sound into the samples a writer
// wants (libavfilter's abuffer, aformat and abuffersink): another sample
// format, rate or channel layout, fewer channels mixed down.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
}

namespace vastrel {

struct SoundConversion {
  AVFilterGraph* graph = nullptr;  // freed by the owner
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
};

// Sets up *conversion from `decoder`'s samples to `sample_format` at
// `sample_rate` in `channel_layout` (FFmpeg's names: "s16", "stereo").
// False when it cannot be: conversion->graph is then null when the memory
// for it was not there.
bool open_sound_conversion(const AVCodecContext& decoder, const char* sample_format,
                           int sample_rate, const char* channel_layout,
                           SoundConversion* conversion);

}  // namespace vastrel
