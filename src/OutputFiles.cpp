// Text files that appear complete or not at all (OutputFile), and the
// removal of their temporaries when the process is ended by a signal.
#include "Orvalis.h"
#include "internal/OutputFiles.h"
#include "internal/RunState.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

// Temporaries being written, for output_files_remove_temporaries: a fixed
// table (a signal handler may neither lock nor allocate). A name is
// registered before the file is created and cleared only after it has been
// renamed or removed, so a signal at any moment finds it (unlinking a name
// that no longer exists is harmless: the names are unique). More writers at
// once than slots only lose the clean-up on a signal, never the atomicity of
// the files.
namespace {
constexpr int kTempSlots = 64;
constexpr size_t kTempPath = 2 * STRLEN + 96;
std::atomic<bool> temp_used[kTempSlots];
char temp_path[kTempSlots][kTempPath];

int temp_register(const std::string &path) {
  if (path.size() >= kTempPath) return -1;
  for (int s = 0; s < kTempSlots; s++) {
    bool expected = false;
    // claim: false -> true, then fill; the handler skips a slot whose path
    // is still empty
    if (!temp_used[s].compare_exchange_strong(expected, true)) continue;
    std::memcpy(temp_path[s], path.c_str(), path.size() + 1);
    return s;
  }
  return -1;
}

void temp_unregister(int s) {
  if (s < 0) return;
  temp_path[s][0] = '\0';
  temp_used[s].store(false);
}

std::atomic<unsigned> temp_counter{0};
}  // namespace

void output_files_remove_temporaries() {
  for (int s = 0; s < kTempSlots; s++)
    if (temp_used[s].load() && temp_path[s][0] != '\0') unlink(temp_path[s]);
}

OutputFile::OutputFile(const char *path) : target(path ? path : "") {
  const size_t slash = target.rfind('/');
  const std::string dir = (slash == std::string::npos) ? std::string() : target.substr(0, slash + 1);
  const std::string base = (slash == std::string::npos) ? target : target.substr(slash + 1);
  if (base.empty()) errorexits(__FILE__, __LINE__, "error opening file %s", target.c_str());
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    char tag[96];
    std::snprintf(tag, sizeof tag, ".%ld-%ld-%u.tmp", static_cast<long>(getpid()),
                  static_cast<long>(gettid()), temp_counter.fetch_add(1));
    temporary = dir + "." + base + tag;
    slot = temp_register(temporary);
    // 0666 minus the umask: the permissions a plain fopen would give
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int err = errno;
    temp_unregister(slot);
    slot = -1;
    errno = err;
    if (err != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    char msg[64 + 2 * STRLEN];
    std::snprintf(msg, sizeof msg, "error opening file %s: %s", target.c_str(), std::strerror(err));
    temporary.clear();
    errorexit(__FILE__, __LINE__, msg);
  }
  fp = fdopen(fd, "w");
  if (fp == nullptr) {
    const int err = errno;
    close(fd);
    fail(err);
  }
}

OutputFile::~OutputFile() { discard(); }

// Close and remove the temporary (nothing happens after commit()).
void OutputFile::discard() {
  if (temporary.empty()) return;
  if (fp) std::fclose(fp);
  fp = nullptr;
  unlink(temporary.c_str());
  temp_unregister(slot);
  slot = -1;
  temporary.clear();
}

void OutputFile::fail(int err) {
  discard();
  char msg[64 + 2 * STRLEN];
  std::snprintf(msg, sizeof msg, "error writing file %s: %s", target.c_str(),
                std::strerror(err ? err : EIO));
  errorexit(__FILE__, __LINE__, msg);
}

void OutputFile::printf(const char *fmt, ...) {
  if (fp == nullptr) fail(EBADF);
  va_list ap;
  va_start(ap, fmt);
  errno = 0;
  const int n = std::vfprintf(fp, fmt, ap);
  va_end(ap);
  if (n < 0) fail(errno);
}

void OutputFile::write(const char *text, size_t n) {
  if (fp == nullptr) fail(EBADF);
  errno = 0;
  if (n > 0 && std::fwrite(text, 1, n, fp) != n) fail(errno);
}

void OutputFile::commit() {
  if (fp == nullptr) fail(EBADF);
  errno = 0;
  if (std::fflush(fp) != 0 || std::ferror(fp)) fail(errno);
  // on disk before it replaces the old file: a crash right after the
  // rename must not leave an empty file in its place
  if (fsync(fileno(fp)) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
  std::FILE *f = fp;
  fp = nullptr;
  if (std::fclose(f) != 0) fail(errno);
  if (std::rename(temporary.c_str(), target.c_str()) != 0) fail(errno);
  temp_unregister(slot);
  slot = -1;
  temporary.clear();
}
