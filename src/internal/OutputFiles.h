// Text files written atomically.
#pragma once

#include <cstdio>
#include <string>

// temporary file beside the target (".<name>.<pid>-<tid>-<n>.tmp", unique
// per process and thread, created with the usual permissions), every write
// is checked, and commit() flushes, syncs, closes and renames it over the
// target: a reader, a concurrent writer of the same path or a kill sees the
// old file or one complete new one, never a torn one. Opening fails with
// the fatal "error opening file <path>"; a failed write, flush, close or
// rename (a full disk, a file-size limit) is fatal "error writing file
// <path>: <reason>" and removes the temporary; a writer destroyed before
// commit() (an exception unwinding) removes it too.
class OutputFile {
 public:
  explicit OutputFile(const char *path);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void write(const char *text, size_t n);
  void commit();
  const char *path() const { return target.c_str(); }

 private:
  [[noreturn]] void fail(int err);
  void discard();
  std::string target, temporary;
  std::FILE *fp = nullptr;
  int slot = -1;
};
// Removes every temporary file an OutputFile of this process is writing.
