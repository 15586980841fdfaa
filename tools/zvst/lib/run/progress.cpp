// SPDX-License-Identifier: Apache-2.0
#include "lib/run/progress.h"

#include <unistd.h>

#include <cstdio>

#include "lib/run/messages.h"

namespace zvst {

namespace {

// Draws a bar that overwrites itself on one terminal line. The constructor decides once whether it
// is shown, Advance counts work and redraws at intervals, and the destructor erases the line. The
// counters have no lock, so concurrent Advance calls must be serialized by the caller.
constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Picks the largest unit reached: 1536 MiB reads "1.5 GiB", and 100 bytes round to "0 KiB".
std::string SizeText(uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  } else if (bytes >= (1ull << 20)) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
  } else {
    std::snprintf(text, sizeof text, "%.0f KiB", static_cast<double>(bytes) / 1024);
  }
  return text;
}

}  // namespace

bool Progress::MayShow() {
  return !IsQuiet() && isatty(STDERR_FILENO) == 1;
}

Progress::Progress(std::string label, uint64_t total, size_t files, Units units)
    : label_(std::move(label)),
      total_(total),
      units_(units),
      shown_(MayShow() && (files >= kFileThreshold || total >= kByteThreshold)) {
  if (shown_) Draw();
}

// The bar is taken off the terminal when the work ends, so that what the
// command prints next starts on a clean line.
Progress::~Progress() {
  if (!shown_) return;
  std::fputs("\r\033[2K", stderr);
  std::fflush(stderr);
}

void Progress::Advance(uint64_t units) {
  done_ += units;
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // Reaching the total bypasses the interval, so the final step shows 100% however soon it follows
  // the last draw.
  if (now - last_draw_ < kRedrawInterval && done_ < total_) return;
  Draw();
}

void Progress::Draw() {
  last_draw_ = std::chrono::steady_clock::now();
  // A zero total counts as complete, avoiding a division by zero. At half, 15 of 30 cells are
  // filled; beyond the total, resize cuts the bar to 30 but the percentage passes 100.
  const double fraction = total_ == 0 ? 1.0 : static_cast<double>(done_) / total_;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  const std::string done = units_ == Units::kBytes ? SizeText(done_) : std::to_string(done_);
  const std::string total =
      units_ == Units::kBytes ? SizeText(total_) : std::to_string(total_) + " files";
  std::fprintf(stderr, "\r%s [%s] %3d%%  %s of %s", label_.c_str(), bar.c_str(),
               static_cast<int>(fraction * 100), done.c_str(), total.c_str());
  std::fflush(stderr);
}

}  // namespace zvst
