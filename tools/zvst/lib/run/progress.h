/* SPDX-License-Identifier: Apache-2.0 */
// A progress bar on standard error for long work over many or large files.
// It is drawn only when standard error is a terminal and the work is large
// enough to be worth one; otherwise it writes nothing at all.
#ifndef ZVST_LIB_RUN_PROGRESS_H
#define ZVST_LIB_RUN_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace zvst {

class Progress {
 public:
  // What the bar counts: bytes, or whole files.
  enum class Units { kBytes, kFiles };
  // total: the units of work; files: how many files they span.
  Progress(std::string label, uint64_t total, size_t files, Units units = Units::kBytes);
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void Advance(uint64_t units);
  bool shown() const { return shown_; }
  // Whether any bar may be drawn (standard error is a terminal, not -q):
  // work that would learn its total only for the bar can skip it otherwise.
  static bool MayShow();

  // From this many files or bytes on, work is worth a bar.
  static constexpr size_t kFileThreshold = 32;
  static constexpr uint64_t kByteThreshold = 64ull << 20;

 private:
  void Draw();

  std::string label_;
  uint64_t total_;
  Units units_;
  uint64_t done_ = 0;
  bool shown_;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace zvst

#endif  // ZVST_LIB_RUN_PROGRESS_H
