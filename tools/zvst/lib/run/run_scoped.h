/* SPDX-License-Identifier: Apache-2.0 */
// State of one run that the functions keeping it reach without a parameter:
// the inputs recorded, -q, what "-" means to each option.
//
// main makes one of each for the command it runs, and a unit test makes its
// own, so that tests of that state run side by side in one process. While
// one lives it is the one Current() gives; when it goes, the one made before
// it is again. Without one, one for the whole process serves (a fuzz target
// makes none).
#ifndef ZVST_LIB_RUN_RUN_SCOPED_H
#define ZVST_LIB_RUN_RUN_SCOPED_H

#include <atomic>

namespace zvst {

// Derive T from RunScoped<T> (class T : public RunScoped<T>).
template <typename T>
class RunScoped {
 public:
  RunScoped() : outer_(current_.exchange(this)) {}
  ~RunScoped() { current_.store(outer_); }
  RunScoped(const RunScoped &) = delete;
  RunScoped &operator=(const RunScoped &) = delete;

  static T &Current() {
    if (current_.load() == nullptr) {
      static T *const process = new T;  // the process's; it becomes current_ and is never freed
      (void)process;
    }
    return static_cast<T &>(*current_.load());
  }

 private:
  // Atomic: a worker thread may ask for the process's one as it is made.
  static inline std::atomic<RunScoped *> current_{nullptr};
  RunScoped *outer_;
};

}  // namespace zvst

#endif  // ZVST_LIB_RUN_RUN_SCOPED_H
