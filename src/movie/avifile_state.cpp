/*
 * Holds the process-wide state behind the avifile calls in one object, created on first use and
 * reached through service(). The muxing and encoding code reports object lifetimes and the last
 * file's results here, and the public getters read them back. Tests use the same object to queue
 * failures and collect a call log. Nothing is locked, so all of it belongs on one thread.
 */
#include <new>
#include <string>
#include <vector>

#include "movie/avifile_objects.h"
#include "movie/ffmpeg_library.h"

namespace vastrel::avifile {
namespace {

struct PendingFailure {
  testing::Call call;
  Result error;
  // Matching calls still to let through before the error is returned.
  int skip;
};

struct ServiceState {
  int open_inits = 0;
  int live_objects = 0;
  // True until a file reports otherwise, so a query before any movie reads as complete.
  bool last_file_complete = true;
  std::int64_t last_file_frames = 0;
  std::int64_t last_file_frames_left = 0;
  int last_file_error = 0;
  std::vector<PendingFailure> failures;
  // Borrowed: the vector must outlive the recording.
  std::vector<std::string>* log = nullptr;
};

// Never destroyed: the global movie writer may still release a movie while
// the program's static objects go.
ServiceState& service() {
  static ServiceState* instance = new ServiceState();
  return *instance;
}

}  // namespace

void record(const char* call) {
  if (service().log) service().log->emplace_back(call);
}

void record(const char* call, const char* detail) {
  if (service().log) service().log->push_back(std::string(call) + "|" + detail);
}

void record(const char* call, std::int64_t detail) {
  if (service().log) service().log->push_back(std::string(call) + "|" + std::to_string(detail));
}

// The first entry for the call decides alone; later ones wait until it is erased. With skip 2, two
// calls get AVIERR_OK, the third gets the error and the fourth passes again.
Result injected_failure(testing::Call call) {
  auto& failures = service().failures;
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    if (it->call != call) continue;
    if (it->skip > 0) {
      --it->skip;
      return AVIERR_OK;
    }
    const Result error = it->error;
    failures.erase(it);
    return error;
  }
  return AVIERR_OK;
}

AviFile* new_file() {
  AviFile* file = new (std::nothrow) AviFile();
  if (file) ++service().live_objects;
  return file;
}

// The file must not be null, since the count drops regardless.
void delete_file(AviFile* file) {
  delete file;
  --service().live_objects;
}

AviStream* new_stream(AviStream::Kind kind) {
  AviStream* stream = new (std::nothrow) AviStream();
  if (!stream) return nullptr;
  stream->kind = kind;
  stream->packet = ffmpeg().av_packet_alloc();
  if (!stream->packet) {
    delete stream;
    return nullptr;
  }
  // Counted only once the packet exists, so a failed allocation leaves the count unchanged.
  ++service().live_objects;
  return stream;
}

// References held through file and target are not released here.
void delete_stream(AviStream* stream) {
  ffmpeg().av_packet_free(&stream->packet);
  delete stream;
  --service().live_objects;
}

int& open_inits_count() { return service().open_inits; }

void set_last_file_complete(bool complete) { service().last_file_complete = complete; }
void set_last_file_frames(std::int64_t frames) { service().last_file_frames = frames; }
void set_last_file_frames_left(std::int64_t frames) { service().last_file_frames_left = frames; }
void set_last_file_error(int error_number) { service().last_file_error = error_number; }

bool last_file_complete() { return service().last_file_complete; }
std::int64_t last_file_frames() { return service().last_file_frames; }
std::int64_t last_file_frames_left() { return service().last_file_frames_left; }
int last_file_error() { return service().last_file_error; }

namespace testing {

void fail_call(Call call, Result error, int skip) {
  service().failures.push_back({call, error, skip});
}

// Counters and last-file results stay as they are.
void reset() {
  service().failures.clear();
  service().log = nullptr;
}

void record_calls(std::vector<std::string>* log) { service().log = log; }

int open_inits() { return service().open_inits; }

int live_objects() { return service().live_objects; }

}  // namespace testing

}  // namespace vastrel::avifile
